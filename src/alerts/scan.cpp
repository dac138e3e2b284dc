/*
 * Turns the registry's active consumers or producers into comma-separated alert rows and hands
 * them to the snapshot code, which decides what to report. IdleScan and VolumeScan share one path:
 * ActiveEntries fetches and parses a list, IdleRow or VolumeRow accepts or drops an entry, and
 * Finish updates the snapshot. A failed fetch returns before the snapshot is touched, so the
 * baseline stays as it was. HeaderLine, kContactMembers and the row builders hold the same column
 * order and have to change together, with the identity as second column.
 */
#include "alerts/scan.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "datediffs/datediffs.h"
#include "algoutils/json.h"
#include "algoutils/logline.h"
#include "algoutils/numtext.h"
#include "zentodb/opendb.h"

namespace alerts {
namespace {

namespace log = algoutils::log;
using algoutils::Error;

// The reply members that differ between the parties. Lookups match a name exactly, letter case
// included, so a changed spelling here reads as a missing member.
struct PartyMembers {
  int list_operation;
  const char* list;      // member of the registry reply
  const char* activity;  // last read or write
  const char* id;        // identity of the row
  const char* kilobytes;
};

const PartyMembers& Members(Party party) {
  static const PartyMembers consumer{32, "Consumers", "LastReadofTopic", "Consumerid", "Bytesread(Kb)"};
  static const PartyMembers producer{321, "Producers", "LastWriteToTopic", "Producerid",
                                     "Byteswritten(Kb)"};
  return party == Party::kConsumer ? consumer : producer;
}

std::string Member(const RegistryEntry& entry, std::string_view key) {
  auto it = entry.find(key);
  return it == entry.end() ? std::string() : it->second;
}

// A registry value as a row field. Commas and line breaks become blanks, so a
// row always has its layout's columns and takes exactly one line.
std::string Clean(std::string value) {
  for (char& c : value) {
    if (c == ',' || c == '\r' || c == '\n') c = ' ';
  }
  return value;
}

std::string Field(const RegistryEntry& entry, std::string_view key) { return Clean(Member(entry, key)); }

// Adds a comma only once the row has text, so the first field must not be empty: "" and "c1" would
// give "c1" and lose a column. VolumeRow puts "Never" there for a missing date.
std::string Join(const std::vector<std::string>& fields) {
  std::string row;
  for (const auto& f : fields) row += (row.empty() ? "" : ",") + f;
  return row;
}

// The date an entry was last active: its last read or write, else its creation.
std::string ActivityDate(Party party, const RegistryEntry& entry) {
  std::string date = Member(entry, Members(party).activity);
  return date.empty() ? Member(entry, "CreatedOn") : date;
}

std::optional<int64_t> ActivityDays(Party party, const RegistryEntry& entry) {
  return datediffs::StoredDayCount(ActivityDate(party, entry));
}

constexpr const char* kContactMembers[] = {"Brokerhost",   "Brokerport",  "Companyname", "Contactemail",
                                           "Contactname", "Description", "Location"};

std::vector<RegistryEntry> EntriesOf(const nlohmann::json& list) {
  std::vector<RegistryEntry> entries;
  if (!list.is_array()) return entries;
  entries.reserve(list.size());
  for (const auto& item : list) {
    if (!item.is_object()) continue;
    RegistryEntry entry;
    for (const auto& [key, value] : item.items()) {
      // A string is taken without its JSON quotes, which dump() would keep; other values become
      // their JSON text, such as 42 or true. A null is left out, so Member reads it as empty.
      if (value.is_string()) {
        entry[key] = value.get<std::string>();
      } else if (!value.is_null()) {
        entry[key] = value.dump();
      }
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

algoutils::Result<AlertRows> Finish(const ScanSnapshot& snapshot, Party party, Layout layout,
                                    const std::vector<std::string>& rows, bool dorealrun) {
  // UpdateSnapshot returns only the rows to report, so the full count is added here: with 5 rows
  // of which 2 are new, a scheduled run returns 2 rows and found is 5.
  auto out = UpdateSnapshot(snapshot, HeaderLine(party, layout), rows, dorealrun);
  if (out.ok()) out->found = rows.size();
  return out;
}

}  // namespace

algoutils::Result<std::vector<RegistryEntry>> ActiveEntries(Party party, const std::string& scan_name) {
  const PartyMembers& m = Members(party);
  auto answer = zentodb::Opendb(zentodb::kStoreFile, "", m.list_operation, "");
  if (!answer.ok()) {
    log::Error(scan_name + " Cannot read the registry - " + answer.error().text);
    return answer.error();
  }
  const auto parsed = algoutils::ParseJson<nlohmann::json>(answer->reply);
  if (!parsed.ok() || !parsed->is_object()) {
    log::Error(scan_name + " Cannot parse json");
    return Error{std::make_error_code(std::errc::bad_message),
                 "the registry's list of active entries is not a JSON object"};
  }
  const nlohmann::json& reply = *parsed;
  // A reply without the list counts as no active entries, not as an error, so the scan goes on
  // with no rows.
  auto list = reply.find(m.list);
  return list == reply.end() ? std::vector<RegistryEntry>() : EntriesOf(*list);
}

const char* HeaderLine(Party party, Layout layout) {
  if (party == Party::kConsumer) {
    return layout == Layout::kIdle
               ? "LastReadofTopic,Consumerid,Topic,Brokerhost,Brokerport,Companyname,Contactemail,"
                 "Contactname,Description,Location,Producerid,MaxDays"
               : "LastReadOfTopic,Consumerid,Topic,MB,Brokerhost,Brokerport,Companyname,Contactemail,"
                 "Contactname,Description,Location";
  }
  return layout == Layout::kIdle
             ? "LastWriteToTopic,Producerid,Topic,Brokerhost,Brokerport,Companyname,Contactemail,"
               "Contactname,Description,Location,MaxDays"
             : "LastWriteToTopic,Producerid,Topic,MB,Brokerhost,Brokerport,Companyname,Contactemail,"
               "Contactname,Description,Location";
}

// The limit itself is not idle enough: with maxdays 30, an entry 30 days back gives no row and one
// 31 days back gives a row ending in 31. The day count uses the whole stored date, while the row
// shows its first ten characters.
std::optional<std::string> IdleRow(Party party, const RegistryEntry& entry, int64_t maxdays) {
  const auto days = ActivityDays(party, entry);
  if (!days || *days <= maxdays) return std::nullopt;
  std::vector<std::string> fields{Clean(ActivityDate(party, entry).substr(0, 10)),
                                  Field(entry, Members(party).id),
                                  Field(entry, "Topic")};
  for (const char* key : kContactMembers) fields.push_back(Field(entry, key));
  if (party == Party::kConsumer) fields.push_back(Field(entry, "Producerid"));
  fields.push_back(std::to_string(*days));
  return Join(fields);
}

std::optional<std::string> VolumeRow(Party party, const RegistryEntry& entry, int64_t mb) {
  const PartyMembers& m = Members(party);
  // A missing or unreadable number counts as 0, so such an entry gets a row only when mb is 0 or
  // less.
  const double megabytes = algoutils::ReadFloat(Member(entry, m.kilobytes)).value_or(0) / 1000;
  // Compares before rounding: 2999 kilobytes are 2.999 megabytes and miss a limit of 3, although
  // two decimals would print 3.00.
  if (megabytes < static_cast<double>(mb)) return std::nullopt;
  char volume[64];
  std::snprintf(volume, sizeof volume, "%.2f", megabytes);
  std::string last = Field(entry, m.activity);
  std::vector<std::string> fields{last.empty() ? "Never" : last, Field(entry, m.id),
                                  Field(entry, "Topic"), volume};
  for (const char* key : kContactMembers) fields.push_back(Field(entry, key));
  return Join(fields);
}

// The first active consumer with exactly this Producerid settles the result. With maxdays 30, one
// last active 29 days ago gives 1 and one at 30 days does not; without consumers the result is 0.
int ProducerHasActiveConsumer(const std::string& producerid, int64_t maxdays,
                              const std::vector<RegistryEntry>& consumers) {
  for (const RegistryEntry& consumer : consumers) {
    if (Member(consumer, "Producerid") != producerid) continue;
    const auto days = ActivityDays(Party::kConsumer, consumer);
    if (!days || *days < maxdays) return 1;
  }
  return 0;
}

algoutils::Result<AlertRows> IdleScan(Party party, const ScanSnapshot& snapshot, int64_t maxdays,
                                      bool dorealrun, bool spare_producers_with_readers) {
  auto entries = ActiveEntries(party, snapshot.scan_name);
  if (!entries.ok()) return entries.error();
  std::vector<RegistryEntry> consumers;
  if (spare_producers_with_readers) {
    // One fetch serves the whole loop. A failure has to end the scan: with an empty list in its
    // place, producers that still have readers would lose their exemption.
    auto listed = ActiveEntries(Party::kConsumer, snapshot.scan_name);
    if (!listed.ok()) return listed.error();
    consumers = std::move(listed).value();
  }
  std::vector<std::string> rows;
  for (const RegistryEntry& entry : *entries) {
    // IdleRow returns nothing both for a recent entry and for one without a usable date, so the
    // undated case is caught here first, where it can be logged.
    if (!ActivityDays(party, entry)) {
      log::Warn(snapshot.scan_name + " " + Member(entry, Members(party).id) +
                " has no date to count its idle days from: \"" + ActivityDate(party, entry) + "\"");
      continue;
    }
    if (spare_producers_with_readers &&
        ProducerHasActiveConsumer(Member(entry, "Producerid"), maxdays, consumers) == 1) {
      continue;
    }
    if (auto row = IdleRow(party, entry, maxdays)) rows.push_back(std::move(*row));
  }
  return Finish(snapshot, party, Layout::kIdle, rows, dorealrun);
}

algoutils::Result<AlertRows> VolumeScan(Party party, const ScanSnapshot& snapshot, int64_t mb,
                                        bool dorealrun) {
  auto entries = ActiveEntries(party, snapshot.scan_name);
  if (!entries.ok()) return entries.error();
  std::vector<std::string> rows;
  for (const RegistryEntry& entry : *entries) {
    if (auto row = VolumeRow(party, entry, mb)) rows.push_back(std::move(*row));
  }
  return Finish(snapshot, party, Layout::kVolume, rows, dorealrun);
}

}  // namespace alerts
