/*
 * Loads the settings and drives one scoring pass from parsed windows to sent messages. The steps
 * feed each other in a fixed order: the checked names and entities give the units, the units
 * searched in parallel give results, the results become rows in the folder, and the rows are
 * scored into records that are sent. The searches read state files that the scoring rewrites later
 * in the same pass, so both run under one lock per folder. The stream set's offset sum is read
 * before scoring and recorded after it.
 */
#include "zento/textsearch/rtmspass.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "algoutils/envfile.h"
#include "algoutils/excerpt.h"
#include "algoutils/fanout.h"
#include "algoutils/logline.h"
#include "algoutils/numtext.h"
#include "zento/textsearch/rtmsscores.h"
#include "zento/textsearch/rtmssearch.h"
#include "zento/textsearch/rtmstext.h"

namespace zento::textsearch {

namespace log = algoutils::log;

namespace {

// One lock per RTMS folder, held from the search units to the end of
// publishing: no call reads another's half-written state, and clearing the
// folder at the window limit never removes files a running call writes.
std::mutex& FolderMutex(const std::string& folder) {
  // guard protects the map alone and is released on return; the caller then locks the folder's own
  // mutex. Entries are never erased, so the returned reference stays valid for the life of the
  // process.
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::lock_guard<std::mutex> lock(guard);
  auto& m = locks[folder];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

std::string Setting(const char* key, std::string fallback) {
  std::string value = algoutils::EnvFileVariableQuiet(key);
  // An empty value counts as unset, so a setting cannot be blanked through the configuration.
  return value.empty() ? fallback : value;
}

RtmsOutcome Refuse(std::string error) {
  algoutils::ReportError("preprocessrtms " + error);
  RtmsOutcome outcome;
  outcome.error = std::move(error);
  return outcome;
}

}  // namespace

RtmsSettings LoadRtmsSettings() {
  RtmsSettings s;
  s.paths.root = Setting("RTMSROOT", s.paths.root);
  s.paths.settingsdir = Setting("RTMSSETTINGSDIR", s.paths.settingsdir);
  s.paths.repohost = Setting("RTMSREPOHOST", s.paths.repohost);
  const char* git = std::getenv("GITUSERNAME");
  s.paths.gitusername = git != nullptr ? git : "";
  s.docurl = Setting("RTMSDOCURL", s.docurl);
  const auto maxunits = algoutils::ReadInt(algoutils::EnvFileVariableQuiet("RTMSMAXUNITS"));
  // Text that is no number, zero and negative values all leave the default of 10000 in place.
  if (maxunits && *maxunits > 0) s.maxunits = *maxunits;
  s.workers = algoutils::DefaultFanoutWorkers();
  return s;
}

RtmsOutcome runrtms(const RtmsCall& call, const RtmsSettings& settings,
                    const algoutils::MessageSender& send, OffsetSums& sums) {
  std::vector<std::string> streams;
  for (const StreamRead& read : call.reads) streams.push_back(read.topic);
  // The names are checked before the folder path and the file names are built from them.
  if (auto names = CheckRtmsNames(streams, call.foldername); !names.ok()) {
    return Refuse(names.error().text);
  }
  for (const std::string& item : call.terms.items) {
    log::Info("preprocessrtms Your search terms: " + algoutils::Excerpt(item));
  }

  const bool with_entities = !call.entitytopic.empty();
  std::vector<Entity> entities;
  if (with_entities) {
    entities = FindEntities(call.entityenvelope);
    if (entities.empty() || call.reads.empty()) {
      QuietableError("preprocessrtms NO Entities found..YOU MUST PROCESS DATA FIRST USING STEP 4 (" +
                         settings.docurl + ").. ABORTING",
                     true);
      // Nothing searched is no success.
      RtmsOutcome none;
      none.error = "No entities found in " + algoutils::Excerpt(call.entitytopic) + ": nothing was scored";
      return none;
    }
    if (log::InfoEnabled()) {
      log::Info("preprocessrtms Entity processing initiated with TIDs:");
      std::string ids;
      for (const Entity& e : entities) ids += (ids.empty() ? "" : " ") + std::to_string(e.topicid);
      log::Plain("[" + ids + "]");
      for (const Entity& e : entities) {
        log::Info("preprocessrtms Started Entity processing channel with UID=" + e.mainuid);
      }
    }
  }
  auto plan = PlanUnits(call.reads.size(), call.terms.items, with_entities ? &entities : nullptr,
                        settings.maxunits);
  if (!plan.ok()) return Refuse(plan.error().text);

  RtmsOutcome outcome;
  outcome.units = plan->size();
  if (plan->empty()) return Refuse("searchterms holds no search item: nothing was scored");

  // Each window is read once for all of its units.
  std::vector<Window> windows(call.reads.size());
  // A worker writes only the slot of its own index, so the vector needs no lock. It is not resized
  // afterwards, because the search units hold pointers into it.
  algoutils::ParallelFor(call.reads.size(), settings.workers,
                         [&](size_t i) { windows[i] = ReadWindow(call.reads[i].jsonb); });

  const std::string folder = RtmsFolder(settings.paths, call.foldername);
  // Taken after the windows are parsed, which needs no file of the folder. From here to the
  // return, sending included, calls on the same folder run one after another, while calls on other
  // folders go on.
  std::lock_guard<std::mutex> folder_lock(FolderMutex(folder));

  std::vector<SearchResult> results(plan->size());
  algoutils::ParallelFor(plan->size(), settings.workers, [&](size_t i) {
    const UnitPlan& u = (*plan)[i];
    SearchUnit unit{&call.reads[u.read], &windows[u.read], call.terms.items[u.item], u.topicid,
                    u.mainuid};
    results[i] = rtmstopicreads(unit, call.datestamp, folder);
  });

  WriteFailures unwritten;
  const std::vector<WrittenFile> written = writetortmsfiles(results, folder, &unwritten);
  outcome.rows = written.size();
  if (unwritten.count > 0) {
    // Reported; the rows that were written are scored all the same.
    outcome.error = std::to_string(unwritten.count) + " RTMS window file(s) could not be written: " +
                    unwritten.first;
    algoutils::ReportError("preprocessrtms " + outcome.error);
  }
  // With no row written the offset sum is not recorded. If the set was last scored at 500 and this
  // call came with 520, a later call that still brings 520 counts as new data.
  if (written.empty()) return outcome;

  const std::string set = StreamSetKey(call.cluster, streams);
  // The comparison has to come before the Set below; after it the two sums would be equal and the
  // window counters would not advance.
  outcome.new_data = IsNewData(sums.Get(set), call.offsetsum);
  ScoreSettings scoring_settings;
  scoring_settings.rememberpastwindows = call.rememberpastwindows;
  scoring_settings.patternwindowthreshold = call.patternwindowthreshold;
  scoring_settings.entitytopic = with_entities ? call.entitytopic : "na";
  scoring_settings.rtmsstream = call.rtmsstream;
  scoring_settings.folder = folder;
  scoring_settings.limit = WindowLimit(call.rtmsmaxwindows);
  scoring_settings.new_data = outcome.new_data;
  Scoring scoring = computescores(written, scoring_settings, settings.workers);
  sums.Set(set, call.offsetsum);
  outcome.scored = true;
  outcome.folder_cleared = scoring.folder_cleared;

  MessageSettings message_settings;
  message_settings.preprocesstopic = call.preprocesstopic;
  message_settings.searchtext = call.terms.text;
  message_settings.rtms = call.rtms;
  message_settings.attack = call.attack;
  message_settings.pattern = call.pattern;
  message_settings.foldername = call.foldername;
  // The limit in force, not the parameter as given: an empty rtmsmaxwindows is shown as 1000.
  message_settings.maxwindows = std::to_string(scoring_settings.limit);
  message_settings.lastoffset = call.lastoffset;
  message_settings.lastpartition = call.lastpartition;
  message_settings.paths = settings.paths;
  outcome.messages = sendrtmstokafka(scoring.records, message_settings, send, settings.workers);
  return outcome;
}

}  // namespace zento::textsearch
