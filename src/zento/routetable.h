/*
 * Holds the fixed route rows and the lookups over them, with no state that changes at run time.
 * RouteIndex does the searching; FindRoute turns its position into a pointer for paths that arrive
 * at run time, and RouteOf turns it into a reference for paths written in the code. The rows have
 * static storage, so those pointers, references and the span stay valid for the life of the
 * program. A handler such as zentostats passes its RouteOf row to its Endpoint, so changing a row
 * changes the handler's token check without touching the handler.
 */
#pragma once
// The route table: the one place that says, for each of the 59 routes, its
// handler, the token it takes, whether it sets the busy flag, and how a
// refused token is answered and logged. Handlers ask it through their
// Endpoint (CheckToken, SetBusy); start-up registers the routes from it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zento {

// The kind goes with the rest of the row: kNone rows have both refusal logs empty, kEither rows
// leave admin_action and user_token empty, and kAdministrator rows fill admin_action. A route
// moved to another kind needs those fields adjusted too.
enum class TokenKind : uint8_t {
  // Being first, this has the value 0, which is also what a row would get if it left the token
  // out. Keep that in mind when reordering the values or shortening a row.
  kNone,           // the route takes no token
  kEither,         // administrator or user token
  kAdministrator,  // administrator token only
};

// How the log line of a refusal is written.
enum class LogAs : uint8_t {
  // The default of RefusalLog, so an empty pair of braces in the table means that no line is
  // written.
  kNothing,
  // In the table this appears on administrator routes only; the kEither rows use kErrorAndStream.
  kError,
  kErrorAndStream,  // an ERROR line that also goes to the log-stream topic
  // Used only for the user token, on "/zentostats" and "/createjointopicstreams".
  kWarn,
  // Used only by "/deactivategroup", for both kinds of refusal.
  kInfo,
};

// The text is a view and is not copied, so it has to point at storage that lives as long as the
// table, as the string literals in the rows do.
struct RefusalLog {
  LogAs as = LogAs::kNothing;
  std::string_view text;
};

// The rows fill this by position, not by name. Reordering the members shifts the values of the
// whole table, and swapping two neighbours of the same type, such as path and name or the two
// refusal logs, would still compile.
struct RouteInfo {
  // The lookup key, compared whole and with case, so "/listtopics/" does not find "/listtopics".
  // It has to be unique: with duplicates, the lookups reach only the first row.
  std::string_view path;
  // Not always the path without its slash: "/streamquery" has "streamqueryprocessing",
  // "/deactivatetopic" has "deactivatetopics" and "/" has "serveerror". Do not derive one from the
  // other.
  std::string_view name;  // the handler (method of CounterStore) and operation name
  // Has no default initialiser, so each row should state it; an omitted value becomes kNone.
  TokenKind token;
  // The route's name does not tell this value: "/consumefromtopicbatch" has false while
  // "/preprocessbatch" has true.
  bool busy;              // the handler sets BUSY once it accepts the request
  // Administrator routes: the words after "Only ZENTO administrators can " in
  // the answer to the user token.
  std::string_view admin_action;
  // Empty on "/unsubscribeconsumer" although that route takes an administrator token, so its
  // refusals have no log line in the table.
  RefusalLog wrong_token;  // logged for a token without a role
  // Kept apart from wrong_token because level and wording can differ: "/zentostats" has kError for
  // a token without a role but kWarn for the user token.
  RefusalLog user_token;   // logged for the user token on an administrator route
};

