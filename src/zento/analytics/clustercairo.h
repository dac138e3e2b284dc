#pragma once
// Owning handles for the cairo and FreeType objects of the chart and the
// report, and the text checks cairo needs.
#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "algoutils/result.h"

namespace zento::analytics::cairo {

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct FontFaceDeleter {
  void operator()(cairo_font_face_t* f) const { cairo_font_face_destroy(f); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
using Context = std::unique_ptr<cairo_t, ContextDeleter>;
using FontFace = std::unique_ptr<cairo_font_face_t, FontFaceDeleter>;

// A TrueType font read from a file, usable as a cairo font face. The
// FreeType face lives as long as cairo holds the font face.
algoutils::Result<FontFace> LoadFontFile(const std::string& path);

// cairo refuses text that is not UTF-8: invalid bytes become U+FFFD.
std::string ValidUtf8(std::string_view text);
// Pieces of at most `count` characters (code points), in order.
std::vector<std::string> SplitCharacters(std::string_view utf8, size_t count);

// The status text of a failed surface or context, "" when it is fine.
std::string SurfaceError(cairo_surface_t* surface);
std::string ContextError(cairo_t* context);

}  // namespace zento::analytics::cairo
