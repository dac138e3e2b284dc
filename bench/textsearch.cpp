// Text search benchmark: 500 entities with 3 searches of about 30 characters
// each, through grouping, term match, tagging, entity and part-of-speech
// search and the similarity check, beside the Levenshtein similarity of the
// same search pairs alone, measured in the same run (target: at most 1.3
// times the baseline). Also the tagger's throughput in tokens/s and its
// memory after loading (target: under 20 MB). Publication (Kafka, file,
// mail) is not part of it. Every entity must be grouped, and every round
// must find the same hits. Run by hand: build/bench/bench_textsearch
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "algoutils/similarity.h"
#include "verdict.h"
#include "zento/textsearch/searchcriteria.h"
#include "zento/textsearch/searchmatch.h"
#include "zento/textsearch/searchsimilarity.h"
#include "zento/textsearch/tagger.h"

namespace {

using namespace zento::textsearch;
using Clock = std::chrono::steady_clock;

// Each round gives the baseline 500 x 499 / 2 = 124,750 pairs of entities with 3 x 3 searches
// each, so 1,122,750 similarities.
constexpr int kEntities = 500;
constexpr int kSearches = 3;
constexpr int kRounds = 3;

// Resident memory of this process in kB, taken from the VmRSS line. std::stol skips the blanks
// after the label and stops at the unit. Returns 0 when the file or the line is not there.
long RssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Searches of about 30 characters from a fixed vocabulary, some with names.
std::string Search(std::mt19937& rng) {
  static const std::vector<std::string> words = {
      "the", "pump", "valve", "is", "failing", "fastest", "who", "should", "fix", "weather", "in",
      "Paris", "London", "Dr.", "Smith", "broken", "sensor", "reading", "high", "pressure", "quickly",
      "wow", "cheap", "flights", "to", "Texas", "hotel", "near", "station", "best", "coffee", "machine"};
  std::uniform_int_distribution<size_t> pick(0, words.size() - 1);
  // Whole words are added until the text has 28 characters or more. The longest word has 8, so the
  // result stays within 28 to 36 characters (27 + a space + "pressure").
  std::string s;
  while (s.size() < 28) s += (s.empty() ? "" : " ") + words[pick(rng)];
  return s;
}

// Builds the document the kernel parses and, through the out parameter, the same texts grouped by
// entity for the baseline. The fixed seed keeps the texts the same from run to run with one
// standard library.
std::string Window(std::vector<std::vector<std::string>>& searches) {
  std::mt19937 rng(42);
  algoutils::OJson reads = algoutils::OJson::array();
  searches.assign(kEntities, {});
  // Searches are the outer loop, so the three reads of one user lie 500 records apart and the
  // grouping has to collect them by uid.
  for (int s = 0; s < kSearches; ++s) {
    for (int e = 0; e < kEntities; ++e) {
      std::string q = Search(rng);
      searches[static_cast<size_t>(e)].push_back("\"" + q + "\"");
      reads.push_back({{"uid", "user" + std::to_string(e)}, {"q", q}, {"t", "2024-03-01T10:00:00"}, {"m", s}});
    }
  }
  algoutils::OJson doc = {{"Preprocessdata", algoutils::OJson::array({{{"StreamTopicDetails", {{"TopicReads", reads}}}}})}};
  return algoutils::DumpJson(doc);
}

// tag_seconds is a part of seconds, not an addition to it. hits and tokens serve as a fingerprint
// of the work done, compared between rounds.
struct KernelRun {
  double seconds = 0;
  double tag_seconds = 0;
  size_t tokens = 0;
  size_t hits = 0;
};

KernelRun Kernel(const std::string& document, const Tagger& tagger) {
  KernelRun run;
  auto start = Clock::now();
  // The mapping names the keys Window writes into each read: uid, q, t and m. Renaming one there
  // means changing it here too.
  auto table = parsesearchanomaly(document, "uid=uid~searchfields=q~datetime=t~msgid=m");
  if (!table.ok()) verdict::Wrong("grouping failed: " + table.error().text);
  verdict::ExpectCount(table->entities.size(), kEntities, "entities grouped");
  const std::vector<std::string> terms = {"paris", "pump"}, kinds = {"gpe", "person"},
                                  tags = {"noun", "verb", "superlative", "interjection"};
  std::vector<SimilarityRow> rows;
  for (const auto& [uid, rec] : table->entities) {
    auto match = checksearch(rec.Usersearchesarr, 1, {}, terms, uid);
    // This inner timer covers building the tagger's text and tagging it, but not the term match or
    // the searches over the tags.
    auto tag_start = Clock::now();
    Tagging t = tagger.Tag(TaggingText(rec.Usersearchesarr));
    run.tag_seconds += Seconds(tag_start);
    run.tokens += t.tokens.size();
    run.hits += match.results.size() + EntitySearch(t, kinds, uid).size() + TagSearch(t, tags, uid).size();
    rows.push_back({uid, rec.Usersearchesarr, rec.Unixtimearr, rec.Identifier});
  }
  // The similarity check compares entities with each other, so it can run only once the loop has
  // collected a row for each of them.
  run.hits += checkanomalyvalues(rows, 50).size();
  run.seconds = Seconds(start);
  return run;
}

// The Levenshtein similarities of every pair of entities' searches, alone.
double Baseline(const std::vector<std::vector<std::string>>& searches, double& sink) {
  // Visits each unordered pair of entities once (b starts at a + 1). Adding to sink keeps the
  // compiler from dropping the calls, and main prints the sum.
  auto start = Clock::now();
  for (size_t a = 0; a < searches.size(); ++a) {
    for (size_t b = a + 1; b < searches.size(); ++b) {
      for (const auto& x : searches[a]) {
        for (const auto& y : searches[b]) sink += algoutils::TextSimilarity(x, y);
      }
    }
  }
  return Seconds(start);
}

}  // namespace

