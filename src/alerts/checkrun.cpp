/*
 * Runs one alert check, a party and a kind, over the rules whose action belongs to it. RunCheck
 * holds the check's mutex, reads the rule file and hands each usable rule to a RuleRun, which
 * scans and then mails, deactivates and mails, or posts tickets. Failures from the rules gather in
 * one list, which decides the answer. The snapshot name, made of the check's name and the rule's
 * digest, ties together the scan, the rows taken back after a failed action and the final removal
 * of snapshots no rule lists.
 */
#include "alerts/checkrun.h"

#include <sys/stat.h>

#include <ctime>
#include <map>
#include <mutex>
#include <set>

#include "alerts/scan.h"
#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "algoutils/textsplit.h"
#include "datediffs/datediffs.h"
#include "mainemail/sendemail.h"
#include "mainemail/servicenow.h"
#include "zentodb/opendb.h"

namespace alerts {
namespace {

namespace log = algoutils::log;
using algoutils::Error;

bool IsConsumer(Party party) { return party == Party::kConsumer; }

// One mutex per check name, for the life of the process.
std::mutex& CheckMutex(const std::string& name) {
  // The guard covers only the map lookup. A std::map never moves its nodes, so the reference
  // returned stays valid after the guard is released and while other names are added.
  static std::mutex guard;
  static std::map<std::string, std::mutex> mutexes;
  std::lock_guard<std::mutex> lock(guard);
  return mutexes[name];
}

struct MailText {
  std::string header;
  std::string subject;
};

// The words of an alert mail around its row count and the rule's Days or MB.
struct MailWords {
  const char* after_count;  // header: "The Following " n after_count value tail
  bool shows_mb;
  const char* tail;
  const char* subject_head;  // subject: subject_head n subject_tail
  const char* subject_tail;
};

// Indexed by party, then by check kind (e-mail, auto-disable, ServiceNow, volume).
constexpr MailWords kMailWords[2][4] = {
    {{" Consumers Have Not Consumed Topics for More Than ", false, " Days", "ZiRQ INFO: ",
      " CONSUMER ALERTS FOUND"},
     {" Consumers Have Not Consumed Topics for More Than ", false, " Days and They Have Been Auto-Disabled",
      "ZiRQ ACTION PERFORMED: ", " CONSUMER ALERTS FOUND AND AUTO-DISABLED"},
     {" Consumers Have Not Consumed Topics for More Than ", false, " Days", "ZiRQ INFO: ",
      " CONSUMER ALERTS FOUND"},
     {" Topics Have Exceed Egress of ", true, " MB: ", "ZiRQ INFO: ", " CONSUMER EGRESS ALERTS FOUND"}},
    {{" Producers Have Not Written To Topics for More Than ", false, " Days", "ZiRQ INFO: ",
      " PRODUCER ALERTS FOUND"},
     {" Topics Have NO Consumers For More Than ", false, " Days:  The Topic(s) Have Been Auto-Disabled",
      "ZiRQ ACTION PERFORMED: ", " producer ALERTS FOUND AND AUTO-DISABLED"},
     {" Producers Have Not Written To Topics for More Than ", false, " Days", "ZiRQ INFO: ",
      " PRODUCER ALERTS FOUND"},
     {" Topics Have Exceed Ingress of ", true, " MB: ", "ZiRQ INFO: ", " PRODUCER INGRESS ALERTS FOUND"}},
};

// The alert mail's header text and subject for n rows under the rule.
MailText AlertMailText(Party party, CheckKind kind, size_t count, const AlertRule& rule) {
  // The kind's numeric value picks the column, so the table's order and CheckKind's must change
  // together.
  const MailWords& w = kMailWords[IsConsumer(party) ? 0 : 1][static_cast<int>(kind)];
  const std::string n = std::to_string(count);
  // The limit is put in as the rule's own text, not its parsed number. Four rows under a Days of
  // 30 give "The Following 4 Consumers Have Not Consumed Topics for More Than 30 Days" for the
  // consumers' e-mail check.
  return {"The Following " + n + w.after_count + (w.shows_mb ? rule.mb.text : rule.days.text) + w.tail,
          w.subject_head + n + w.subject_tail};
}

// Only volume checks send an all-clear, so the limit named is always the MB one.
MailText AllClearText(Party party, const AlertRule& rule) {
  return IsConsumer(party)
             ? MailText{"No consumer has exceeded " + rule.mb.text + " MB: ",
                        "ZiRQ INFO: NO CONSUMER EGRESS ALERTS FOUND"}
             : MailText{"No producer has exceeded " + rule.mb.text + " MB: ",
                        "ZiRQ INFO: NO PRODUCER INGRESS ALERTS FOUND"};
}

// The name in the "Cannot parse json" line of an unreadable rule file.
std::string RuleFileLogName(Party party, CheckKind kind) {
  // Unlike EntryName, this adds no suffix for the e-mail, auto-disable and ServiceNow checks, so
  // those three log the same name.
  std::string name = IsConsumer(party) ? "Checkconsumeralerts" : "Checkproduceralerts";
  if (kind == CheckKind::kVolume) name += IsConsumer(party) ? "Egress" : "Ingress";
  return name;
}

std::string FoundLine(Party party, CheckKind kind) {
  const char* what = !IsConsumer(party)              ? " Found producer Alerts to Send"
                     : kind == CheckKind::kVolume ? " Found consumer Alerts to Send"
                                                   : " Found Consumer Alerts to Send";
  return ScanName(party, kind) + what;
}

// The index counts from 0; a row with too few fields gives "" instead of failing.
std::string RowField(const std::string& row, size_t index) {
  const auto fields = algoutils::SplitText(row, ',');
  return index < fields.size() ? std::string(fields[index]) : std::string();
}

// Keeps one place per row, in row order: a row without the field leaves an empty place, as in
// "a,,c".
std::string JoinFields(const std::vector<std::string>& rows, size_t index) {
  std::string list;
  for (size_t i = 0; i < rows.size(); ++i) list += (i ? "," : "") + RowField(rows[i], index);
  return list;
}

// Everything one rule's actions need.
class RuleRun {
 public:
  // The rule, the dashboard link and the failure list are kept as references, so a RuleRun must
  // not outlive them.
  RuleRun(Party party, CheckKind kind, const AlertRule& rule, int dorealrun, const std::string& dashlink,
          std::vector<Error>& failures)
      : party_(party), kind_(kind), rule_(rule), dorealrun_(dorealrun), dashlink_(dashlink),
        name_(CheckName(party, kind)), snapshot_(RuleSnapshotName(party, kind, rule)), failures_(failures) {}