namespace route_table_detail {

// Short names that keep the rows narrow. They live in this detail namespace so that they do not
// spill into zento, where a bare kNone could mean several things.
constexpr TokenKind kNone = TokenKind::kNone;
constexpr TokenKind kEither = TokenKind::kEither;
constexpr TokenKind kAdmin = TokenKind::kAdministrator;
// There is no short name for LogAs::kNothing, since rows write empty braces for it.
constexpr LogAs kError = LogAs::kError;
constexpr LogAs kErrorAndStream = LogAs::kErrorAndStream;
constexpr LogAs kWarn = LogAs::kWarn;
constexpr LogAs kInfo = LogAs::kInfo;

// In the order of registration.
inline constexpr std::array<RouteInfo, 59> kRoutes = {{
    {"/streamcorr", "streamcorr", kEither, true, "",
     {kErrorAndStream, "streamcorr Token Error"},
     {}},
    {"/streamquery", "streamqueryprocessing", kEither, true, "",
     {kErrorAndStream, "streamqueryprocessing Token Error"},
     {}},
    {"/streamquerybatch", "streamqueryprocessingbatch", kEither, false, "",
     {kErrorAndStream, "streamqueryprocessingbatch Token Error"},
     {}},
    {"/areyoubusy", "areyoubusy", kNone, false, "", {}, {}},
    {"/listtopics", "listtopics", kAdmin, true, "deactivate a Kafka topic",
     {kError, "listtopics Token Error"},
     {kError, "listtopics Token Error"}},
    {"/deletetopics", "deletetopics", kAdmin, true, "deactivate a Kafka topic",
     {kError, "deletetopics Token Error"},
     {kError, "deletetopics Token Error"}},
    {"/deactivatetopic", "deactivatetopics", kAdmin, true, "deactivate a Kafka topic",
     {kErrorAndStream, "Deactivatetopic Token Error"},
     {kErrorAndStream, "Deactivatetopic Token Error"}},
    {"/activatetopic", "activatetopics", kAdmin, true, "activate a Kafka topic",
     {kError, "Activatetopic Token Error"},
     {kError, "Activatetopic Token Error"}},
    {"/createtopics", "createtopics", kAdmin, true, "create topics",
     {kError, "createtopics Looks like you have the wrong token."},
     {kError, "createtopics Only ZENTO administrators can create topics."}},
    {"/zentostats", "zentostats", kAdmin, true, "retrieve stats",
     {kError, "zentostats looks like you have the wrong token"},
     {kWarn, "zentostats Only zento admins can retrieve stats"}},
    {"/subscribeconsumer", "zentosubscribe", kAdmin, true, "subscribe users/companies",
     {kError, "zentosubscribe Wrong token"},
     {kError, "zentosubscribe Only ZENTO administrators can subscribe users/companies"}},
    {"/unsubscribeconsumer", "zentounsubscribe", kAdmin, true, "unsubscribe users/companies", {}, {}},
    {"/zentovruxtraining", "zentovruxtraining", kEither, true, "",
     {kErrorAndStream, "zentovruxtraining Token Error"},
     {}},
    {"/zentovruxtrainingbatch", "zentovruxtrainingbatch", kEither, false, "",
     {kErrorAndStream, "zentovruxtrainingbatch Token Error"},
     {}},
    {"/preprocessrtms", "preprocessrtms", kEither, true, "",
     {kErrorAndStream, "preprocessrtms Token Error"},
     {}},
    {"/nlpsearchanomaly", "nlpsearchanomaly", kEither, true, "",
     {kErrorAndStream, "nlpsearchanomaly Token Error"},
     {}},
    {"/zentovruxpredict", "zentovruxpredict", kEither, true, "",
     {kErrorAndStream, "zentovruxpredict Token Error"},
     {}},
    {"/zentovruxpredictbatch", "zentovruxpredictbatch", kEither, false, "",
     {kErrorAndStream, "zentovruxpredictbatch Token Error"},
     {}},
    {"/zentovruxpredictprocess", "zentovruxpredictprocess", kEither, true, "",
     {kErrorAndStream, "zentovruxpredictprocess Token Error"},
     {}},
    {"/chatgptstream", "chatgptstream", kNone, false, "", {}, {}},
    {"/zentovruxoptimize", "zentovruxoptimize", kEither, true, "",
     {kErrorAndStream, "zentovruxoptimize Token Error"},
     {}},
    {"/zentovruxoptimizebatch", "zentovruxoptimizebatch", kEither, false, "",
     {kErrorAndStream, "zentovruxoptimizebatch Token Error"},
     {}},
    {"/zentoquildoptimize", "zentoquildoptimize", kAdmin, true, "produce to topic",
     {kError, "zentoquildoptimize Looks like you have the wrong token. "},
     {kError, "zentoquildoptimize Only ZENTO administrators can produce to topic."}},
    {"/producetotopic", "producetotopic", kEither, true, "",
     {kErrorAndStream, "producetotopic Token Error"},
     {}},
    {"/producetotopicbulk", "producetotopicbulk", kEither, true, "",
     {kErrorAndStream, "producetotopicbulk Token Error"},
     {}},
    {"/consumefromtopic", "consumefromtopic", kEither, true, "",
     {kErrorAndStream, "consumefromtopic Token Error"},
     {}},
    {"/consumefromtopicbatch", "consumefromtopicbatch", kEither, false, "",
     {kErrorAndStream, "consumefromtopicbatch Token Error"},
     {}},
    {"/consumefromstreamtopic", "consumefromstreamtopic", kEither, true, "",
     {kErrorAndStream, "consumefromstreamtopic Token Error"},
     {}},
    {"/streamcluster", "streamcluster", kEither, true, "",
     {kErrorAndStream, "streamcluster Token Error"},
     {}},
    {"/consumergroupconsumefromtopic", "consumergroupconsumefromtopic", kEither, true, "",
     {kErrorAndStream, "consumergroupconsumefromtopic Token Error"},
     {}},
    {"/createconsumergroup", "createconsumergroup", kAdmin, true, "create consumer groups",
     {kError, "createconsumergroup Looks like you have the wrong token."},
     {kError, "createconsumergroup Only ZENTO administrators can create consumer groups."}},
    {"/producetotopicstream", "producetotopicstream", kEither, true, "",
     {kErrorAndStream, "producetotopicstream Token Error"},
     {}},
    {"/preprocesscustomjson", "preprocesscustomjson", kEither, true, "",
     {kErrorAndStream, "preprocesscustomjson Token Error"},
     {}},
    {"/preprocessproducetotopicstream", "preprocessproducetotopicstream", kEither, true, "",
     {kErrorAndStream, "preprocessproducetotopicstream Token Error"},
     {}},
    {"/preprocessbatch", "preprocessbatch", kEither, true, "",
     {kErrorAndStream, "preprocessbatch Token Error"},
     {}},
    {"/createjointopicstreams", "createjointopicstreams", kAdmin, true, "create topics",
     {kErrorAndStream, "createjointopicstreams Looks like you have the wrong token."},
     {kWarn, "createjointopicstreams Only ZENTO administrators can create topics."}},
    {"/createtrainingdata", "createtrainingdata", kAdmin, true, "create topics",
     {kError, "createtrainingdata Looks like you have the wrong token."},
     {kError, "createtrainingdata Only ZENTO administrators can create topics."}},
    {"/zentoanomalytrain", "zentoanomalytrain", kEither, true, "",
     {kErrorAndStream, "zentoanomalytrain Token Error"},
     {}},
    {"/zentoanomalypredict", "zentoanomalypredict", kEither, true, "",
     {kErrorAndStream, "zentoanomalypredict Token Error"},
     {}},
    {"/zentoanomalytrainbatch", "zentoanomalytrainbatch", kEither, false, "",
     {kErrorAndStream, "zentoanomalytrainbatch Token Error"},
     {}},
    {"/zentoanomalypredictbatch", "zentoanomalypredictbatch", kEither, false, "",
     {kErrorAndStream, "zentoanomalypredictbatch Token Error"},
     {}},
    {"/modifyconsumerdetails", "modifyconsumerdetails", kAdmin, true, "modify topics",
     {kError, "modifyconsumerdetails Token Error"},
     {kError, "modifyconsumerdetails Token Error"}},
    {"/modifytopicdetails", "modifytopicdetails", kAdmin, true, "modify topics",
     {kError, "modifytopicdetails Token Error"},
     {kError, "modifytopicdetails Token Error"}},
    {"/deactivategroup", "deactivategroup", kAdmin, true, "deactivate a Kafka group",
     {kInfo, "deactivategroup Token Error"},
     {kInfo, "deactivategroup Token Error"}},
    {"/activategroup", "activategroup", kAdmin, true, "activate a Kafka group",
     {kError, "activategroup Token Error"},
     {kError, "activategroup Token Error"}},
    {"/zentoalerts", "zentoalerts", kAdmin, true, "add alerts",
     {kError, "zentoalerts Alerts Token Error"},
     {kError, "zentoalerts Alerts Token Error: Invalid token only Admin token allowed."}},
    {"/", "serveerror", kNone, false, "", {}, {}},
    {"/batchconsumeractivate", "batchconsumeractivate", kAdmin, true, "activate topics",
     {kError, "batchconsumeractivate Token Error"},
     {kError, "batchconsumeractivate Token Error"}},
    {"/batchproduceractivate", "batchproduceractivate", kAdmin, true, "activate topics",
     {kError, "batchproduceractivate Token Error"},
     {kError, "batchproduceractivate Token Error"}},
    {"/getquildalgos", "getquildalgos", kEither, true, "",
     {kErrorAndStream, "getquildalgos Token Error"},
     {}},
    {"/consendemail", "consendemail", kAdmin, false, "check alerts",
     {kError, "consendemail Token Error"},
     {kError, "consendemail Token Error"}},
    {"/conautodisable", "conautodisable", kAdmin, false, "check alerts",
     {kError, "conautodisable Token Error"},
     {kError, "conautodisable Token Error"}},
    {"/conservicenow", "conservicenow", kAdmin, false, "check alerts",
     {kError, "conservicenow Token Error"},
     {kError, "conservicenow Token Error"}},
    {"/prosendemail", "prosendemail", kAdmin, false, "check alerts",
     {kError, "prosendemail Token Error"},
     {kError, "prosendemail Token Error"}},
    {"/proautodisable", "proautodisable", kAdmin, false, "check alerts",
     {kError, "proautodisable Token Error"},
     {kError, "proautodisable Token Error"}},
    {"/proservicenow", "proservicenow", kAdmin, false, "check alerts",
     {kError, "proservicenow Token Error"},
     {kError, "proservicenow Token Error"}},
    {"/conegress", "conegress", kAdmin, false, "check alerts",
     {kError, "conegress Token Error"},
     {kError, "conegress Token Error"}},
    {"/proingress", "proingress", kAdmin, false, "check alerts",
     {kError, "proingress Token Error"},
     {kError, "proingress Token Error"}},
    {"/writestreamtobrokers", "writestreamtobrokers", kAdmin, true, "replicate topics",
     {kErrorAndStream, "writestreamtobrokers Token Error"},
     {kError, "writestreamtobrokers Only ZENTO administrators can replicate topics."}},
}};

}  // namespace route_table_detail

