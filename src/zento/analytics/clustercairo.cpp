/*
 * Loads a font file through FreeType into a cairo font face and prepares text for cairo.
 * LoadFontFile ties the FreeType objects to the cairo face as user data, so that cairo calls
 * ReleaseFreeType when the face is destroyed. ValidUtf8 and SplitCharacters both walk the text
 * with SequenceLength and so agree on where a valid character ends.
 */
#include "zento/analytics/clustercairo.h"

#include "algoutils/utf8.h"

namespace zento::analytics::cairo {
namespace {

using algoutils::Error;

struct FreeTypeHold {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
};

// The face goes first, because FT_Done_FreeType destroys the library's remaining faces and would
// leave this pointer dangling. The null tests allow a half-built hold.
void ReleaseFreeType(void* data) {
  auto* hold = static_cast<FreeTypeHold*>(data);
  if (hold->face != nullptr) FT_Done_Face(hold->face);
  if (hold->library != nullptr) FT_Done_FreeType(hold->library);
  delete hold;
}

// cairo tells user data apart by the key's address, so the content does not matter.
const cairo_user_data_key_t kFaceKey{};

// Length of the UTF-8 sequence at text[i], 0 when it is not valid there.
size_t SequenceLength(std::string_view text, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char c = byte(i);
  // The top bits of the first byte give the length: 0xC3 starts with 110 and gives 2, while 0x80,
  // a continuation byte, gives 0.
  size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > text.size()) return 0;
  uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // Refuses overlong forms, surrogates and values past the last code point. C0 AF decodes to 0x2F,
  // below the two-byte minimum of 0x80.
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

algoutils::Result<FontFace> LoadFontFile(const std::string& path) {
  auto hold = std::make_unique<FreeTypeHold>();
  if (FT_Init_FreeType(&hold->library) != 0) return Error{std::make_error_code(std::errc::io_error), "cannot start FreeType"};
  if (FT_New_Face(hold->library, path.c_str(), 0, &hold->face) != 0) {
    // release() is needed because ReleaseFreeType deletes the struct itself.
    ReleaseFreeType(hold.release());
    return Error{std::make_error_code(std::errc::io_error), "cannot read the font file \"" + path + "\""};
  }
  FontFace face(cairo_ft_font_face_create_for_ft_face(hold->face, 0));
  if (cairo_font_face_status(face.get()) != CAIRO_STATUS_SUCCESS) {
    ReleaseFreeType(hold.release());
    return Error{std::make_error_code(std::errc::io_error), "cannot use the font file \"" + path + "\""};
  }
  if (cairo_font_face_set_user_data(face.get(), &kFaceKey, hold.get(), ReleaseFreeType) !=
      CAIRO_STATUS_SUCCESS) {
    // The cairo face still refers to the FreeType face, so it goes first.
    face.reset();
    ReleaseFreeType(hold.release());
    return Error{std::make_error_code(std::errc::io_error), "cannot register the font file \"" + path + "\""};
  }
  hold.release();  // the font face owns it now
  return face;
}

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t len = SequenceLength(text, i);
    if (len == 0) {
      algoutils::AppendUtf8(out, 0xFFFD);
      // Moves on by one byte only, so valid text right after a bad byte is kept.
      ++i;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::vector<std::string> SplitCharacters(std::string_view utf8, size_t count) {
  std::vector<std::string> pieces;
  std::string piece;
  size_t chars = 0;
  for (size_t i = 0; i < utf8.size();) {
    size_t len = SequenceLength(utf8, i);
    if (len == 0) len = 1;
    // A full piece is pushed only when another character follows: "abcde" with count 2 gives "ab",
    // "cd", "e", and "abcd" gives no empty tail. Empty text gives one empty piece.
    if (chars == count) {
      pieces.push_back(std::move(piece));
      piece.clear();
      chars = 0;
    }
    piece.append(utf8.substr(i, len));
    ++chars;
    i += len;
  }
  pieces.push_back(std::move(piece));
  return pieces;
}

std::string SurfaceError(cairo_surface_t* surface) {
  cairo_status_t st = cairo_surface_status(surface);
  return st == CAIRO_STATUS_SUCCESS ? "" : cairo_status_to_string(st);
}

std::string ContextError(cairo_t* context) {
  cairo_status_t st = cairo_status(context);
  return st == CAIRO_STATUS_SUCCESS ? "" : cairo_status_to_string(st);
}

}  // namespace zento::analytics::cairo
