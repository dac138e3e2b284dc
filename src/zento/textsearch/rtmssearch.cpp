/*
 * Parses stream envelopes into records and looks in them for the terms of one search unit.
 * ReadWindow runs once per stream, and its window is then shared read-only by the units. For a
 * unit, rtmstopicreads loads the texts its search has already reported, PlanSearch turns the item
 * into terms, and gatherrtms runs startsearch on each record, which tries checkregex first and the
 * plain text second. Finds already in the saved state are left out, so the counts that reach the
 * scoring are of new finds.
 */
#include "zento/textsearch/rtmssearch.h"

#include <nlohmann/json.hpp>

#include <string.h>

#include <utility>

#include "algoutils/excerpt.h"
#include "algoutils/json.h"
#include "algoutils/jsonpath.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/textsplit.h"
#include "zento/textsearch/rtmsfiles.h"
#include "zento/textsearch/rtmstext.h"

namespace zento::textsearch {

namespace log = algoutils::log;
using algoutils::TrimBlanks;
using Json = nlohmann::json;
namespace jsonpath = algoutils::jsonpath;

namespace {

// Compiled as written; lower-casing first would turn "\D" into "\d".
std::shared_ptr<const RE2> Compile(std::string_view expression) {
  RE2::Options options;
  options.set_case_sensitive(false);
  options.set_log_errors(false);
  auto re = std::make_shared<const RE2>(expression, options);
  // Null stands for an expression that does not compile. That is an expected case for typed terms,
  // so RE2's own logging is off and the callers test the pointer.
  return re->ok() ? re : nullptr;
}

// Leftmost-first matches that do not overlap, at most `limit`: [start, end)
// byte ranges. An empty match right after the previous match is skipped.
std::vector<std::pair<size_t, size_t>> FindAll(const RE2& re, std::string_view text,
                                               size_t limit) {
  // Trace of "a*" on "baac": the empty match at 0 is kept, then [1, 3). The empty match at 3
  // touches the end of the previous one and is dropped, and the one at 4, the end of the text, is
  // kept.
  std::vector<std::pair<size_t, size_t>> found;
  size_t pos = 0;
  size_t previous_end = std::string_view::npos;
  while (found.size() < limit && pos <= text.size()) {
    re2::StringPiece match;
    // The whole text is passed with a start position, not a shortened copy, so "^" and "\b" still
    // see what stands before pos.
    if (!re.Match(re2::StringPiece(text.data(), text.size()), pos, text.size(), RE2::UNANCHORED,
                  &match, 1)) {
      break;
    }
    const size_t start = static_cast<size_t>(match.data() - text.data());
    const size_t end = start + match.size();
    bool accept = true;
    if (end == pos) {
      // An empty match: step over one character.
      if (start == previous_end) accept = false;
      size_t step = 1;
      // Bytes of the form 10xxxxxx continue a UTF-8 character; stepping over them keeps the next
      // search from starting inside one.
      while (pos + step < text.size() &&
             (static_cast<unsigned char>(text[pos + step]) & 0xC0) == 0x80) {
        ++step;
      }
      pos += step;
    } else {
      pos = end;
    }
    previous_end = end;
    if (accept) found.emplace_back(start, end);
  }
  return found;
}

// The text around a find: from the blank at or before 80 bytes ahead of it to
// 80 bytes past the term, without its last (possibly broken) word.
std::string Excerpt(std::string_view message, size_t p, size_t term_length) {
  const size_t n = message.size();
  if (n == 0) return "";
  // p is an offset into the lower-cased text but is used on the original message, which works
  // because LowerKeepLength keeps the length.
  size_t start = p > 80 ? p - 80 : 0;
  if (start > n) start = n;
  while (start > 0 && (start >= n || message[start] != ' ')) --start;
  size_t end = p + term_length + 80;
  // When the span passes the end, it stops one byte short of it. In "disk error now" with the term
  // at 5, end is 5 + 5 + 80 = 90 and becomes 13; the cut "disk error no" loses its last word and
  // "disk error" remains.
  if (end > n) end = n - 1;
  if (end <= start) return "";
  const std::string cut = BlankControls(std::string(message.substr(start, end - start)));
  std::vector<std::string_view> words = SplitAt(cut, " ");
  words.pop_back();
  std::string excerpt;
  for (size_t k = 0; k < words.size(); ++k) {
    if (k > 0) excerpt += ' ';
    excerpt += words[k];
  }
  // These characters have a meaning in the stored rows and lists: the comma separates fields, the
  // semicolon separates items and marks, and "]]" ends a found text.
  ReplaceAll(excerpt, ";", " ");
  std::erase(excerpt, '[');
  ReplaceAll(excerpt, ",", " ");
  std::erase(excerpt, ']');
  std::erase(excerpt, '"');
  return std::string(TrimBlanks(excerpt));
}

// Found texts of one message whose keys the last window did not report.
class NewFinds {
 public:
  explicit NewFinds(const FindContext& ctx) : ctx_(ctx) {}
  void Add(const std::string& key) {
    // The key is looked up without its date, so a find reported on an earlier date is still
    // recognised.
    if (ctx_.previous.find(key) != std::string_view::npos) return;
    texts_ += key;
    texts_ += " Date Found: ";
    texts_ += ctx_.datestamp;
    texts_ += "\"]]";
    // Repeats within a message are counted one by one, while Done folds their texts, so the count
    // can be higher than the number of texts.
    ++count_;
  }
  Finds Done() {
    Finds finds;
    if (count_ == 0) return finds;
    finds.found = true;
    finds.texts = JoinDistinct(texts_, "]]");
    finds.count = count_;
    return finds;
  }

