// docs/routes.md against the code: every route of the route table has its
// section there with its token, and each section's table lists exactly the
// parameters its handler binds, with their type and default.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/workdir.h"
#include "zento/binder.h"
#include "zento/counterstore.h"
#include "zento/routetable.h"

namespace {

using zento::BindingTrace;

struct Row {
  std::string name;
  std::string type;
  std::string default_value;
};

struct Section {
  std::string token;
  std::vector<Row> rows;
};

std::string Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  if (s.size() >= 2 && s.front() == '`' && s.back() == '`') s = s.substr(1, s.size() - 2);
  return std::string(s);
}

// The sections of the reference: a heading ### "/path", its "Token: ..."
// line, and the rows of its parameter table.
std::map<std::string, Section> ParseReference(const std::string& text) {
  std::map<std::string, Section> sections;
  Section* current = nullptr;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("### \"", 0) == 0 && line.size() > 6 && line.back() == '"') {
      current = &sections[line.substr(5, line.size() - 6)];
    } else if (current != nullptr && line.rfind("Token: ", 0) == 0 && line.back() == '.') {
      current->token = line.substr(7, line.size() - 8);
    } else if (current != nullptr && line.rfind("| `", 0) == 0) {
      std::vector<std::string> cells;
      std::string_view rest(line);
      rest.remove_prefix(1);
      for (size_t bar; (bar = rest.find('|')) != std::string_view::npos; rest.remove_prefix(bar + 1)) {
        cells.push_back(Trim(rest.substr(0, bar)));
      }
      if (cells.size() >= 3) current->rows.push_back({cells[0], cells[1], cells[2]});
    }
  }
  return sections;
}

std::string TokenText(zento::TokenKind kind) {
  switch (kind) {
    case zento::TokenKind::kNone:
      return "none";
    case zento::TokenKind::kEither:
      return "administrator or user";
    case zento::TokenKind::kAdministrator:
      return "administrator";
  }
  return "?";
}

using Method = void (zento::CounterStore::*)(zento::http::ResponseWriter&, const zento::http::Request&);

Method MethodOf(std::string_view name) {
#define ZENTO_METHOD_OF(handler) \
  if (name == #handler) return &zento::CounterStore::handler;
  ZENTO_HANDLERS(ZENTO_METHOD_OF)
#undef ZENTO_METHOD_OF
  return nullptr;
}

// The parameters the route's handler binds, asked with a token that gives no
// role: every handler binds all of its parameters before it checks the token
// (a topic lets "/deletetopics" get that far; enabletls=1 stops the routes
// without a token at the TLS guard, before they do any work).
std::vector<BindingTrace::Parameter> BoundParameters(const zento::RouteInfo& route) {
  zento::CounterStore store;
  zento::http::Request req;
  req.method = "GET";
  req.path = std::string(route.path);
  req.raw_query = "zentotoken=no-role&topic=t&enabletls=1";
  req.remote_addr = "127.0.0.1";
  zento::http::ResponseWriter w;
  BindingTrace trace;
  Method method = MethodOf(route.name);
  EXPECT_NE(method, nullptr) << route.name;
  if (method != nullptr) (store.*method)(w, req);
  return trace.parameters();
}

// What the reference says otherwise than the code, one line per fault.
std::vector<std::string> Differences(const std::map<std::string, Section>& doc) {
  std::vector<std::string> faults;
  std::map<std::string, bool> known;
  for (const zento::RouteInfo& route : zento::AllRoutes()) {
    const std::string path(route.path);
    known[path] = true;
    auto found = doc.find(path);
    if (found == doc.end()) {
      faults.push_back(path + ": no section");
      continue;
    }
    const Section& section = found->second;
    if (section.token != TokenText(route.token)) {
      faults.push_back(path + ": token \"" + section.token + "\", the route takes \"" + TokenText(route.token) + "\"");
    }
    std::map<std::string, Row> rows;
    for (const Row& row : section.rows) rows[row.name] = row;
    std::map<std::string, bool> bound;
    for (const BindingTrace::Parameter& p : BoundParameters(route)) {
      if (bound[p.name]) continue;
      bound[p.name] = true;
      auto row = rows.find(p.name);
      if (row == rows.end()) {
        faults.push_back(path + ": parameter " + p.name + " is bound, not listed");
        continue;
      }
      const std::string type = p.whole_number ? "whole number" : "text";
      if (row->second.type != type) faults.push_back(path + ": " + p.name + " is a " + type);
      if (row->second.default_value != p.default_value) {
        faults.push_back(path + ": " + p.name + " defaults to \"" + p.default_value + "\"");
      }
    }
    for (const Row& row : section.rows) {
      if (!bound[row.name]) faults.push_back(path + ": parameter " + row.name + " is listed, not bound");
    }
  }
  for (const auto& [path, section] : doc) {
    if (!known[path]) faults.push_back(path + ": section of a route the table does not have");
  }
  return faults;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

class RouteReferenceTest : public testsupport::WorkdirTest {
 protected:
  std::string reference_ = testsupport::ReadFile(ZENTO_SOURCE_DIR "/docs/routes.md");
};

TEST_F(RouteReferenceTest, ListsEveryRouteWithWhatItBinds) {
  const auto doc = ParseReference(reference_);
  ASSERT_EQ(doc.size(), zento::AllRoutes().size());
  EXPECT_EQ(Join(Differences(doc)), "");
}

// The check itself: a reference that lost a route, lost a parameter, keeps
// one the code no longer binds, or names a wrong type, default or token.
TEST_F(RouteReferenceTest, FindsWhatTheReferenceGetsWrong) {
  const auto real = ParseReference(reference_);
  ASSERT_TRUE(real.count("/createtopics") && real.count("/listtopics") && real.count("/areyoubusy"));
  const struct {
    const char* name;
    void (*change)(std::map<std::string, Section>&);
    std::string fault;
  } cases[] = {
      {"route missing", [](auto& doc) { doc.erase("/listtopics"); }, "/listtopics: no section\n"},
      {"route unknown", [](auto& doc) { doc["/nosuchroute"] = {"none", {}}; },
       "/nosuchroute: section of a route the table does not have\n"},
      {"parameter missing",
       [](auto& doc) {
         auto& rows = doc["/createtopics"].rows;
         std::erase_if(rows, [](const Row& r) { return r.name == "replicationfactor"; });
       },
       "/createtopics: parameter replicationfactor is bound, not listed\n"},
      {"parameter no longer bound", [](auto& doc) { doc["/listtopics"].rows.push_back({"gone", "text", ""}); },
       "/listtopics: parameter gone is listed, not bound\n"},
      {"wrong type and default",
       [](auto& doc) {
         for (Row& r : doc["/createtopics"].rows) {
           if (r.name == "numpartitions") r = {"numpartitions", "text", "1"};
         }
       },
       "/createtopics: numpartitions is a whole number\n/createtopics: numpartitions defaults to \"3\"\n"},
      {"wrong token", [](auto& doc) { doc["/areyoubusy"].token = "administrator"; },
       "/areyoubusy: token \"administrator\", the route takes \"none\"\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = real;
    c.change(doc);
    EXPECT_EQ(Join(Differences(doc)), c.fault);
  }
}

}  // namespace