// Going through the span gives the rows in registration order. The array's size is written by
// hand, so a new route needs the number raised as well: one row too many does not compile, while
// one too few leaves a last row with an empty path.
inline constexpr std::span<const RouteInfo> AllRoutes() { return route_table_detail::kRoutes; }

// The position of a path in the table, or AllRoutes().size(). Positions
// rather than pointers: GCC's undefined-behaviour checks make a pointer
// comparison unusable at compile time.
constexpr std::size_t RouteIndex(std::string_view path) {
  // A linear scan from the front, where the first match wins. "/streamcorr" gives 0 and
  // "/areyoubusy", the fourth row, gives 3.
  for (std::size_t i = 0; i < route_table_detail::kRoutes.size(); ++i) {
    if (route_table_detail::kRoutes[i].path == path) return i;
  }
  // One past the last position, here 59. Callers have to compare against the size before they
  // index, as FindRoute and RouteOf do.
  return route_table_detail::kRoutes.size();
}

// The route of a path, or nullptr.
constexpr const RouteInfo* FindRoute(std::string_view path) {
  // For paths not known until run time, where a miss is an ordinary result that the caller has to
  // test for.
  const std::size_t i = RouteIndex(path);
  // The pointer refers to the static table, so the caller neither owns nor frees it.
  return i < route_table_detail::kRoutes.size() ? &route_table_detail::kRoutes[i] : nullptr;
}

// The route of a path known when the handler is compiled: a path missing
// from the table does not compile.
consteval const RouteInfo& RouteOf(std::string_view path) {
  // The same search as FindRoute, but consteval forces it to run in the compiler, so a handler
  // pays nothing for it at run time and has no null to check.
  const std::size_t i = RouteIndex(path);
  // A throw that is reached cannot be part of a constant expression, so a misspelt path stops the
  // build. With a path that is in the table, this branch is not reached and the throw does no
  // harm.
  if (i == route_table_detail::kRoutes.size()) throw "no such route";  // NOLINT: fails the compile-time evaluation
  // A reference into the static table, so an object may keep it for as long as it likes.
  return route_table_detail::kRoutes[i];
}

// The routes whose bodies carry messages to produce: their largest legitimate
// body sets their body limit.
constexpr bool CarriesMessages(std::string_view path) {
  // A fixed list of exact paths, separate from the table: a new producing route has to be added
  // here by hand as well. "/preprocessproducetotopicstream" is not on it and gives false, as does
  // a path that the table does not hold.
  return path == "/producetotopic" || path == "/producetotopicbulk" ||
         path == "/producetotopicstream";
}

}  // namespace zento
