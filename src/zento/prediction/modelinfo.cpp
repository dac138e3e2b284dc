/*
 * Turns JSON model records into ModelFields along two paths that differ in strictness. Record text
 * goes through FirstRecord, which uses Scanner to keep what it can of a cut-off object, and
 * members that are absent become empty texts. Files in a folder are parsed whole by FromFile, and
 * one that lacks a required member is skipped with a warning. The folder path gathers its results
 * in a ModelTable, by topic id and by field names. Both send the model path through ModelPath.
 */
#include "zento/prediction/modelinfo.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "algoutils/errors.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/numtext.h"
#include "algoutils/textsplit.h"
#include "zento/prediction/valuetext.h"

namespace zento::prediction {
namespace {

namespace fs = std::filesystem;
namespace log = algoutils::log;
using algoutils::Error;
using algoutils::OJson;

Error ParseFailure() {
  return Error{algoutils::BadRequestErrc::kInvalidValue, "ERROR parsing json"};
}

// Any other control character counts as part of a value and is left for ParseJson to judge.
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Reads one JSON value at `at` and moves past it; none when what stands there
// is not a whole value.
class Scanner {
 public:
  // Keeps a view, so the text must outlive the scanner.
  explicit Scanner(std::string_view text) : text_(text) {}

  void SkipBlanks() {
    while (at_ < text_.size() && Blank(text_[at_])) ++at_;
  }
  // Moves past blanks even when the character does not match, but past the character only when it
  // does.
  bool Take(char c) {
    SkipBlanks();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  // '\0' stands for the end of the text, and a NUL byte in the text reads the same.
  char Peek() {
    SkipBlanks();
    return at_ < text_.size() ? text_[at_] : '\0';
  }
  // SkipValue finds where the value ends and ParseJson then checks it, so text after the value
  // does no harm. After a failure the position may already have moved, so the caller should stop
  // reading.
  std::optional<OJson> Value() {
    SkipBlanks();
    const size_t begin = at_;
    if (!SkipValue()) return std::nullopt;
    auto parsed = algoutils::ParseJson(text_.substr(begin, at_ - begin));
    if (!parsed.ok()) return std::nullopt;
    return *parsed;
  }

 private:
  bool SkipString() {
    ++at_;  // the opening quote
    while (at_ < text_.size()) {
      if (text_[at_] == '\\') {
        // Skips the escaped character too, so \" does not end the string. This can step past the
        // end of the text; the loop then stops and the string counts as unfinished.
        at_ += 2;
      } else if (text_[at_++] == '"') {
        return true;
      }
    }
    return false;
  }
  bool SkipValue() {
    if (at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == '"') return SkipString();
    if (c == '{' || c == '[') {
      // Braces and brackets share one count: {"a":[1]} goes 1, 2, 1, 0. A mismatch such as {]
      // passes here and is left to ParseJson. Strings are skipped whole, so a brace inside one is
      // not counted.
      int depth = 0;
      while (at_ < text_.size()) {
        const char d = text_[at_];
        if (d == '"') {
          if (!SkipString()) return false;
          continue;
        }
        ++at_;
        if (d == '{' || d == '[') ++depth;
        if ((d == '}' || d == ']') && --depth == 0) return true;
      }
      return false;
    }
    const size_t begin = at_;
    while (at_ < text_.size() && !Blank(text_[at_]) && text_[at_] != ',' && text_[at_] != '}' &&
           text_[at_] != ']') {
      ++at_;
    }
    // False when no character was taken, as when a comma or closing brace stands where the value
    // should be.
    return at_ > begin;
  }

  std::string_view text_;
  size_t at_ = 0;
};

// A missing member gives an empty text, and a member of another kind is turned into text, where
// FileText would reject the file.
std::string Text(const OJson& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? std::string() : JsonValueText(*it);
}

// A file's text member; none when absent or not a text.
std::optional<std::string> FileText(const OJson& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// "HasConstantTerm" of a file: the number rounded half to even, no decimals.
std::optional<std::string> FileWholeNumber(const OJson& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  // Integers are written out directly, so large ones do not lose digits by passing through a
  // double.
  if (it->is_number_integer()) return it->dump();
  // In the default rounding mode 1.5 and 2.5 both become 2.
  const double v = std::nearbyint(it->get<double>());
  if (!std::isfinite(v)) return std::nullopt;
  return JsonValueText(OJson(v));
}

// The model fields of a model info file; none when it is not a model record.
std::optional<ModelFields> FromFile(const std::string& text) {
  auto parsed = algoutils::ParseJson(text);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  const OJson& o = *parsed;
  ModelFields m;
  struct Field {
    const char* key;
    std::string ModelFields::*field;
  };
  // Every row is required: one absent or non-text member rejects the file, so a new row also shuts
  // out files written without it.
  static constexpr Field kTexts[] = {
      {"Algokey", &ModelFields::algokey},
      {"Algo", &ModelFields::mainalgo},
      {"Identifier", &ModelFields::identifier},
      {"Fieldnames", &ModelFields::fieldnames},
      {"DependentVariable", &ModelFields::depvar},
      {"Fullpathtomodels", &ModelFields::fullpathtomodels},
      {"Minmax", &ModelFields::minmax},
      {"MachineLearningAlgorithm", &ModelFields::mlname},
      {"ParameterEstimates", &ModelFields::pest},
  };
  for (const Field& f : kTexts) {
    auto value = FileText(o, f.key);
    if (!value) return std::nullopt;
    m.*f.field = std::move(*value);
  }
  auto hasconst = FileWholeNumber(o, "HasConstantTerm");
  if (!hasconst) return std::nullopt;
  m.hasconst = *hasconst;
  // The one optional member: absent leaves the field empty, but a value that is not text still
  // rejects the file.
  if (o.contains("Transformtype")) {
    auto transform = FileText(o, "Transformtype");
    if (!transform) return std::nullopt;
    m.transformtype = *transform;
  }
  // Worked out from the algorithm name by exact match, whereas zentovruxgetalgokey takes the
  // record's own "Islogistic".
  m.islogistic = m.mlname == kLogisticName ? "1" : "0";
  m.fullpathtomodels = ModelPath(m.fullpathtomodels);
  return m;
}

// The topic id a model info file name gives; none when it names none.
std::optional<int64_t> IdOfFileName(const std::string& name) {
  if (name.find("_json_.info") == std::string::npos) return std::nullopt;
  // "StreamConsumer_topicid12_json_.info" has "topicid12" as its second piece; dropping the 7
  // characters of "topicid" leaves 12. Only the length of that piece is checked, and a rest that
  // is not a whole number gives 0.
  std::vector<std::string_view> pieces = algoutils::SplitText(name, '_');
  if (pieces.size() < 2 || pieces[1].size() < 7) return std::nullopt;
  return algoutils::ReadInt(pieces[1].substr(7)).value_or(0);
}

}  // namespace

std::string ModelPath(std::string_view path) {
  std::string out = path.empty() ? std::string(kModelPathWhenEmpty) : std::string(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

algoutils::Result<OJson> FirstRecord(std::string_view text) {
  Scanner scan(text);
  if (!scan.Take('{')) return ParseFailure();
  OJson record = OJson::object();
  while (true) {
    const char next = scan.Peek();
    // A new "{" where a name should be means the next record has begun: {"a":1,{"b":2} gives only
    // "a".
    if (next == '}' || next == '\0' || next == '{') break;
    // Commas are skipped wherever they stand between members, so doubled or missing ones do not
    // matter.
    if (next == ',') {
      scan.Take(',');
      continue;
    }
    if (next != '"') break;
    auto name = scan.Value();
    if (!name || !name->is_string() || !scan.Take(':')) break;
    auto value = scan.Value();
    // A value cut off midway ends the record but keeps what came before: {"a":1,"b":"x gives only
    // "a".
    if (!value) break;
    const std::string key = name->get<std::string>();
    if (!record.contains(key)) record[key] = std::move(*value);
  }
  return record;
}

// The topic id is only logged; the fields come from the record alone.
algoutils::Result<ModelFields> zentovruxgetalgokey(std::string_view record, int64_t topicid) {
  log::Info("zentovruxgetalgokey Topicid=" + std::to_string(topicid));
  auto read = FirstRecord(record);
  if (!read.ok()) return read.error();
  const OJson& o = *read;
  ModelFields m;
  m.algokey = Text(o, "Algokey");
  m.fieldnames = Text(o, "Fieldnames");
  m.depvar = Text(o, "DependentVariable");
  m.fullpathtomodels = ModelPath(Text(o, "Fullpathtomodels"));
  m.mainalgo = Text(o, "Algo");
  m.islogistic = Text(o, "Islogistic");
  m.identifier = Text(o, "Identifier");
  m.minmax = Text(o, "Minmax");
  m.mlname = Text(o, "MachineLearningAlgorithm");
  m.pest = Text(o, "ParameterEstimates");
  m.hasconst = Text(o, "HasConstantTerm");
  m.transformtype = Text(o, "Transformtype");
  return m;
}

// IdOfFileName takes these names apart again, so the two must change together.
std::string ModelInfoFileName(int64_t topicid) {
  return "StreamConsumer_topicid" + std::to_string(topicid) + "_json_.info";
}

algoutils::Result<ModelTable> zentovruxgetalgokeytids(
    const std::string& folder, const std::optional<std::vector<int64_t>>& ids) {
  log::Info("zentovruxgetalgokeytids");
  std::vector<std::string> names;
  std::error_code ec;
  // Opening and stepping both report through `ec` instead of throwing, so a listing that breaks
  // off partway also ends in the error below.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec || folder.empty()) {
    algoutils::ReportError("zentovruxgetalgokeytids " + (ec ? ec.message() : "no folder given"));
    return Error{algoutils::BadRequestErrc::kInvalidValue, "Cannot read directory: " + folder};
  }
  // Directory order is not fixed, and the order decides which id wins in `by_fields`. This is text
  // order, so topic id 10 comes before 2.
  std::sort(names.begin(), names.end());

  ModelTable table;
  // Given ids are taken as they are, repeats included. A list that is given but empty does not
  // fall back to the folder's files and ends in "No files found".
  if (ids) {
    table.ids = *ids;
  } else {
    for (const std::string& name : names) {
      if (auto id = IdOfFileName(name)) table.ids.push_back(*id);
    }
  }
  if (table.ids.empty()) {
    log::Warn("zentovruxgetalgokeytids NO TIDS FOUND");
  } else if (log::InfoEnabled()) {
    log::Info("zentovruxgetalgokeytids FOUND TIDS:");
    std::string list;
    for (int64_t id : table.ids) list += (list.empty() ? "" : " ") + std::to_string(id);
    log::Plain("[" + list + "]");
  }
  for (int64_t id : table.ids) {
    // The name is rebuilt from the id, not taken from the listing, so a listed file whose id read
    // as 0 leads to the file of topic id 0.
    const fs::path path = (fs::path(folder) / ModelInfoFileName(id)).lexically_normal();
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    if (!in || in.bad()) {
      log::Warn("zentovruxgetalgokeytids open " + path.string() + ": cannot be read");
      // A file that cannot be used costs only its own entry. Its id stays in table.ids, so an id
      // there may have no entry in table.models.
      continue;
    }
    std::optional<ModelFields> model = FromFile(text.str());
    if (!model) {
      log::Warn("zentovruxgetalgokeytids " + path.string() + " holds no model record");
      continue;
    }
    // Must come before the move below, which empties the model's field names. Files with the same
    // field names overwrite each other here, but each keeps its own entry in `models`.
    table.by_fields[model->fieldnames] = id;
    table.models[id] = std::move(*model);
  }
  if (table.models.empty()) {
    return Error{algoutils::BadRequestErrc::kInvalidValue, "No files found: " + folder};
  }
  return table;
}

}  // namespace zento::prediction
