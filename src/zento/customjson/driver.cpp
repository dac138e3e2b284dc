/*
 * Turns one batch of JSON records into Kafka messages, by statistics or by a custom condition. The
 * entry point at the end parses the batch, finds the devices, their ids and the subtopics, and
 * picks the mode by whether the condition text contains "custom:". Statistics mode walks each
 * device's records into pieces, gives each piece a composite identifier, runs every keyword over
 * every piece and then sends the messages. Condition mode tests the records of each device and
 * reports a match under a key checked against the history of earlier runs. Both modes fan out over
 * threads, so shared state is per-index slots, atomics or behind a mutex.
 */
#include "zento/customjson/driver.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "algoutils/cleandata.h"
#include "algoutils/clock.h"
#include "algoutils/excerpt.h"
#include "algoutils/fanout.h"
#include "algoutils/jsonarray.h"
#include "algoutils/jsoncriteria.h"
#include "algoutils/logline.h"
#include "algoutils/logstream.h"
#include "algoutils/numtext.h"
#include "algoutils/recordtime.h"
#include "algoutils/subtopics.h"
#include "algoutils/textsplit.h"
#include "algoutils/timeorder.h"
#include "gentoken/gentoken.h"
#include "preprocesskernels/kernel.h"
#include "zento/customjson/condition.h"
#include "zento/customjson/identifier.h"
#include "zento/customjson/message.h"
#include "zento/customjson/walk.h"

