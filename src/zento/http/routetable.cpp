/*
 * Holds the HTTP routes as one constant table and gives two read-only ways into it: the whole list
 * in table order, and a look-up by exact path. Both hand out views of the same rows instead of
 * copies, so a pointer from the look-up points into the span from the list. The table is built at
 * compile time and never changes, so there is no set-up call to make first, and threads can read
 * it at once without a lock.
 */
#include "zento/http/routetable.h"

#include <array>

namespace zento::http {
namespace {

// These short names are local to this file through the unnamed namespace, so they cannot clash
// with the same names elsewhere.
constexpr TokenKind kNone = TokenKind::kNone;
constexpr TokenKind kEither = TokenKind::kEither;
constexpr TokenKind kAdmin = TokenKind::kAdministrator;
constexpr TokenKind kThrough = TokenKind::kThrough;

// The size is written out and must follow the rows: one row too many does not compile, but one too
// few leaves a blank row at the end, which an empty path would then match. Paths must stay
// distinct, since a look-up stops at the first match. The second column can differ from the path,
// as "/streamquery" has "streamqueryprocessing", so neither can be derived from the other. The
// action words are filled in on exactly the kAdmin rows. The busy flag is true on every kEither
// row, false on every kNone and kThrough row, and false on the kAdmin rows with "check alerts".
constexpr std::array<RouteInfo, 59> kRoutes = {{
    {"/streamcorr", "streamcorr", kEither, true, ""},
    {"/streamquery", "streamqueryprocessing", kEither, true, ""},
    {"/streamquerybatch", "streamqueryprocessingbatch", kThrough, false, ""},
    {"/areyoubusy", "areyoubusy", kNone, false, ""},
    {"/listtopics", "listtopics", kAdmin, true, "deactivate a Kafka topic"},
    {"/deletetopics", "deletetopics", kAdmin, true, "deactivate a Kafka topic"},
    {"/deactivatetopic", "deactivatetopics", kAdmin, true, "deactivate a Kafka topic"},
    {"/activatetopic", "activatetopics", kAdmin, true, "activate a Kafka topic"},
    {"/createtopics", "createtopics", kAdmin, true, "create topics"},
    {"/zentostats", "zentostats", kAdmin, true, "retrieve stats"},
    {"/subscribeconsumer", "zentosubscribe", kAdmin, true, "subscribe users/companies"},
    {"/unsubscribeconsumer", "zentounsubscribe", kAdmin, true, "unsubscribe users/companies"},
    {"/zentovruxtraining", "zentovruxtraining", kEither, true, ""},
    {"/zentovruxtrainingbatch", "zentovruxtrainingbatch", kThrough, false, ""},
    {"/preprocessrtms", "preprocessrtms", kEither, true, ""},
    {"/nlpsearchanomaly", "nlpsearchanomaly", kEither, true, ""},
    {"/zentovruxpredict", "zentovruxpredict", kEither, true, ""},
    {"/zentovruxpredictbatch", "zentovruxpredictbatch", kThrough, false, ""},
    {"/zentovruxpredictprocess", "zentovruxpredictprocess", kEither, true, ""},
    {"/chatgptstream", "chatgptstream", kNone, false, ""},
    {"/zentovruxoptimize", "zentovruxoptimize", kEither, true, ""},
    {"/zentovruxoptimizebatch", "zentovruxoptimizebatch", kThrough, false, ""},
    {"/zentoquildoptimize", "zentoquildoptimize", kAdmin, true, "produce to topic"},
    {"/producetotopic", "producetotopic", kEither, true, ""},
    {"/producetotopicbulk", "producetotopicbulk", kEither, true, ""},
    {"/consumefromtopic", "consumefromtopic", kEither, true, ""},
    {"/consumefromtopicbatch", "consumefromtopicbatch", kThrough, false, ""},
    {"/consumefromstreamtopic", "consumefromstreamtopic", kEither, true, ""},
    {"/streamcluster", "streamcluster", kEither, true, ""},
    {"/consumergroupconsumefromtopic", "consumergroupconsumefromtopic", kEither, true, ""},
    {"/createconsumergroup", "createconsumergroup", kAdmin, true, "create consumer groups"},
    {"/producetotopicstream", "producetotopicstream", kEither, true, ""},
    {"/preprocesscustomjson", "preprocesscustomjson", kEither, true, ""},
    {"/preprocessproducetotopicstream", "preprocessproducetotopicstream", kEither, true, ""},
    {"/preprocessbatch", "preprocessbatch", kEither, true, ""},
    {"/createjointopicstreams", "createjointopicstreams", kAdmin, true, "create join topics"},
    {"/createtrainingdata", "createtrainingdata", kAdmin, true, "create training data"},
    {"/zentoanomalytrain", "zentoanomalytrain", kEither, true, ""},
    {"/zentoanomalypredict", "zentoanomalypredict", kEither, true, ""},
    {"/zentoanomalytrainbatch", "zentoanomalytrainbatch", kThrough, false, ""},
    {"/zentoanomalypredictbatch", "zentoanomalypredictbatch", kThrough, false, ""},
    {"/modifyconsumerdetails", "modifyconsumerdetails", kAdmin, true, "modify topics"},
    {"/modifytopicdetails", "modifytopicdetails", kAdmin, true, "modify topics"},
    {"/deactivategroup", "deactivategroup", kAdmin, true, "deactivate a Kafka group"},
    {"/activategroup", "activategroup", kAdmin, true, "activate a Kafka group"},
    {"/zentoalerts", "zentoalerts", kAdmin, true, "add alerts"},
    {"/", "serveerror", kNone, false, ""},
    {"/batchconsumeractivate", "batchconsumeractivate", kAdmin, true, "activate topics"},
    {"/batchproduceractivate", "batchproduceractivate", kAdmin, true, "activate topics"},
    {"/getquildalgos", "getquildalgos", kEither, true, ""},
    {"/consendemail", "consendemail", kAdmin, false, "check alerts"},
    {"/conautodisable", "conautodisable", kAdmin, false, "check alerts"},
    {"/conservicenow", "conservicenow", kAdmin, false, "check alerts"},
    {"/prosendemail", "prosendemail", kAdmin, false, "check alerts"},
    {"/proautodisable", "proautodisable", kAdmin, false, "check alerts"},
    {"/proservicenow", "proservicenow", kAdmin, false, "check alerts"},
    {"/conegress", "conegress", kAdmin, false, "check alerts"},
    {"/proingress", "proingress", kAdmin, false, "check alerts"},
    {"/writestreamtobrokers", "writestreamtobrokers", kEither, true, ""},
}};

}  // namespace

// The span borrows the table, which lives as long as the program, so callers may keep it.
std::span<const RouteInfo> AllRoutes() { return kRoutes; }

// Compares the whole path, case included: "/listtopics" finds its row, while "/listtopics/" and
// "/ListTopics" give null. The "/" row is no catch-all here; it matches only "/" itself, so a
// caller must handle null for unknown paths.
const RouteInfo* FindRoute(std::string_view path) {
  // The loop variable must stay a reference: with a copy, the address returned below would dangle
  // once the function returns.
  for (const auto& r : kRoutes) {
    if (r.path == path) return &r;
  }
  return nullptr;
}

}  // namespace zento::http
