#pragma once
// The composite identifier of a custom-JSON preprocessed message: which
// device, subtopic, paths, attributes, message ids and positions the values
// came from, as "~"-separated fields. Readers pick fields by position and take
// the uid after "~mainuid=", so every text read from a record has its "~"
// written "%7E" (and "%" written "%25") before it goes in: a record cannot
// add a field or forge "~mainuid=".
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "algoutils/qztids.h"
#include "zento/customjson/walk.h"

namespace zento::customjson {

// "%" -> "%25", "~" -> "%7E"; with `list` also "," -> "%2C" and ";" -> "%3B"
// (for texts that sit inside a ","- or ";"-separated list).
std::string EscapeField(std::string_view text, bool list = false);

// Position rows: "DSN,LATITUDE,LONGITUDE" of device rows of the QZT id table.
// Each message id's head gains the position of the row named by its label.
std::string formatLatlongs(const std::vector<std::string>& msgids,
                           const std::vector<std::string>& rows, const std::string& subtopic);

// Position map: label -> "oem,lat,long,location,identifier" (or uid ->
// "lat,long"); record positions: label -> (lat, long) read from the records.
std::string formatLatlongs2(const std::vector<std::string>& msgids,
                            const std::map<std::string, std::string>& position_map,
                            const std::string& subtopic, const RecordPositions& positions);

// uid:P,subtopic:S (V),value:..,identifier:..,datetime:..,K:V,Joinedidentifiers:J
std::string SearchDescription(const algoutils::UidFilter& filter, const SubtopicSpec& spec,
                              const std::string& joined);

// "oem:..~lat:..~long:..~location:..~identifier:..,<custom identifier>".
std::string AttributePart(const algoutils::QztAttributes& attrs, const std::string& customidentifier);

// Whether the device's own latitude and longitude are known.
bool HasOwnPosition(const algoutils::QztAttributes& attrs);

// "~latuid=..,longuid=..,latmerch=..,longmerch=.." for a device with its own
// position; `positions` are the record positions without repeats.
std::string PositionText(double lat, double lon, const std::vector<double>& positions);

struct CompositeParts {
  std::string subtopic;
  std::vector<std::string> identifiers;  // without repeats
  std::string maintopic;
  std::string search;
  std::string attributes;  // "" for a device without attributes
  std::string msgids;      // the message-id part
  std::string uid;
};
std::string CompositeIdentifier(const CompositeParts& parts);

}  // namespace zento::customjson