namespace zento::customjson {
namespace {

namespace au = algoutils;
namespace log = algoutils::log;
namespace jsonpath = algoutils::jsonpath;
using jsonpath::Value;

// Returned both for a payload document that does not parse and for subtopics that cannot be found,
// so the text alone does not tell the two apart.
constexpr const char* kCriteriaError = "ERROR:Cannot parse json or filter criteria. Check if its a valid JSON.";

// The code separates the two kinds of error: invalid_argument here for a request or data that
// cannot be used, io_error in Failed for trouble with the id table, the history or the broker.
au::Error Refused(std::string text) { return au::Error{std::make_error_code(std::errc::invalid_argument), std::move(text)}; }
au::Error Failed(std::string text) { return au::Error{std::make_error_code(std::errc::io_error), std::move(text)}; }

// A clock supplied in the services wins over the system clock, so a caller can fix the time a run
// sees.
std::chrono::system_clock::time_point Now(const DriverServices& s) {
  return s.now ? s.now() : au::SystemClock().now();
}

// Decimal nanoseconds since the epoch: one second after it gives "1000000000".
std::string NanosText(std::chrono::system_clock::time_point t) {
  return std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

// The path reader's equality of a query: a text the same characters, a
// number equal to the text read as a number.
bool Equals(const Value& v, const std::string& text) {
  // Numbers are compared as doubles, so a record's 21 equals the text "21.0", while a record's
  // string "21" does not. A text that does not read as a number equals no number, and values that
  // are neither number nor string equal nothing.
  if (v.kind() == jsonpath::Kind::kNumber) {
    const auto n = au::ReadFloat(text);
    return n && v.Number() == *n;
  }
  return v.kind() == jsonpath::Kind::kString && v.Text() == text;
}

// One stream element's records, with the topic and place they came from.
struct Element {
  std::string stream_topic;
  // The indexes in devices and the entries of origins refer to positions in this list, so it must
  // not be reordered or cut once they are set.
  std::vector<Value> records;
  // Payload form: where each record was carried (same length as records).
  const std::vector<au::PayloadOrigin>* origins = nullptr;
  // Per uid path: the indexes of the records of each uid, in record order.
  std::map<std::string, std::unordered_map<std::string, std::vector<size_t>>> devices;
};

// `origins`: where the records of the payload form were carried, else null.
std::vector<Element> ElementsOf(const jsonpath::Document& doc, const std::vector<std::string>& uid_paths,
                                const std::vector<au::PayloadOrigin>* origins) {
  std::vector<Element> out;
  for (const auto& e : doc.Get("Preprocessdata").Elements()) {
    Element element{e.Get("StreamTopicDetails.StreamTopic").Text(), e.Get("StreamTopicDetails.TopicReads").Elements(),
                    origins, {}};
    // One walk per uid path instead of one per device; records read side by side.
    std::vector<std::optional<std::string>> uids(element.records.size());
    // The slots in uids are reused from path to path. Each pass overwrites every slot, with
    // nullopt where there is no uid, so nothing of the previous path is left behind.
    for (const auto& path : uid_paths) {
      au::ParallelFor(element.records.size(), au::DefaultFanoutWorkers(), [&](size_t i) {
        // Only strings and numbers name a device; a record with a missing, null, boolean or object
        // value at this path belongs to no device here.
        const Value v = element.records[i].Get(path);
        const bool named = v.kind() == jsonpath::Kind::kString || v.kind() == jsonpath::Kind::kNumber;
        uids[i] = named ? std::optional<std::string>(v.Text()) : std::nullopt;
      });
      auto& by_uid = element.devices[path];
      // Filled by one thread after the parallel reads, because the map is shared, and in ascending
      // order: uids a, b, a give a the indexes 0 and 2 and b the index 1.
      for (size_t i = 0; i < uids.size(); ++i) {
        if (uids[i]) by_uid[*uids[i]].push_back(i);
      }
    }
    out.push_back(std::move(element));
  }
  return out;
}

std::vector<Element> ElementsOf(const jsonpath::Document& doc, const au::QztIds& qzt) {
  // The elements keep a pointer into qzt.payload_origins, so qzt must outlive them and stay
  // unchanged.
  return ElementsOf(doc, qzt.filter.uid_paths, qzt.payload_document.empty() ? nullptr : &qzt.payload_origins);
}

// The indexes of the records whose value at `path` is the uid.
const std::vector<size_t>& DeviceRecords(const Element& e, const std::string& path, const std::string& uid) {
  // Callers hold the result by reference, so the answer for an unknown path or uid has to be a
  // list that outlives the call.
  static const std::vector<size_t> kNone;
  const auto by_path = e.devices.find(path);
  if (by_path == e.devices.end()) return kNone;
  const auto it = by_path->second.find(uid);
  return it == by_path->second.end() ? kNone : it->second;
}

// Logs the outcome of one send; true when the broker took the message.
bool Sent(const au::SendOutcome& sent, const std::string& topic, const std::string& what) {
  if (!sent.ok()) {
    // A failed outcome without an error of its own is put down to a missing producer, which is how
    // a run without a send function is logged.
    const std::string error = sent.error ? sent.error->text : "no producer";
    au::ReportError("parsecustomjson Cannot write to Kafka Topic=" + topic + ".  Error=" + error);
    return false;
  }
  log::Info("parsecustomjson Success writing preprocess to maintopic=" + topic + ", preprocess topic name is=" + what +
            " to Kafka partition=" + sent.partition + " offset=" + sent.offset);
  return true;
}

bool Send(const DriverServices& s, const std::string& topic, const std::string& key, const std::string& value,
          const std::string& what) {
  return Sent(s.send ? s.send(topic, key, value) : au::SendOutcome{}, topic, what);
}

// The text gives only the number of failures; messages that did go out before or beside them are
// not taken back.
au::Error SendError(size_t failed, const std::string& topic) {
  return Failed("ERROR:Cannot write " + std::to_string(failed) + " message(s) to Kafka Topic=" + topic);
}

// ---- statistics mode ----

// Position sources of a run with the QZT id table.
struct Positions {
  int source = 0;  // 0 none, 1 map from the table, 2 map from the records' own attributes
  // What rows_by_dsn returned; MsgidPart uses it for sources 0 and 1.
  std::vector<std::string> rows;
  // Keyed by uid for source 1, and by the key AttributesByRecordUid builds for source 2.
  std::map<std::string, std::string> map;
};

// Attribute texts are joined with commas, so a comma inside one would shift the fields after it:
// "Hall 2, north" becomes "Hall 2: north".
std::string Colons(std::string text) {
  std::replace(text.begin(), text.end(), ',', ':');
  return text;
}

// The attributes of the selected records of the last element, under the
// values of the attribute list's "uid" paths (blanks written "_", the path
// itself for an empty value).
std::map<std::string, std::string> AttributesByRecordUid(const Element& last, const au::QztAttrPaths& paths) {
  std::map<std::string, std::string> out;
  for (const auto& record : last.records) {
    std::string key;
    for (const auto& path : paths.uid) {
      std::string v = record.Get(path).Text();
      std::replace(v.begin(), v.end(), ' ', '_');
      // The values of several paths are joined without a separator: with paths a and b, the value
      // "pump 1" at a and nothing at b give the key "pump_1b".
      key += v.empty() ? path : v;
    }
    const au::QztAttributes a = au::AttributesOf(record, paths);
    // Always five comma-separated fields. When two records share a key, the later one replaces the
    // earlier.
    out[key] = a.oem + "," + a.lat + "," + a.lon + "," + Colons(a.location) + "," + Colons(a.identifier);
  }
  return out;
}

// Chooses where message ids get their positions. Rows are looked up first by the message id values
// of matching records; then the records' own attributes are used if the id table gave no
// positions, or else the lookup by uid if at most two rows came back. With three rows and
// positions in the table, source stays 0 and the rows alone serve.
Positions FindPositions(const DriverRequest& r, const DriverServices& s, const std::vector<Element>& elements,
                        const std::vector<SubtopicSpec>& specs, const au::QztIds& qzt) {
  Positions p;
  std::vector<std::string> values;
  std::unordered_set<std::string> seen;
  for (const auto& e : elements) {
    for (const auto& spec : specs) {
      for (const auto& record : e.records) {
        if (!Equals(record.Get(spec.subtopic_path), spec.subtopic_value)) continue;
        std::string v = record.Get(spec.msgid_paths).Text();
        // Each value is asked for once, in the order first seen, even when several subtopics or
        // elements lead to it.
        if (!v.empty() && seen.insert(v).second) values.push_back(std::move(v));
      }
    }
  }
  log::Info("getlatlongsfrommysql");
  if (!values.empty() && s.rows_by_dsn) p.rows = s.rows_by_dsn(values);
  // The test for elements also guards the call to elements.back() below, which must not run on an
  // empty list.
  const bool own_attributes = !qzt.has_positions && !elements.empty();
  if (p.rows.size() <= 2 && !own_attributes) {
    log::Info("getlatlongsfrommysqluid");
    if (s.positions_by_uid) {
      // A lookup that gives nothing leaves source at 0, so no latlong part is added later.
      if (auto m = s.positions_by_uid(qzt.uids)) {
        p.source = 1;
        p.map = std::move(*m);
      }
    }
  } else if (own_attributes) {
    p.source = 2;
    p.map = AttributesByRecordUid(elements.back(), au::parseqztattrs(r.pathtoqztattrs));
  }
  return p;
}

std::vector<std::string> Unique(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& t : texts) {
    if (seen.insert(t).second) out.push_back(t);
  }
  return out;
}

// Builds the message id part of the composite identifier. The device's own position comes before
// any looked-up source; in that case pair is set and user_positions loses its repeats, and both go
// on to the statistics kernel. In the other cases the two are left as they came in.
std::string MsgidPart(const DeviceLists& lists, const std::optional<au::QztAttributes>& attrs,
                      const Positions& positions, const std::string& subtopic, const std::string& uid,
                      const RecordPositions& record_positions, std::vector<double>& pair,
                      std::vector<double>& user_positions) {
  if (attrs && HasOwnPosition(*attrs)) {
    // A latitude or longitude that does not read as a number counts as 0.
    pair = {au::ReadFloat(attrs->lat).value_or(0), au::ReadFloat(attrs->lon).value_or(0)};
    std::vector<double> unique;
    for (double v : user_positions) {
      if (std::find(unique.begin(), unique.end(), v) == unique.end()) unique.push_back(v);
    }
    user_positions = unique;
    std::string joined;
    for (const auto& m : lists.msgids) joined += (joined.empty() ? "" : ",") + m;
    return joined + PositionText(pair[0], pair[1], user_positions);
  }
  switch (positions.source) {
    case 1: {
      const auto it = positions.map.find(uid);
      // A uid without an entry still gets the "~latlong=" label, with nothing after it.
      return formatLatlongs(lists.msgids, positions.rows, subtopic) + "~latlong=" +
             (it == positions.map.end() ? "" : it->second);
    }
    case 2:
      return formatLatlongs2(lists.msgids, positions.map, subtopic, record_positions) + "~latlong=";
    default:
      return formatLatlongs(lists.msgids, positions.rows, subtopic);
  }
}

// The streamname only appears in the log; every message of statistics mode goes to the main topic.
struct Outgoing {
  std::string key, value, streamname;
};

// One device's records of one subtopic, walked, and what its messages are
// made of.
struct Piece {
  // uid and spec point into the run's uid and spec lists, which must therefore outlive the pieces
  // and not be resized while pieces exist.
  const std::string* uid = nullptr;
  const SubtopicSpec* spec = nullptr;
  int64_t qztid = 0;
  std::optional<au::QztAttributes> attrs;
  std::string joined;
  DeviceLists lists;
  RecordPositions positions;  // what these records gave
  bool enough = true;  // too few values or times make no message
  std::string composite;
  // Filled by Compose, which must run before KeywordMessages reads them together with composite.
  std::vector<double> pair, user_positions;
};

// The pieces of one device in the order the run walks them (those with too
// little data too: their positions count). The attributes of a restricted
// run carry over from one subtopic to the next.
std::vector<Piece> DevicePieces(const DriverRequest& r, const std::string& uid, const std::vector<Element>& elements,
                                const std::vector<SubtopicSpec>& specs, const au::QztIds& qzt,
                                std::chrono::system_clock::time_point now) {
  // A join list whose first entry is an empty text counts as no restriction.
  const bool restricted = !r.streamstojoin.empty() && !r.streamstojoin.front().empty();
  std::vector<Piece> out;
  int64_t qztid = 0;
  // A uid missing from the id table keeps the id 0. qzt.ids must be set here; the entry point
  // returns before either mode is reached when it is not.
  if (auto it = qzt.ids->find(uid); it != qzt.ids->end()) qztid = it->second;
  std::optional<au::QztAttributes> attrs;
  if (auto it = qzt.attrs.find(uid); it != qzt.attrs.end()) attrs = it->second;
  for (const auto& e : elements) {
    for (const auto& path : qzt.filter.uid_paths) {
      const std::vector<size_t>& device = DeviceRecords(e, path, uid);
      if (device.empty()) continue;
      std::vector<Value> device_records;
      device_records.reserve(device.size());
      for (size_t i : device) device_records.push_back(e.records[i]);
      // Taken over all records of the device at this path, not just those of one subtopic, so
      // every piece made below shares the same text.
      const std::string joined = au::getjoinedidentifiers(device_records, r.joincriteria);
      // What the records hold at each subtopic path, read once for all the
      // subtopics read there.
      std::map<std::string_view, std::vector<Value>> at_path;
      for (const auto& spec : specs) {
        std::vector<const Value*> records;
        // When the subtopic is read from the same place as the value, every record of the device
        // belongs to it and subtopic_value is not compared.
        if (spec.subtopic_path == spec.value_path) {
          for (const auto& record : device_records) records.push_back(&record);
        } else {
          // The keys are views of the paths held in specs, which outlives this map. A second
          // subtopic at the same path finds the entry already there and does not read the records
          // again.
          auto [found, added] = at_path.try_emplace(spec.subtopic_path);
          if (added) {
            found->second.reserve(device_records.size());
            for (const auto& record : device_records) found->second.push_back(record.Get(spec.subtopic_path));
          }
          for (size_t k = 0; k < device_records.size(); ++k) {
            if (Equals(found->second[k], spec.subtopic_value)) records.push_back(&device_records[k]);
          }
        }
        // In a restricted run the subtopic value is itself looked up as a uid. A hit replaces both
        // attributes and id; a miss leaves those of the subtopic before it in force.
        if (restricted) {
          if (auto it = qzt.attrs.find(spec.subtopic_value); it != qzt.attrs.end()) {
            attrs = it->second;
            auto id = qzt.ids->find(spec.subtopic_value);
            qztid = id != qzt.ids->end() ? id->second : 0;
          }
        }
        // Stands after the attribute switch, so a subtopic without records here still hands its
        // attributes on to the subtopics that follow. Moving it up would change their messages.
        if (records.empty()) continue;
        // The records in the order of their date-times: a window comes
        // partition by partition, and the statistics of order (trend, spikes,
        // time gaps, the latest time) need the order they were written in.
        au::SortByTime(records,
                       [&](const Value* record) { return au::RecordNanos(record->Get(spec.datetime_path)); });
        Piece piece;
        for (const Value* record : records) WalkRecord(*record, spec, piece.lists, piece.positions, now);
        const DeviceLists& lists = piece.lists;
        // Needs at least two times and at least two entries in one of the value lists. One number,
        // five texts and three times are enough; one number, one text and nine times are not.
        if ((lists.value_texts.size() <= 1 && lists.values.size() <= 1) || lists.times.size() <= 1) {
          log::Verbose("parsecustomjson Not enough data to process.  You need atleast 2 data points to process in many cases.");
          piece.enough = false;
        }
        piece.uid = &uid;
        piece.spec = &spec;
        piece.qztid = qztid;
        piece.attrs = attrs;
        piece.joined = joined;
        out.push_back(std::move(piece));
      }
    }
  }
  return out;
}

// The composite identifier of a piece; `record_positions` are those of the
// records walked up to this piece.
void Compose(const DriverRequest& r, const au::QztIds& qzt, const Positions& positions,
             const RecordPositions& record_positions, Piece& piece) {
  const std::string subtopic = piece.spec->Subtopic();
  // Starts from a fresh copy, because MsgidPart may drop repeats from it while the piece's lists
  // keep theirs.
  piece.user_positions = piece.lists.positions;
  const std::string msgids = MsgidPart(piece.lists, piece.attrs, positions, subtopic, *piece.uid, record_positions,
                                       piece.pair, piece.user_positions);
  CompositeParts parts;
  parts.subtopic = subtopic;
  parts.identifiers = Unique(piece.lists.identifiers);
  parts.maintopic = r.maintopic;
  parts.search = SearchDescription(qzt.filter, *piece.spec, piece.joined);
  // A device without attributes gives an empty part.
  parts.attributes = piece.attrs ? AttributePart(*piece.attrs, r.customidentifier) : "";
  parts.msgids = msgids;
  parts.uid = *piece.uid;
  piece.composite = CompositeIdentifier(parts);
}

// A message cleaned of what is not printable. Its texts were cleaned as it
// was built; a backslash left in it escapes a quote and stays.
std::string CleanMessage(const std::string& message) {
  return message.find('\\') == std::string::npos ? au::cleanData(message) : au::CleanJsonText(message);
}

// The messages of one keyword of one device and subtopic.
std::vector<Outgoing> KeywordMessages(const DriverRequest& r, const std::string& keyword, const Piece& piece) {
  preprocesskernels::KernelCall call;
  call.stream = piece.spec->Subtopic();
  // Lower case, so "AVG" and "avg" ask the kernel for the same thing.
  call.keyword = au::ToLower(keyword);
  call.maintopic = r.maintopic;
  call.producerid = "customjson";
  call.topicid = piece.qztid;
  call.condition = r.condition;
  call.rawdataoutput = r.rawdataoutput;
  // Each task works on copies: statistics sort their lists in place.
  const DeviceLists& lists = piece.lists;
  preprocesskernels::CustomJsonWindow in;
  in.window = preprocesskernels::WindowFromLists(lists.values, lists.value_texts, lists.times,
                                                 lists.time_texts, piece.composite);
  in.msgids = lists.msgids;
  in.latlonguid = piece.pair;
  in.latlonguser = piece.user_positions;
  const preprocesskernels::KernelOutput out = preprocesskernels::dopreprocessingcustomjson(call, in);
  std::vector<Outgoing> outgoing;
  // Raw messages come before the main one in the result, and both kinds are cleaned the same way.
  for (const auto& raw : out.raw) outgoing.push_back({raw.key, CleanMessage(raw.value), raw.streamname});
  if (!out.message.empty()) {
    outgoing.push_back({out.key, CleanMessage(out.message), out.streamname});
  } else if (out.raw.empty()) {
    // Warned about only when the kernel gave neither a raw nor a main message. The empty result
    // then counts as neither sent nor failed.
    log::Warn("parsecustomjson Main JSON is empty or RAW processtype specified");
  }
  return outgoing;
}

// `found`: the elements when they were found already.
au::Result<DriverReport> Statistics(const DriverRequest& r, const DriverServices& s, const jsonpath::Document& doc,
                                    const au::QztIds& qzt, const std::vector<std::string>& spec_texts,
                                    std::optional<std::vector<Element>> found) {
  DriverReport report;
  // The elements are passed in only when the entry point found them from the same document. In the
  // payload form they are built here, with their origins.
  const std::vector<Element> elements = found ? std::move(*found) : ElementsOf(doc, qzt);
  std::vector<SubtopicSpec> specs;
  for (const auto& text : spec_texts) {
    // A text that does not parse as a spec is dropped without an error. The list must be complete
    // before the pieces are made, since they point into it.
    if (auto spec = ParseSpec(text)) specs.push_back(std::move(*spec));
  }
  const Positions positions = r.usemysql == 1 ? FindPositions(r, s, elements, specs, qzt) : Positions{};
  const std::vector<std::string> keywords = au::SplitToStrings(r.preprocesslogic, ',');
  // Read once, so all records of the run are walked against the same moment.
  const auto now = Now(s);

  // Devices are walked side by side; their pieces keep the order of the uids.
  std::vector<std::vector<Piece>> by_device(qzt.uids.size());
  au::ParallelFor(qzt.uids.size(), au::DefaultFanoutWorkers(),
                  [&](size_t i) { by_device[i] = DevicePieces(r, qzt.uids[i], elements, specs, qzt, now); });
  std::vector<Piece> pieces;
  RecordPositions record_positions;
  // With source 2 this loop must stay sequential, because what a piece sees depends on those
  // before it. If piece A gives position p and piece B gives q, A is composed with p alone and B
  // with p and q; for a shared key the later pair wins.
  for (auto& device : by_device) {
    for (auto& piece : device) {
      // Message ids find positions walked by this or an earlier piece.
      if (positions.source == 2) {
        for (auto& [key, pair] : piece.positions) record_positions[key] = pair;
        // Must come before the move on the next step, which empties the piece. Pieces with too
        // little data have added their positions above but are not composed or kept.
        if (piece.enough) Compose(r, qzt, positions, record_positions, piece);
      }
      if (piece.enough) pieces.push_back(std::move(piece));
    }
  }
  by_device.clear();
  // The other sources never read record positions, so the pieces do not depend on each other and
  // an empty map will do.
  if (positions.source != 2) {
    const RecordPositions none;
    au::ParallelFor(pieces.size(), au::DefaultFanoutWorkers(),
                    [&](size_t i) { Compose(r, qzt, positions, none, pieces[i]); });
  }
  // One slot for each pair of piece and keyword, with the keywords running fastest: with 2 pieces
  // and 3 keywords, slot 4 is piece 1 (4 / 3) and keyword 1 (4 % 3). With no keywords there are no
  // slots, so the division by zero is not reached.
  std::vector<std::vector<Outgoing>> made(pieces.size() * keywords.size());
  au::ParallelFor(made.size(), au::DefaultFanoutWorkers(), [&](size_t i) {
    made[i] = KeywordMessages(r, keywords[i % keywords.size()], pieces[i / keywords.size()]);
  });
  std::vector<Outgoing> outgoing;
  for (auto& messages : made) {
    // Joined in slot order, so the list is the same however the tasks were scheduled.
    for (auto& o : messages) outgoing.push_back(std::move(o));
  }

  // Sent side by side, so the broker's answers overlap.
  std::atomic<size_t> failed{0}, sent{0};
  if (s.send_all) {
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(outgoing.size());
    for (const auto& o : outgoing) keyed.emplace_back(o.key, o.value);
    // Outcomes are matched to messages by position, so send_all has to answer in the order of
    // keyed.
    const std::vector<au::SendOutcome> outcomes = s.send_all(r.maintopic, keyed);
    for (size_t i = 0; i < outgoing.size(); ++i) {
      // Stands in for a message that got no answer because fewer outcomes than messages came back.
      const au::SendOutcome none;
      (Sent(i < outcomes.size() ? outcomes[i] : none, r.maintopic, outgoing[i].streamname) ? sent : failed)++;
    }
  } else {
    // Without a batch function, send is called from several threads at once and must allow that.
    au::ParallelFor(outgoing.size(), au::DefaultFanoutWorkers(), [&](size_t i) {
      const Outgoing& o = outgoing[i];
      (Send(s, r.maintopic, o.key, o.value, o.streamname) ? sent : failed)++;
    });
  }
  report.sent = sent.load();
  // A single failure turns the whole result into an error, and the count of messages sent is not
  // passed on.
  if (failed.load() > 0) return SendError(failed.load(), r.maintopic);
  return report;
}

// ---- condition mode ----

class ConditionRun {
 public:
  // Report is called from many tasks at once: handled_ never changes after construction, claimed_
  // is guarded by the mutex and the counters are atomic. The request and services are held by
  // reference and must outlive the run.
  ConditionRun(const DriverRequest& r, const DriverServices& s, std::vector<std::string> handled)
      : r_(r), s_(s), handled_(handled.begin(), handled.end()) {}