int main() {
  // Discards log lines, so that writing them neither enters the times nor mixes with the figures.
  algoutils::log::SetSink([](std::string_view) {});
  std::vector<std::vector<std::string>> searches;
  const std::string document = Window(searches);

  // Taken after Window has built the document, so that its memory is not counted as the tagger's.
  const long before = RssKb();
  auto load_start = Clock::now();
  const Tagger& tagger = WordNetTagger();
  // Tagging an empty text before the timer and the second memory reading means that loading done
  // on first use is counted as well.
  if (!tagger.Tag("").error.empty()) verdict::Wrong("tagger: " + tagger.Tag("").error);
  const double load = Seconds(load_start);
  const double tagger_mb = static_cast<double>(RssKb() - before) / 1024.0;

  KernelRun best;
  double base = 1e9, sink = 0;
  for (int round = 0; round < kRounds; ++round) {
    KernelRun run = Kernel(document, tagger);
    verdict::Check(run.hits > 0 && run.tokens > 0, "the kernel found nothing");
    verdict::Check(round == 0 || (run.hits == best.hits && run.tokens == best.tokens),
                   "round " + std::to_string(round + 1) + " found " + std::to_string(run.hits) + " hits, round 1 " +
                       std::to_string(best.hits));
    // The first round is taken unconditionally because best.seconds starts at 0, which no run
    // could beat.
    if (round == 0 || run.seconds < best.seconds) best = run;
    // The baseline's best is kept apart from the kernel's, so the two may come from different
    // rounds.
    base = std::min(base, Baseline(searches, sink));
  }
  std::printf("entities %d x searches %d, best of %d rounds (hits %zu, checksum %.1f)\n", kEntities, kSearches,
              kRounds, best.hits, sink);
  std::printf("%-44s %8.3f s\n", "search kernel (group, match, tag, similarity)", best.seconds);
  if (!(sink > 0)) verdict::AnchorFailed("the Levenshtein similarities summed to nothing");
  const double ratio = verdict::Ratio(best.seconds, base, "the Levenshtein baseline");
  std::printf("%-44s %8.3f s   ratio %.2f\n", "baseline: Levenshtein of the same pairs", base, ratio);
  // Tokens and tagging time both come from the fastest kernel round, not from the round with the
  // fastest tagging.
  std::printf("%-44s %8.0f tokens/s (%zu tokens in %.4f s)\n", "tagger", static_cast<double>(best.tokens) / best.tag_seconds, best.tokens,
              best.tag_seconds);
  std::printf("%-44s %8.1f MB, loaded in %.3f s\n", "tagger memory after loading", tagger_mb, load);
  verdict::Targets targets;
  targets.AtMost("search kernel over the Levenshtein baseline", ratio, 1.3, "x");
  targets.AtMost("tagger memory after loading", tagger_mb, 20, "MB");
  return targets.Finish();
}
