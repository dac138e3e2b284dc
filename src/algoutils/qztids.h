#pragma once
// Devices of JSON records of any layout. Item 0 of a JSON criteria string,
// the uid filter, says which records count and at which path a record names
// its device (the uid); the attribute path list names five descriptive texts
// per device; every device gets a QZT id, from the QZT id table or from its
// place in the list. Records may also carry the device messages as JSON
// texts embedded in one field (the payload form).
//
// Uid filter forms:
//   uid=P,filter:K=V          records whose K holds V ("|" separates alternatives)
//   uid=P,filter:K=V,N=Q      payload form: the messages are embedded at Q
//   uid=P,filter:allrecords   every record
// P may list several uid paths separated by "|".
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "algoutils/jsonpath.h"
#include "algoutils/result.h"

namespace algoutils {

struct UidFilter {
  std::string uid_path_text;           // P as written
  std::vector<std::string> uid_paths;  // P split at "|"
  std::string key;                     // K; empty for "allrecords"
  std::string value;                   // V, or "allrecords"
  std::string payload_path;            // Q; empty outside the payload form
};
// The error text is the line to log ("filter cannot be zero length: ...").
Result<UidFilter> ParseUidFilter(std::string_view item);

// The paths of "oem=..,lat=..,long=..,location=a:b,identifier=..,uid=.."; a
// later item of the same name wins, other names are ignored.
struct QztAttrPaths {
  std::string oem, lat, lon;
  std::vector<std::string> location, identifier, uid;
};
QztAttrPaths parseqztattrs(std::string_view list);

// Texts of a device: "," written ";", "n/a" for an empty value; location and
// identifier join the values of their paths with ",", blanks written "_".
struct QztAttributes {
  std::string oem, lat, lon, location, identifier;
};
QztAttributes AttributesOf(const jsonpath::Value& record, const QztAttrPaths& paths);

using QztAttrMap = std::map<std::string, QztAttributes>;
using QztIdMap = std::map<std::string, int64_t>;
// The QZT id table: stores new uids and changed attributes and returns the
// id of every listed uid that has a row.
using QztIdLookup =
    std::function<Result<QztIdMap>(const std::vector<std::string>& uids, const QztAttrMap& attrs)>;

// The records of one stream element whose value at `key` equals one of the
// "|"-separated alternatives of `value` (the path reader's equality rule);
// every record when `value` is "allrecords" in any case or `key` is empty.
std::vector<jsonpath::Value> SelectRecords(const jsonpath::Value& element, std::string_view key,
                                           std::string_view value);

// Where a record of the payload document came from: the record of the
// window that carried it, the "StreamTopic" of that record's stream element,
// and its place among the messages that record carried (from 0).
struct PayloadOrigin {
  jsonpath::Value outer;
  std::string stream_topic;
  size_t part = 0;
  size_t carried = 1;  // how many messages that record carried
};

struct QztIds {
  std::optional<QztIdMap> ids;    // absent when no uid was found or the table failed
  UidFilter filter;
  std::vector<std::string> uids;  // without repeats, in order of first finding
  QztAttrMap attrs;
  std::string payload_document;   // payload form only: the embedded messages as a document
  std::vector<PayloadOrigin> payload_origins;  // one per record of the payload document
  bool has_positions = false;     // some taken record gave a latitude or longitude
};

// `document` is a parsed preprocess data document. `restrict_to` (the
// request's "streamstojoin" items) limits the uids to its items and adds
// them all when its first item is not empty. `usemysql` 1 asks `lookup`;
// otherwise the ids are 1, 2, 3, ... in list order.
QztIds getqztid(const jsonpath::Value& document, std::string_view uid_filter, int64_t usemysql,
                std::string_view attr_paths, const std::vector<std::string>& restrict_to,
                const QztIdLookup& lookup);

}  // namespace algoutils