  // Scans first, then acts on the rows the scan gives. The rule's Days must hold a number here
  // even for a volume check, since it is read unchecked; a missing MB counts as 0. A failed scan
  // ends the rule without any mail, so it cannot pass for an all-clear.
  void Run() {
    auto scanned =
        RunScan(party_, kind_, snapshot_, *rule_.days.value, rule_.mb.value.value_or(0), dorealrun_);
    if (!scanned.ok()) {
      Fail("scan", scanned.error());
      return;
    }
    const std::vector<std::string>& rows = scanned->rows;
    // Tickets are tested for first, so a ServiceNow check without rows simply does nothing.
    if (kind_ == CheckKind::kServicenow) {
      for (const auto& row : rows) Ticket(row);
    } else if (!rows.empty()) {
      if (kind_ == CheckKind::kAutoDisable) {
        Deactivate(rows, scanned->header);
      } else {
        // Only volume mails carry a batch list, made of field 2 of each row.
        Mail(rows, scanned->header, kind_ == CheckKind::kVolume ? JoinFields(rows, 2) : "");
      }
    } else if (kind_ == CheckKind::kVolume && scanned->found == 0 &&
               OkToSend(party_, dorealrun_, *rule_.days.value, snapshot_ + ".tmp")) {
      // Rows reported before that are still over the limit make no all-clear.
      Send(rows, AllClearText(party_, rule_), scanned->header, "", "all-clear mail");
    }
  }