  // Reports the record once: not when handled in an earlier run or already
  // in this one; the key is remembered only after its message was sent.
  void Report(const std::string& key, const std::string& record, std::optional<std::vector<std::string>> records,
              double computed, const std::string& condition) {
    if (handled_.count(key) != 0) {
      log::Info("Duplicate found will not process: " + au::Excerpt(key));
      // Counts only records known from earlier runs; one met twice in this run is dropped below
      // without being counted.
      ++duplicates_;
      return;
    }
    {
      // The lock covers just the claim, not the send, so a slow broker does not hold up other
      // tasks.
      std::lock_guard<std::mutex> lock(mutex_);
      // Claimed before sending, so two tasks with the same key cannot both send. The claim stays
      // after a failed send: this run does not try again, but the key is not stored, so a later
      // run can.
      if (!claimed_.insert(key).second) return;
    }
    ConditionMessage m;
    m.topic = r_.maintopic;
    m.sourcetopic = r_.rawtopic;
    m.cluster = s_.cluster;
    // One reading serves both the message and the history entry, so their times agree.
    const auto now = Now(s_);
    m.checked_at = NanosText(now);
    m.condition = condition;
    // A new random key for each message; it is separate from the key that detects duplicates.
    m.kafkakey = gentoken::GenerateRandomStringConsumer(30);
    m.records = std::move(records);
    m.record = record;
    m.computed = computed;
    log::Info("sendparsecustomjson2");
    if (!Send(s_, r_.maintopic, m.kafkakey, BuildConditionMessage(m, now), r_.maintopic)) {
      ++failed_;
      return;
    }
    ++sent_;
    if (s_.history.store) s_.history.store(key, m.checked_at);
  }

