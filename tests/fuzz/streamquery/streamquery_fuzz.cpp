// The stream query: the window filter over a preprocess data document (both
// layouts), the condition evaluator over what it kept and over any topic
// reads document, and the result message, which must be valid JSON.
#include <cstdint>
#include <memory>

#include "algoutils/json.h"
#include "algoutils/textsplit.h"
#include "fuzzinput.h"
#include "zento/analytics/queryeval.h"
#include "zento/analytics/queryfilter.h"
#include "zento/analytics/queryelement.h"
#include "zento/analytics/queryrun.h"

namespace za = zento::analytics;

namespace {

// What every outcome must say of itself: one count per evaluated sub-query,
// a met flag only when nothing was refused and something was evaluated.
void CheckOutcome(const za::QueryOutcome& out, std::string_view condition) {
  size_t counts = 0;
  for (size_t at = out.results.find(" matches found for "); at != std::string::npos;
       at = out.results.find(" matches found for ", at + 1)) {
    ++counts;
  }
  // A key holding the phrase itself would count twice; such keys are rare
  // enough that the lower bound is what is checked.
  fuzz::Check(counts >= static_cast<size_t>(out.evaluated), "one count per evaluated sub-query",
              std::string(condition) + "  =>  " + out.results);
  fuzz::Check(out.flag == 0 || out.flag == 1, "the flag is 0 or 1", condition);
  fuzz::Check(out.flag == 0 || (out.skipped == 0 && out.evaluated > 0),
              "a met flag only with every sub-query evaluated", condition);
  fuzz::Check(static_cast<size_t>(out.evaluated + out.skipped) == algoutils::SplitText(condition, ':').size(),
              "every sub-query is evaluated or refused", condition);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Fields in(data, size);
  const size_t mode = in.Choice(6);
  za::StreamQueryRequest request;
  request.topicname = "plant";
  request.preprocesstopic = "alerts";
  request.array = mode % 2;
  request.rawdataoutput = 1;
  static const int64_t kTopicIds[] = {za::kNoTopicId, 7, 0};
  request.topicid = kTopicIds[mode / 2];
  request.streamstojoin = in.Next();
  request.wherecondition = in.Next();
  request.wheresearchkey = in.Next();
  request.preprocessconditions = in.Next();
  request.description = request.identifier = request.streamstojoin;
  const std::string document = in.Rest();
  const std::vector<std::string> conditions = algoutils::SplitToStrings(request.preprocessconditions, ';');

  // Any topic reads document straight into the evaluator.
  if (auto any = algoutils::ParseJson(document); any.ok()) {
    for (const std::string& condition : conditions) CheckOutcome(za::queryjson(*any, condition, request.topicid), condition);
  }

  za::QueryFilter filter;
  filter.streams = algoutils::SplitToStrings(request.streamstojoin, ',');
  filter.where = algoutils::SplitToStrings(request.wherecondition, ',');
  filter.wheresearchkey = request.wheresearchkey;
  filter.topicid = request.topicid;
  const bool rows = request.array == 1;
  auto parsed = za::ReadQueryDocument(document, "fuzz", za::ShapeFor(filter, rows));
  if (!parsed.ok()) return 0;
  const za::QueryPieceList pieces = std::make_shared<const std::vector<za::QueryPiece>>(std::move(*parsed));
  auto window = rows ? za::queryjsonformatarray(pieces, filter) : za::queryjsonformat(pieces, filter);
  if (!window.ok()) return 0;
  auto shared = std::make_shared<const za::QueryWindow>(std::move(*window));
  fuzz::Check(shared->start_unix.empty() == shared->end_unix.empty(), "the window has both ends");
  for (const std::string& condition : conditions) {
    za::QueryTaskResult result;
    result.condition = condition;
    result.topicid = request.topicid;
    result.outcome = za::queryjson(shared->Document(), condition, request.topicid);
    CheckOutcome(result.outcome, condition);
    result.window = shared;
    const za::MessageStamp stamp{"2024-03-04 10:05:00", 1709546700000000000, "key"};
    const std::string message = algoutils::DumpJson(za::BuildQueryMessage(result, request, stamp));
    fuzz::Check(algoutils::IsValidJson(message), "the stream query result message is valid JSON", message);
  }
  return 0;
}
