#pragma once
// The scans of the alert checks: the registry's active consumers or topics
// turned into alert rows, handed to the check's snapshot. One implementation
// for both parties; the party chooses the registry list, the members read and
// the row layout.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "alerts/rules.h"
#include "alerts/snapshot.h"
#include "algoutils/result.h"

namespace alerts {

// One entry of a registry list, every member as text (a number as its
// decimal text, a missing member empty).
using RegistryEntry = std::map<std::string, std::string, std::less<>>;

// The active consumers (registry operation 32, list "Consumers") or active
// topics (operation 321, list "Producers"). A reply that is not a JSON
// object is an error, logged as "<scan_name> Cannot parse json".
algoutils::Result<std::vector<RegistryEntry>> ActiveEntries(Party party, const std::string& scan_name);

enum class Layout { kIdle, kVolume };

// The header line of a layout, as the first line of its snapshot files.
const char* HeaderLine(Party party, Layout layout);

// The idle row of an entry when its activity date ("LastReadofTopic" or
// "LastWriteToTopic", else "CreatedOn") lies more than `maxdays` days back;
// its last field is that day count. None otherwise, and for an entry whose
// date has no day count.
std::optional<std::string> IdleRow(Party party, const RegistryEntry& entry, int64_t maxdays);

// The volume row of an entry whose kilobytes read or written, as megabytes
// (1000 kilobytes each), reach `mb`.
std::optional<std::string> VolumeRow(Party party, const RegistryEntry& entry, int64_t mb);

// 1 when a consumer of the producer id read fewer than `maxdays` days ago
// (or has a date without a day count, which is not known to be idle), else 0.
int ProducerHasActiveConsumer(const std::string& producerid, int64_t maxdays,
                              const std::vector<RegistryEntry>& consumers);

// The idle scan: rows for the entries idle more than `maxdays` days. With
// `spare_producers_with_readers`, a producer that ProducerHasActiveConsumer
// gives no row.
algoutils::Result<AlertRows> IdleScan(Party party, const ScanSnapshot& snapshot, int64_t maxdays,
                                      bool dorealrun, bool spare_producers_with_readers = false);

// The volume scan: rows for the entries at `mb` megabytes or more.
algoutils::Result<AlertRows> VolumeScan(Party party, const ScanSnapshot& snapshot, int64_t mb,
                                        bool dorealrun);

}  // namespace alerts
