/*
 * Turns one window of stream data into published search results. RunSearchAnomaly wraps the
 * envelope as a document and groups it; checkforsearchanomaly then takes the entities in turn,
 * publishes those with a hit, and collects a row from each entity with searches for a closing
 * comparison across entities. Both kinds of result go through Publish, which sends first and then
 * writes the file and mails it under one lock.
 */
#include "zento/textsearch/searchanomaly.h"

#include <mutex>

#include "algoutils/atomicfile.h"
#include "algoutils/logline.h"
#include "algoutils/settings.h"
#include "kafkaproducer/send.h"
#include "zento/textsearch/searchmatch.h"
#include "zento/textsearch/searchmessages.h"
#include "zento/textsearch/searchsimilarity.h"

namespace zento::textsearch {

namespace {

// Writing the result file, mailing it and removing it form one step for the
// whole process, so a mail carries the message written just before.
std::mutex& ResultFileMutex() {
  static std::mutex mutex;
  return mutex;
}

SearchAnomalyAction Publish(const SearchResultFields& fields, const std::string& subject,
                            const SearchAnomalyRequest& request, const SearchAnomalyServices& services) {
  SearchAnomalyAction action;
  action.uid = fields.allentities ? std::string() : fields.uid;
  action.subject = subject;
  auto published = writesearchanomalyresults(fields, services.send);
  action.message = std::move(published.message);
  action.sent = std::move(published.sent);

  // Taken only after the send, so a slow producer does not hold up other requests, and kept until
  // return because the mail attaches the file and may remove it.
  std::lock_guard lock(ResultFileMutex());
  action.file = algoutils::WriteFileAtomically(services.result_file, action.message, 0644);
  // The message has already been sent by now, so a failed write costs only the file and the mail.
  if (!action.file.ok()) {
    algoutils::ReportError("checkforsearchanomaly Cannot write the result file - " + action.file.error().text);
    return action;
  }
  action.mail = sendanomalyemail(request.sendanomalyalertemail, subject, services.result_file,
                                 action.message, request.emailfrequency, request.topic,
                                 request.preprocesstopic);
  return action;
}

}  // namespace

std::string SearchAnomalyResultFile(int port) { return "searchanomaly_" + std::to_string(port) + ".json"; }

SearchAnomalyServices ProcessSearchAnomalyServices(int enabletls) {
  SearchAnomalyServices services;
  // A borrowed pointer: the tagger has to outlive the services.
  services.tagger = &WordNetTagger();
  services.send = kafkaproducer::SenderFor(enabletls);
  services.result_file = SearchAnomalyResultFile(algoutils::settings().ZENTOPORT);
  return services;
}

std::vector<SearchAnomalyAction> checkforsearchanomaly(const SearchAnomalyRequest& request,
                                                       const EntityTable& table,
                                                       const SearchAnomalyServices& services) {
  const auto searchterms = SplitKinds(request.searchterms);
  const auto entitykinds = SplitKinds(request.entitysearch);
  const auto tagkinds = SplitKinds(request.tagsearch);
  const std::vector<std::string> testterms;  // nothing names test terms

  std::vector<SearchAnomalyAction> actions;
  std::vector<SimilarityRow> rows;
  for (const auto& [uid, record] : table.entities) {
    // An entity without searches gets no result and no row either.
    if (record.Usersearchesarr.empty()) continue;
    TermMatch match = checksearch(record.Usersearchesarr, request.includeexclude, testterms, searchterms, uid);
    SearchResultFields fields;
    fields.found = match.found;
    // Tagging is done once per entity and only when a kind was asked for; both searches below read
    // the same tagging.
    if ((!entitykinds.empty() || !tagkinds.empty()) && services.tagger != nullptr) {
      const Tagging tagging = services.tagger->Tag(TaggingText(record.Usersearchesarr));
      fields.entityresults = EntitySearch(tagging, entitykinds, uid);
      fields.tagresults = TagSearch(tagging, tagkinds, uid);
      // A tag or entity hit is enough by itself: with found 0 from the terms and one verb line,
      // found becomes 1.
      if (!fields.entityresults.empty() || !fields.tagresults.empty()) fields.found = 1;
    }
    // Added before the hit test, so entities without a hit still count in the comparison.
    rows.push_back({uid, record.Usersearchesarr, record.Unixtimearr, record.Identifier});
    if (fields.found != 1) continue;
    fields.uid = uid;
    fields.topic = request.topic;
    fields.preprocesstopic = request.preprocesstopic;
    fields.unixtimes = record.Unixtimearr;
    fields.anomalyresults = std::move(match.results);
    fields.identifier = record.Identifier;
    fields.msgids = record.Msgidarr;
    fields.rawdataoutput = request.rawdataoutput;
    actions.push_back(Publish(fields, kSearchPatternSubject, request, services));
  }

  if (request.checkanomaly == 1 && !rows.empty()) {
    auto items = checkanomalyvalues(rows, request.anomalythreshold);
    if (!items.empty()) {
      SearchResultFields fields;
      fields.found = 1;
      // Makes Publish leave the action's uid empty.
      fields.allentities = true;
      fields.topic = request.topic;
      fields.preprocesstopic = request.preprocesstopic;
      fields.anomalyitems = std::move(items);
      actions.push_back(Publish(fields, kSearchAnomalySubject, request, services));
    }
  }
  return actions;
}

algoutils::Result<std::vector<SearchAnomalyAction>> RunSearchAnomaly(
    const std::string& envelope, const SearchAnomalyRequest& request,
    const SearchAnomalyServices& services) {
  // The envelope becomes the inside of an array, so it has to be JSON elements separated by
  // commas. An empty one gives an empty array, hence no entities and no actions, not an error.
  auto table = parsesearchanomaly("{ \"Preprocessdata\":[" + envelope + "]}", request.jsoncriteria);
  if (!table.ok()) return table.error();
  return checkforsearchanomaly(request, *table, services);
}

}  // namespace zento::textsearch