 private:
  // Records the failure and lets the run go on. The error code is kept and the text gets the
  // rule's list, position and action in front, so that one answer can cover several rules.
  void Fail(const std::string& what, const Error& error) {
    failures_.push_back(Error{error.code, std::string(RuleListName(party_)) + " rule " +
                                              std::to_string(rule_.position) + " (" + rule_.action +
                                              "): " + what + " - " + error.text});
  }

  // Rows whose action failed leave the baseline, so a later run reports them again.
  void Forget(const std::vector<std::string>& rows) {
    // A failure here is only logged: each caller has already recorded the failed action that led
    // to it.
    if (auto st = ForgetRows(snapshot_, rows); !st.ok()) {
      log::Error(EntryName(party_, kind_) + " Cannot take failed rows out of " + snapshot_ + ".txt - " +
                 st.error().text);
    }
  }

  // Records a failed send itself and returns false; what then happens to the rows is up to the
  // caller.
  bool Send(const std::vector<std::string>& rows, const MailText& text, const std::string& columns,
            const std::string& batch, const std::string& what) {
    auto st = mainemail::SendEmail(rule_.email, rows, text.header, text.subject, columns, batch, name_, "",
                                   dashlink_);
    if (st.ok()) return true;
    Fail(what, st.error());
    return false;
  }

  // One mail carries all the rows, so when it fails all of them are taken back together.
  void Mail(const std::vector<std::string>& rows, const std::string& columns, const std::string& batch) {
    if (!Send(rows, AlertMailText(party_, kind_, rows.size(), rule_), columns, batch, "alert mail")) {
      Forget(rows);
    }
  }

  // Each row stands alone: one that fails is recorded and taken back, and the rest go on. The mail
  // covers only what was done, so five rows with two failures give a count of 3 and a batch of
  // three ids.
  void Deactivate(const std::vector<std::string>& rows, const std::string& columns) {
    std::vector<std::string> done;
    std::string batch;
    for (const auto& row : rows) {
      // Consumers by their id; producers by their topic.
      const std::string id = RowField(row, IsConsumer(party_) ? 1 : 2);
      auto answer = IsConsumer(party_) ? zentodb::Opendb(zentodb::kStoreFile, id, 33, "")
                                       : zentodb::Opendb(zentodb::kStoreFile, "TopicId-" + id, 331, "");
      if (!answer.ok()) {
        log::Error(EntryName(party_, kind_) + " Cannot deactivate " + id + " - " + answer.error().text);
        Fail("deactivating " + id, answer.error());
        Forget({row});
        continue;
      }
      done.push_back(row);
      batch += (batch.empty() ? "" : ",") + id;
    }
    // With nothing deactivated there is nothing to announce; the failures are already in the list.
    if (done.empty()) return;
    // The result is not used to take rows back: these are already deactivated, and forgetting them
    // would have a later run report and act on them again. A failed mail still counts as a failure
    // of the run.
    Send(done, AlertMailText(party_, kind_, done.size(), rule_), columns, batch, "alert mail");
  }

  // Posts one ticket per row, so a failed post takes back that row alone and the others keep their
  // tickets.
  void Ticket(const std::string& row) {
    auto posted = mainemail::Servicenowpost(rule_.url, row, IsConsumer(party_) ? "consumer" : "producer",
                                            dashlink_);
    if (posted.ok()) return;
    Fail("ticket for " + RowField(row, 1), posted.error());
    Forget({row});
  }