 private:
  const FindContext& ctx_;
  std::string texts_;
  int64_t count_ = 0;
};

bool Contains(std::string_view text, std::string_view part) {
  return ::memmem(text.data(), text.size(), part.data(), part.size()) != nullptr;
}

void AppendFinds(Finds& into, const Finds& more) {
  into.texts += more.texts;
  into.count += more.count;
}

}  // namespace

namespace {

// Reads the records of a preprocess data document without building it:
// { "Preprocessdata":[ {"StreamTopicDetails":{"TopicReads":[record, ...]}} ]}
// and of each record only "RTMSMessage", "Offset" and "Partition".
class WindowReader : public nlohmann::json_sax<Json> {
 public:
  explicit WindowReader(Window& window) : window_(window) {}
  bool structured_message() const { return structured_; }

  bool null() override { return Value(""); }
  bool boolean(bool v) override { return Value(v ? "true" : "false"); }
  bool number_integer(number_integer_t v) override { return Value(std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return Value(std::to_string(v)); }
  // The number's text as written in the document is kept, so no digits change by conversion.
  bool number_float(number_float_t, const string_t& text) override { return Value(text); }
  bool string(string_t& v) override { return Value(std::move(v)); }
  bool binary(binary_t&) override { return true; }
  bool key(string_t& k) override {
    frames_.back().key = std::move(k);
    return true;
  }
  bool start_object(std::size_t) override { return Open(true); }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(false); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  struct Frame {
    bool object;
    bool on_path;
    std::string key;
  };
  // Where a container opened: on the path to the records, a record, or elsewhere.
  bool Open(bool object) {
    // depth is the number of containers already open. The path is the root object (0), the
    // "Preprocessdata" array (1), its element (2), "StreamTopicDetails" (3), the "TopicReads"
    // array (4) and the record (5). A container off the path puts its whole content off the path,
    // so equal key names elsewhere are ignored.
    const size_t depth = frames_.size();
    bool on_path = false;
    if (depth == 0) {
      on_path = object;
    } else if (frames_.back().on_path) {
      const Frame& parent = frames_.back();
      switch (depth) {
        case 1: on_path = !object && parent.key == "Preprocessdata"; break;
        case 2: on_path = object; break;
        case 3: on_path = object && parent.key == "StreamTopicDetails"; break;
        case 4: on_path = !object && parent.key == "TopicReads"; break;
        case 5: on_path = object; break;
        default: break;
      }
    }
    // An object or list as the message cannot be kept by this reader. The flag makes ReadWindow
    // discard the result and parse the document in full.
    if (depth == 6 && frames_[5].on_path && frames_[5].key == "RTMSMessage") structured_ = true;
    // Starts from empty fields, so a record without an offset does not take over the one before
    // it.
    if (depth == 5 && on_path) record_ = Record{};
    frames_.push_back(Frame{object, on_path, {}});
    return true;
  }
  bool Close() {
    // Six open containers with the innermost on the path means that a record is closing. This must
    // be tested before the pop.
    const bool record = frames_.size() == 6 && frames_.back().on_path;
    frames_.pop_back();
    if (record) {
      WindowRecord r;
      r.message = std::move(record_.message);
      r.lower = LowerKeepLength(r.message);
      r.paroff = record_.partition + ":" + record_.offset + ";";
      window_.records.push_back(std::move(r));
    }
    return true;
  }
  bool Value(std::string text) {
    // Only values directly in the record count; those nested deeper have more frames open. For a
    // repeated key the last value stays.
    if (frames_.size() == 6 && frames_.back().on_path) {
      const std::string& key = frames_.back().key;
      if (key == "RTMSMessage") record_.message = std::move(text);
      else if (key == "Offset") record_.offset = std::move(text);
      else if (key == "Partition") record_.partition = std::move(text);
    }
    return true;
  }

  struct Record {
    std::string message, offset, partition;
  };
  Window& window_;
  std::vector<Frame> frames_;
  Record record_;
  bool structured_ = false;
};

// The slower way for windows whose messages are JSON values themselves: a
// structured message is kept as its compact JSON text, numbers as written.
Window ReadWindowDocument(const jsonpath::Document& parsed) {
  Window window;
  parsed.Get("Preprocessdata").ForEach([&window](const jsonpath::Value& element) {
    const jsonpath::Value reads = element.Get("StreamTopicDetails.TopicReads");
    if (!reads.IsList()) return;
    reads.ForEach([&window](const jsonpath::Value& record) {
      if (!record.IsObject()) return;
      WindowRecord r;
      r.message = record.Get("RTMSMessage").Text();
      r.lower = LowerKeepLength(r.message);
      r.paroff = record.Get("Partition").Text() + ":" + record.Get("Offset").Text() + ";";
      window.records.push_back(std::move(r));
    });
  });
  return window;
}

}  // namespace

Window ReadWindow(std::string_view envelope) {
  // The envelope may hold several objects separated by commas, or none; the wrapper makes one
  // valid array of them.
  std::string document = "{ \"Preprocessdata\":[";
  document += envelope;
  document += "]}";
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The text is first parsed as it came and is run through ValidUtf8 only after a failure. The
    // window is created anew in each attempt, so records from a broken parse are not kept.
    if (attempt == 1) document = ValidUtf8(document);
    Window window;
    WindowReader reader(window);
    if (!algoutils::ParseJsonEvents(document, reader).ok()) continue;
    if (!reader.structured_message()) return window;
    auto parsed = jsonpath::Document::Parse(document);
    if (parsed.ok()) return ReadWindowDocument(*parsed);
  }
  algoutils::ReportError("gatherrtms Cannot parse JSON=");
  // A window that cannot be parsed is reported and then searched as an empty one, so the other
  // streams of the call are still scored.
  return Window{};
}

SearchPlan PlanSearch(std::string_view termtext) {
  SearchPlan plan;
  std::string text(termtext);
  // Has to be read before the erase below removes the sign.
  plan.and_mode = TrimBlanks(text).starts_with('@');
  std::erase(text, '@');
  std::erase(text, '|');
  const std::string item(TrimBlanks(text));

  bool commas_separate = true;
  if (item.size() > 4 && LowerKeepLength(item).find("rgx:") != std::string::npos) {
    // In "rgx:(a,b)" the piece "rgx:(a" does not compile, so the comma is taken as part of the
    // expression and the whole item becomes one term. If all such pieces compile, the commas
    // separate terms.
    for (std::string_view piece : SplitAt(item, ",")) {
      piece = TrimBlanks(piece);
      if (piece.size() > 4 && LowerKeepLength(piece).find("rgx:") != std::string::npos &&
          Compile(TrimBlanks(piece.substr(4))) == nullptr) {
        commas_separate = false;  // the commas belong to an expression
        break;
      }
    }
  }
  std::vector<std::string_view> pieces =
      commas_separate ? SplitAt(item, ",") : std::vector<std::string_view>{item};
  for (std::string_view piece : pieces) {
    piece = TrimBlanks(piece);
    if (piece.empty()) continue;
    Term term;
    // Lower-cased for the plain comparison with the lower-cased message. The regular expression
    // below is compiled from the piece as typed, and its lower-cased form serves for the found
    // text alone.
    term.text = LowerKeepLength(piece);
    if (term.text.find("rgx:") != std::string::npos) {
      const std::string_view expression = piece.size() > 4 ? TrimBlanks(piece.substr(4)) : "";
      term.expression = LowerKeepLength(expression);
      term.regex = Compile(expression);
    }
    // Used to locate the term in a message, so characters special to RE2 act as such there, while
    // startsearch tests for the term literally.
    term.plain = Compile(piece);
    plan.terms.push_back(std::move(term));
  }
  return plan;
}

Finds checkregex(std::string_view lower, const Term& term, const FindContext& ctx) {
  // Null for a plain term and for an expression that does not compile; startsearch then falls back
  // to looking for the term's text.
  if (term.regex == nullptr) return {};
  const auto matches = FindAll(*term.regex, lower, kMaxFindsPerMessage);
  if (matches.empty()) return {};
  if (log::InfoEnabled()) log::Info("checkregex Match Found");
  NewFinds finds(ctx);
  for (const auto& [start, end] : matches) {
    std::string key = "\"Message Found: " +
                      BlankControls(std::string(lower.substr(start, end - start))) +
                      " - with regular expression " + term.expression + ".";
    // Commas go before the key is looked up, as the stored texts have none.
    ReplaceAll(key, ",", " ");
    finds.Add(key);
  }
  return finds.Done();
}

Finds getfoundstrings(std::string_view lower, const Term& term, std::string_view message,
                      const FindContext& ctx) {
  if (term.plain == nullptr) return {};
  NewFinds finds(ctx);
  for (const auto& match : FindAll(*term.plain, lower, kMaxFindsPerMessage)) {
    const std::string excerpt = Excerpt(message, match.first, term.text.size());
    if (excerpt.empty()) continue;
    finds.Add(std::string(
        TrimBlanks("\"Message Found: " + excerpt + " - using search term: " + term.text + ".")));
  }
  return finds.Done();
}

Finds startsearch(std::string_view lower, const SearchPlan& plan, std::string_view message,
                  const FindContext& ctx) {
  Finds finds;
  bool any = false;
  bool all = true;
  for (const Term& term : plan.terms) {
    const Finds regex = checkregex(lower, term, ctx);
    // An expression counts as matched only through a new find. A plain term counts by being
    // present, even when getfoundstrings then returns nothing new.
    const bool matched = regex.found || Contains(lower, term.text);
    if (!matched) {
      all = false;
      continue;
    }
    any = true;
    AppendFinds(finds, regex.found ? regex : getfoundstrings(lower, term, message, ctx));
  }
  // With and_mode and a term not matched, found is false although texts and count may already be
  // filled, so callers must test found first.
  finds.found = any && (!plan.and_mode || all);
  return finds;
}

WindowFinds gatherrtms(const Window& window, const SearchPlan& plan, const FindContext& ctx) {
  WindowFinds gathered;
  for (const WindowRecord& record : window.records) {
    const Finds finds = startsearch(record.lower, plan, record.message, ctx);
    if (!finds.found) continue;
    gathered.occurs += static_cast<double>(finds.count);
    gathered.texts += finds.texts;
    // A record whose plain terms were all reported before still adds its mark here, with a count
    // of 0.
    gathered.paroff += record.paroff;
  }
  if (!gathered.texts.empty()) {
    log::Info("gatherrtms");
    gathered.texts = JoinDistinct(gathered.texts, "]]");
  }
  return gathered;
}

std::string SearchTermsDash(std::string_view item) {
  std::string dash(item);
  // Commas separate the fields of a stored row, so the item must hold none.
  std::replace(dash.begin(), dash.end(), ',', ':');
  return dash;
}

SearchResult rtmstopicreads(const SearchUnit& unit, std::string_view datestamp,
                            std::string_view folder) {
  log::Info("rtmstopicreads");
  if (TrimBlanks(unit.item).empty()) return SearchResult{0, "", "", "", 0, 0, "", ""};
  SearchResult result;
  result.topicid = unit.topicid;
  result.mainuid = unit.mainuid;
  result.topic = unit.read->topic;
  result.searchtermsdash = SearchTermsDash(unit.item);

  std::string termtext = unit.item;
  // The file name below is built from the item before this replacement; the topic id passed with
  // it stands for the entity there.
  if (unit.mainuid != "-1") {
    ReplaceAll(termtext, "--entity--", unit.mainuid);
    log::Info("rtmstopicreads Entity replaced: " + algoutils::Excerpt(termtext));
  } else {
    ReplaceAll(termtext, "--entity--", "");
  }
  // This must name the state file that ScoreSearch writes, the rows file plus ".last.txt", or
  // finds would be reported again. The text is kept in a named string so that it lives through the
  // search.
  const std::string previous =
      readoutlast(creatertmsfile(unit.topicid, result.topic, folder, result.searchtermsdash) +
                  ".csv.last.txt")
          .found;
  const WindowFinds finds =
      gatherrtms(*unit.window, PlanSearch(termtext), FindContext{datestamp, previous});
  result.occurs = finds.occurs;
  result.paroff = finds.paroff;
  if (finds.occurs >= 1) {
    result.result = 1;
    result.searchtext = finds.texts;
  } else {
    result.searchtext = "na";
  }
  return result;
}

}  // namespace zento::textsearch