  // The counts are final only after the parallel loop has returned, which is when Conditions reads
  // them.
  size_t sent() const { return sent_; }
  size_t failed() const { return failed_; }
  size_t duplicates() const { return duplicates_; }

 private:
  const DriverRequest& r_;
  const DriverServices& s_;
  const std::unordered_set<std::string> handled_;
  std::mutex mutex_;
  std::unordered_set<std::string> claimed_;
  std::atomic<size_t> sent_{0}, failed_{0}, duplicates_{0};
};

std::string KeyOf(const Element& e, size_t index) {
  // Keys are compared with those stored by earlier runs, so a change in how they are made would
  // cause records already handled to be reported again.
  if (e.origins == nullptr || index >= e.origins->size()) return RecordKey(e.stream_topic, e.records[index]);
  const au::PayloadOrigin& o = (*e.origins)[index];
  // The part tells apart the messages one record carried.
  return o.carried > 1 ? RecordKey(o.stream_topic, o.outer, o.part) : RecordKey(o.stream_topic, o.outer);
}

au::Result<DriverReport> Conditions(const DriverRequest& r, const DriverServices& s, const jsonpath::Document& doc,
                                    const au::QztIds& qzt, std::optional<std::vector<Element>> found) {
  auto condition = ParseCustomCondition(r.condition);
  if (!condition.ok()) {
    if (log::InfoEnabled()) au::ReportError(condition.error().text);
    return Refused("ERROR:" + condition.error().text);
  }
  std::vector<std::string> handled;
  if (s.history.read) {
    log::Info("getoffsetpartitionforduplicates");
    auto keys = s.history.read();
    // Stops before anything is sent: without the history, records handled earlier would be
    // reported a second time.
    if (!keys.ok()) {
      au::ReportError("parsecustomjson Problem Opening MySQL DB: " + keys.error().text + " - Aborting.");
      return Failed("ERROR:Cannot read the duplicate history in the QZT id table: " + keys.error().text);
    }
    handled = std::move(*keys);
  }
  const std::vector<Element> elements = found ? std::move(*found) : ElementsOf(doc, qzt);
  // The pointers refer to qzt and elements, which stay unchanged until the loop is done.
  struct Job {
    const std::string* uid;
    const Element* element;
    const std::string* path;
  };
  std::vector<Job> jobs;
  for (const auto& uid : qzt.uids) {
    for (const auto& e : elements) {
      // One job for each uid, element and path: 2 uids, 1 element and 2 paths make 4 jobs. A
      // record carrying a uid at both paths can come up twice, and Report lets only the first
      // through.
      for (const auto& path : qzt.filter.uid_paths) jobs.push_back({&uid, &e, &path});
    }
  }
  ConditionRun run(r, s, std::move(handled));
  const CustomCondition& c = *condition;
  au::ParallelFor(jobs.size(), au::DefaultFanoutWorkers(), [&](size_t j) {
    const Job& job = jobs[j];
    log::Info("UID=" + au::Excerpt(*job.uid) + ", KEY=" + au::Excerpt(*job.path) + ", Condition=" + au::Excerpt(r.condition));
    const std::vector<size_t>& device = DeviceRecords(*job.element, *job.path, *job.uid);
    if (device.empty()) return;
    const Element& e = *job.element;
    // The window judged here is one device's records at one path of one element, so a device
    // spread over two elements is judged separately in each.
    if (c.aggregate) {
      std::vector<Value> records;
      std::vector<std::string> texts;
      for (size_t i : device) {
        records.push_back(e.records[i]);
        texts.push_back(e.records[i].Raw());
      }
      const AggregateOutcome outcome = EvaluateAggregate(c, records);
      if (!outcome.met) return;
      // Copied first, because texts is moved from in the same call and the order in which
      // arguments are evaluated is not fixed.
      const std::string first = texts.front();
      // The whole window goes under the key of its first record, so a later window that begins
      // with the same record counts as a duplicate.
      run.Report(KeyOf(e, device.front()), first, std::move(texts), outcome.value, c.list);
      return;
    }
    for (size_t i : device) {
      const RecordMatch match = MatchRecord(c, e.records[i]);
      // Every matching record is a message of its own, without the list of window records that the
      // aggregate form sends.
      if (match.matched) run.Report(KeyOf(e, i), e.records[i].Raw(), std::nullopt, match.computed, c.list);
    }
  });

  if (!s.numwindows.empty() && s.history.prune) {
    // A window count that does not read as a number becomes 0, and prune is then called with 0.
    const int64_t windows = au::ReadInt(s.numwindows).value_or(0);
    // The size handed over is windows times partitions times rows: 3 windows, 4 partitions and 100
    // rows give 1200. A partition count of 0 or less counts as 1. This runs before the failure
    // check, so it happens even when some sends failed.
    s.history.prune(windows * (r.numpartitions > 0 ? r.numpartitions : 1) * s.maxrows);
  }
  if (run.failed() > 0) return SendError(run.failed(), r.maintopic);
  return DriverReport{run.sent(), run.duplicates()};
}

}  // namespace

au::Result<DriverReport> parsecustomjson(const DriverRequest& r, const DriverServices& s) {
  log::Verbose("parsecustomjson");
  // An already parsed window is used when the request has one; otherwise the document text is
  // parsed here.
  auto doc = r.window ? au::Result<jsonpath::Document>(*r.window) : jsonpath::Document::Parse(r.document);
  if (!doc.ok() || !doc->Root().IsObject()) {
    au::ReportError("parsecustomjson Cannot parse JSON=");
    return Refused("ERROR:Cannot parse json. Check if its a valid JSON.");
  }
  const std::vector<std::string> items = au::JsonCriteriaItems(au::TrimBlanks(r.jsoncriteria));
  const auto filter = au::ParseUidFilter(items.front());
  if (!filter.ok()) {
    if (log::InfoEnabled()) log::Error("getqztid " + filter.error().text);
    return Refused("ERROR:" + filter.error().text);
  }
  std::optional<au::Error> table_error;
  // Wraps the table lookup to keep its error, which is checked once the devices have been searched
  // for. A missing lookup function counts as a table error too.
  au::QztIdLookup lookup = [&](const std::vector<std::string>& uids, const au::QztAttrMap& attrs) {
    auto ids = s.lookup ? s.lookup(uids, attrs) : au::Result<au::QztIdMap>(Failed("no QZT id table"));
    if (!ids.ok()) table_error = ids.error();
    return ids;
  };
  au::QztIds qzt;
  // Unset means the subtopics could not be found, which is refused below; an empty list is a
  // different case.
  std::optional<std::vector<std::string>> specs;
  std::optional<std::vector<Element>> elements;
  auto find_devices = [&] {
    qzt = au::getqztid(doc->Root(), items.front(), r.usemysql, r.pathtoqztattrs, r.streamstojoin, lookup);
  };
  // `payload`: the filter selected the records that carry the payloads, not the payloads.
  auto find_subtopics = [&](bool payload) {
    // Once the payloads replace the document, the filter no longer applies to its records, so an
    // empty key with "allrecords" is passed in its place.
    specs = au::parsesubtopics(doc->Root(), items, payload ? "" : filter->key, payload ? "allrecords" : filter->value,
                               r.streamstojoin, r.maintopic, r.mainsourcetopic);
  };
  if (filter->payload_path.empty()) {
    // The devices, the subtopics and each device's records are found side
    // by side: none of them reads what another finds.
    au::ParallelFor(3, 3, [&](size_t i) {
      // Each task writes variables the other two do not touch (qzt and table_error, specs,
      // elements), so no lock is needed. All three read doc, which must not be replaced meanwhile.
      if (i == 0) find_devices();
      if (i == 1) find_subtopics(false);
      if (i == 2) elements = ElementsOf(*doc, filter->uid_paths, nullptr);
    });
  } else {
    // The steps depend on each other here: the device search yields the payload document, and the
    // subtopics must be read from that one.
    find_devices();
    const bool payload = !qzt.payload_document.empty();
    if (payload) {
      auto parsed = jsonpath::Document::Parse(qzt.payload_document);
      if (!parsed.ok()) return Refused(kCriteriaError);
      // find_subtopics refers to doc itself and so reads the replacement. The elements stay unset,
      // and the chosen mode builds them from the new document.
      doc = std::move(parsed);
    }
    find_subtopics(payload);
  }
  // Checked before the ids, since a failed table read would otherwise be reported as no device
  // found.
  if (table_error) {
    return Failed("ERROR:Cannot read the QZT id table: " + table_error->text);
  }
  if (!qzt.ids) {
    if (log::InfoEnabled()) log::Warn("parsecustomjson qztids are nil");
    return Refused("ERROR:No device found: the uid filter " + items.front() + " finds no uid in the records read");
  }
  if (!specs) {
    if (log::InfoEnabled()) log::Warn("parsecustomjson subtopics are nil");
    return Refused(kCriteriaError);
  }
  if (specs->empty() && log::VerboseEnabled()) {
    log::Error("parsecustomjson Main subtopics are empty!");
    return Refused(kCriteriaError);
  }
  std::string uids;
  for (const auto& uid : qzt.uids) uids += (uids.empty() ? "" : " ") + uid;
  log::Debug("parsecustomjson Main UID values to search: " + au::Excerpt(uids));
  // Condition mode does not use the subtopics, yet the checks above apply to it as well. The text
  // may stand anywhere in the condition, not just at its start.
  if (r.condition.find("custom:") != std::string::npos) return Conditions(r, s, *doc, qzt, std::move(elements));
  return Statistics(r, s, *doc, qzt, *specs, std::move(elements));
}

}  // namespace zento::customjson