  Party party_;
  CheckKind kind_;
  const AlertRule& rule_;
  int dorealrun_;
  const std::string& dashlink_;
  std::string name_;      // the check's name in its mails
  std::string snapshot_;  // the rule's own snapshot files
  std::vector<Error>& failures_;
};

// The answer of an on-demand run that met failures; long lists are cut.
std::string FailureAnswer(const std::string& entry, const std::vector<Error>& failures) {
  // Twelve failures show ten texts and then "; and 2 more". Only the answer is cut; the result's
  // own list stays whole.
  constexpr size_t kShown = 10;
  std::string text = entry + ": not every alert was acted on - ";
  for (size_t i = 0; i < failures.size() && i < kShown; ++i) {
    text += (i ? "; " : "") + failures[i].text;
  }
  if (failures.size() > kShown) text += "; and " + std::to_string(failures.size() - kShown) + " more";
  algoutils::OJson answer;
  answer["ERROR"] = text;
  return algoutils::DumpJson(answer);
}

}  // namespace

std::string EntryName(Party party, CheckKind kind) {
  static const char* const kSuffix[] = {"Sendemail", "Autodisable", "Servicenow"};
  std::string name = IsConsumer(party) ? "Checkconsumeralerts" : "Checkproduceralerts";
  // The volume kind must return before the lookup below, because kSuffix has entries for the other
  // three kinds only.
  if (kind == CheckKind::kVolume) return name + (IsConsumer(party) ? "Egress" : "Ingress");
  return name + kSuffix[static_cast<int>(kind)];
}

// This name keys the check's mutex and starts its rules' snapshot names, so changing it would cut
// existing snapshots off from their rules.
std::string CheckName(Party party, CheckKind kind) {
  static const char* const kSuffix[] = {"sendemail", "autodisable", "servicenow"};
  std::string name = IsConsumer(party) ? "consumer" : "producer";
  if (kind == CheckKind::kVolume) return name + (IsConsumer(party) ? "egress" : "ingress");
  return name + kSuffix[static_cast<int>(kind)];
}

// Rules of one check with the same digest share a snapshot. The "-" is part of the prefix RunScan
// tests for.
std::string RuleSnapshotName(Party party, CheckKind kind, const AlertRule& rule) {
  return CheckName(party, kind) + "-" + rule.digest;
}

// Only the volume scans are named by party; the other names serve consumers and producers alike.
std::string ScanName(Party party, CheckKind kind) {
  switch (kind) {
    case CheckKind::kSendEmail: return "Checkdb";
    case CheckKind::kAutoDisable: return "Checkdbautodisable";
    case CheckKind::kServicenow: return "Checkdbservicenow";
    case CheckKind::kVolume: return IsConsumer(party) ? "Checkdbegress" : "Checkdbingress";
  }
  return "Checkdb";
}

// The action text a rule must carry for RunCheck to take it up under this check.
std::string_view CheckAction(Party party, CheckKind kind) {
  switch (kind) {
    case CheckKind::kSendEmail: return kSendEmailAction;
    case CheckKind::kAutoDisable: return kAutoDisableAction;
    case CheckKind::kServicenow: return kServicenowPost;
    case CheckKind::kVolume: return VolumeAction(party);
  }
  return kSendEmailAction;
}

algoutils::Result<AlertRows> RunScan(Party party, CheckKind kind, const std::string& types,
                                     int64_t maxdays, int64_t mb, int dorealrun) {
  // Only the e-mail scan serves any snapshot name.
  const std::string check = CheckName(party, kind);
  // Other kinds take just their own name, bare or followed by "-" and more: the consumer volume
  // check accepts "consumeregress-x" but not "consumeregressx". A foreign name gives empty rows as
  // a success, not an error.
  if (kind != CheckKind::kSendEmail && types != check && !types.starts_with(check + "-")) return AlertRows{};
  const ScanSnapshot snapshot{types, ScanName(party, kind), FoundLine(party, kind)};
  const bool scheduled = dorealrun == 1;
  switch (kind) {
    case CheckKind::kVolume:
      if (!IsConsumer(party)) log::InfoAlways("Checkdbingress");
      return VolumeScan(party, snapshot, mb, scheduled);
    case CheckKind::kAutoDisable:
      return IdleScan(party, snapshot, maxdays, scheduled, !IsConsumer(party));
    default:
      return IdleScan(party, snapshot, maxdays, scheduled);
  }
}

// Decides whether an all-clear may go out. A run on demand may always send; a scheduled one may
// when the file is absent or its date is more than `days` back, which keeps repeated cycles from
// sending it each time. With a limit of 7, a count of 7 holds it back and 8 lets it go.
bool OkToSend(Party party, int dorealrun, int64_t days, const std::string& filename) {
  log::InfoAlways(IsConsumer(party) ? "oktosend consumer" : "oktosend producer");
  if (dorealrun != 1 || !fileExists(filename)) return true;
  struct stat st {};
  // The file can vanish after the test above; that counts as absent.
  if (::stat(filename.c_str(), &st) != 0) return true;
  std::tm local{};
  char date[32];
  // Only the local calendar date of the last change is used, so the time of day plays no part.
  if (::localtime_r(&st.st_mtime, &local) == nullptr ||
      std::strftime(date, sizeof date, "%Y-%m-%d", &local) == 0) {
    return true;
  }
  const auto count = datediffs::Checkdates(date);
  // No count means no mail, whereas the failures above let it go out.
  return count && *count > days;
}

CheckResult RunCheck(Party party, CheckKind kind, int dorealrun) {
  const std::string entry = EntryName(party, kind);
  // Locking is deferred because the two kinds of run differ: a scheduled one gives way to a run in
  // progress, one on demand waits for it. Once taken, the lock is held until the function returns,
  // so no two runs of a check touch its snapshots at once.
  std::unique_lock<std::mutex> running(CheckMutex(CheckName(party, kind)), std::defer_lock);
  if (dorealrun == 1) {
    if (!running.try_lock()) {
      log::InfoAlways(entry + " is still running; this cycle leaves it out");
      // A skipped cycle returns an empty answer and no failures, so it does not look like a failed
      // check.
      return {};
    }
  } else {
    running.lock();
  }

  auto file = ReadRuleFile(party);
  if (!file.ok()) {
    log::Error(RuleFileLogName(party, kind) + " Cannot parse json");
    return {FailureAnswer(entry, {file.error()}), {file.error()}};
  }
  // A read that succeeded without a value means there are no alerts to check. This return, like
  // the one for an unreadable file, comes before the removal below and so leaves the snapshots
  // alone.
  if (!file->has_value()) {
    log::InfoAlways(entry + " No alerts found");
    return {"Success: No alerts found.", {}};
  }
  // The "&" relies on dashurl already having a query part.
  const std::string dashlink = (*file)->dashurl + "&origin=email";
  CheckResult result;
  std::set<std::string> listed;
  for (const AlertRule& rule : (*file)->rules) {
    if (rule.action != CheckAction(party, kind)) continue;
    // Listed before the rule is checked, so that a rule that cannot be used for now keeps its
    // snapshot and does not lose its baseline.
    listed.insert(RuleSnapshotName(party, kind, rule));
    if (auto st = CheckRule(party, rule); !st.ok()) {
      log::Error(entry + " " + st.error().text);
      result.failures.push_back(st.error());
      continue;
    }
    RuleRun(party, kind, rule, dorealrun, dashlink, result.failures).Run();
  }
  // Must come after the loop, when the set is complete: a rule not yet listed would lose its
  // snapshot.
  RemoveSnapshotsExcept(CheckName(party, kind), listed);
  // A single failure outweighs whatever succeeded. Without one, the answer depends on the kind
  // alone, so "Check your email" is also given when no rule matched or no mail was due.
  result.answer = !result.failures.empty()             ? FailureAnswer(entry, result.failures)
                  : kind == CheckKind::kServicenow ? "Success: Check ServiceNow for tickets."
                                                   : "Success: Check your email.";
  return result;
}

}  // namespace alerts
