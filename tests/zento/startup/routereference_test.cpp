// docs/routes.md against the code: every route of the route table has its
// section there with its token and at least one example call, each section's
// table lists exactly the parameters its handler binds, with their type and
// default, and every example call passes only parameters its route takes and
// every one its table marks required (unless the example shows the error of
// a call that lacks one). scripts.routes runs the examples themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "algoutils/itemsummary.h"
#include "support/workdir.h"
#include "zento/binder.h"
#include "zento/counterstore.h"
#include "zento/parameterbounds.h"
#include "zento/routetable.h"

namespace {

using zento::BindingTrace;

struct Row {
  std::string name;
  std::string type;
  std::string default_value;
  bool required = false;
};

// One command of a console block, with the lines shown under it.
struct Example {
  std::string command;
  std::vector<std::string> shown;
};

struct Section {
  std::string token;
  std::vector<Row> rows;
  std::vector<Example> examples;
};

std::string Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  if (s.size() >= 2 && s.front() == '`' && s.back() == '`') s = s.substr(1, s.size() - 2);
  return std::string(s);
}

// The sections of the reference: a heading ### "/path", its "Token: ..."
// line, the rows of its parameter table and the commands of its console
// blocks (lines beginning "$ ") with the lines shown under each.
// The commands outside the route sections (the session's set-up) are kept
// under the name "".
std::map<std::string, Section> ParseReference(const std::string& text) {
  std::map<std::string, Section> sections;
  Section* current = &sections[""];
  std::istringstream in(text);
  std::string line;
  bool console = false;
  while (std::getline(in, line)) {
    if (line.rfind("```", 0) == 0) {
      console = !console && line == "```console";
      continue;
    }
    if (console) {
      if (line.rfind("$ ", 0) == 0) {
        current->examples.push_back({line.substr(2), {}});
      } else if (!current->examples.empty()) {
        current->examples.back().shown.push_back(line);
      }
      continue;
    }
    if (line.rfind("### \"", 0) == 0 && line.size() > 6 && line.back() == '"') {
      current = &sections[line.substr(5, line.size() - 6)];
    } else if (line.rfind("## ", 0) == 0) {
      current = &sections[""];
    } else if (line.rfind("Token: ", 0) == 0 && line.back() == '.') {
      current->token = line.substr(7, line.size() - 8);
    } else if (line.rfind("| `", 0) == 0) {
      std::vector<std::string> cells;
      std::string_view rest(line);
      rest.remove_prefix(1);
      for (size_t bar; (bar = rest.find('|')) != std::string_view::npos; rest.remove_prefix(bar + 1)) {
        cells.push_back(Trim(rest.substr(0, bar)));
      }
      if (cells.size() >= 4) current->rows.push_back({cells[0], cells[1], cells[2], cells[3] == "yes"});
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

// One route called by an example: its path and the names of the parameters
// the call passes.
struct Call {
  std::string path;
  std::vector<std::string> parameters;
};

// The shell variables of the examples that hold query text
// (company="companyname=...&..."), by name.
std::map<std::string, std::string> QueryVariables(const std::map<std::string, Section>& doc) {
  static const std::regex kDefinition(R"(^([a-z_]+)="([^"]*=[^"]*)\"$)");
  std::map<std::string, std::string> vars;
  for (const auto& [path, section] : doc) {
    for (const Example& e : section.examples) {
      std::smatch m;
      if (std::regex_match(e.command, m, kDefinition)) vars[m[1]] = m[2];
    }
  }
  return vars;
}

// The routes a command calls: each "$zento/path?query" with the parameters of
// its query (query variables expanded) and of the command's form values
// (--data-urlencode "name=...").
std::vector<Call> CallsOf(const std::string& command, const std::map<std::string, std::string>& vars) {
  static const std::regex kTarget(R"(\$zento(/[A-Za-z0-9/]*)(\?[^"' ]*)?)");
  static const std::regex kForm(R"(--data-urlencode ["']([A-Za-z0-9_]+)=)");
  std::vector<std::string> form;
  for (std::sregex_iterator it(command.begin(), command.end(), kForm), end; it != end; ++it) {
    form.push_back((*it)[1]);
  }
  std::vector<Call> calls;
  for (std::sregex_iterator it(command.begin(), command.end(), kTarget), end; it != end; ++it) {
    Call call{(*it)[1], form};
    std::string query = (*it)[2].matched ? (*it)[2].str().substr(1) : "";
    for (const auto& [name, value] : vars) {
      for (size_t at; (at = query.find("$" + name)) != std::string::npos;) {
        const size_t after = at + 1 + name.size();
        const bool whole = after == query.size() || query[after] == '&';
        if (!whole) break;
        query.replace(at, name.size() + 1, value);
      }
    }
    std::stringstream pairs(query);
    for (std::string pair; std::getline(pairs, pair, '&');) {
      const std::string name = pair.substr(0, pair.find('='));
      if (!name.empty()) call.parameters.push_back(name);
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

// Whether an example shows a failure: its first line shown is an error
// answer, or its command is marked "# logs an ERROR" (an empty answer whose
// failure only the log tells, as the session runner reads the mark too).
bool ShowsError(const Example& e) {
  if (e.command.find("# logs an ERROR") != std::string::npos) return true;
  if (e.shown.empty()) return false;
  const std::string& first = e.shown.front();
  return first.rfind("{\"ERROR\"", 0) == 0 || first.rfind("[{\"ERROR\"", 0) == 0 || first.rfind("ERROR", 0) == 0;
}

// The single route a batch route runs for each topic id, or "".
std::string SingleRouteOf(const std::string& path) {
  constexpr std::string_view kBatch = "batch";
  if (!path.ends_with(kBatch)) return "";
  const std::string single = path.substr(0, path.size() - kBatch.size());
  return zento::FindRoute(single) != nullptr ? single : "";
}

// What the examples get wrong: a route without an example of its own, an
// example passing a parameter its route does not take, an example (that does
// not show an error) leaving out a parameter its table marks required.
void ExampleDifferences(const std::map<std::string, Section>& doc, std::vector<std::string>& faults) {
  const auto vars = QueryVariables(doc);
  auto listed = [&](const std::string& path, const std::string& name) {
    for (const std::string& table : {path, SingleRouteOf(path)}) {
      auto section = doc.find(table);
      if (table.empty() || section == doc.end()) continue;
      for (const Row& row : section->second.rows) {
        if (row.name == name) return true;
      }
    }
    return false;
  };
  std::vector<std::string> found;
  for (const auto& [path, section] : doc) {
    if (zento::FindRoute(path) == nullptr) continue;  // reported with the sections
    bool own = false;
    for (const Example& e : section.examples) {
      for (Call& call : CallsOf(e.command, vars)) {
        // Every path outside the table is the fallback's.
        if (zento::FindRoute(call.path) == nullptr) call.path = "/";
        own = own || call.path == path;
        auto route = doc.find(call.path);
        if (route == doc.end()) continue;
        for (const std::string& name : call.parameters) {
          if (!listed(call.path, name)) {
            found.push_back(call.path + ": an example passes " + name + ", which the route does not take");
          }
        }
        if (ShowsError(e)) continue;
        for (const Row& row : route->second.rows) {
          if (row.required && std::find(call.parameters.begin(), call.parameters.end(), row.name) ==
                                  call.parameters.end()) {
            found.push_back(call.path + ": an example leaves out " + row.name + ", which is required");
          }
        }
      }
    }
    if (!own) found.push_back(path + ": no example");
  }
  // Once each, however many examples share the fault.
  for (const std::string& fault : found) {
    if (std::find(faults.begin(), faults.end(), fault) == faults.end()) faults.push_back(fault);
  }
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
      if (!p.whole_number && zento::FindParameterBound(p.name) == nullptr) {
        faults.push_back(path + ": " + p.name + " is text without a bound");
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
    if (!path.empty() && !known[path]) faults.push_back(path + ": section of a route the table does not have");
  }
  ExampleDifferences(doc, faults);
  return faults;
}

// The bounds table of "How a route is called" against the code's: each kind
// a row "| what | bound | `name`, ... |" whose bound states the code's numbers
// and whose names are exactly the code's of that kind.
std::vector<std::string> BoundDifferences(const std::string& text) {
  std::map<std::string, const zento::BoundGroup*> groups;
  std::map<std::string, std::vector<std::string>> code;
  for (const zento::ParameterBound& row : zento::ParameterBounds()) {
    groups[std::string(row.group->what)] = row.group;
    code[std::string(row.group->what)].emplace_back(row.name);
  }
  std::map<std::string, std::vector<std::string>> doc;
  std::map<std::string, std::string> bound;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("| ", 0) != 0) continue;
    std::vector<std::string> cells;
    std::string_view rest(line);
    rest.remove_prefix(1);
    for (size_t bar; (bar = rest.find('|')) != std::string_view::npos; rest.remove_prefix(bar + 1)) {
      cells.emplace_back(rest.substr(0, bar));  // the names' backticks kept
    }
    if (cells.size() != 3) continue;
    cells[0] = Trim(cells[0]);
    cells[1] = Trim(cells[1]);
    if (!groups.count(cells[0])) continue;
    bound[cells[0]] = cells[1];
    static const std::regex kName("`([a-z0-9_]+)`");
    for (std::sregex_iterator it(cells[2].begin(), cells[2].end(), kName), end; it != end; ++it) {
      doc[cells[0]].push_back((*it)[1]);
    }
  }
  std::vector<std::string> faults;
  for (auto& [what, names] : code) {
    std::sort(names.begin(), names.end());
    std::vector<std::string> listed = doc[what];
    std::sort(listed.begin(), listed.end());
    if (!bound.count(what)) {
      faults.push_back("bounds: no row for " + what);
      continue;
    }
    if (listed != names) faults.push_back("bounds: the parameters of " + what + " differ from the code's");
    const zento::BoundGroup& g = *groups[what];
    const bool document = g.max_bytes == std::numeric_limits<size_t>::max();
    if (!document && bound[what].find(algoutils::GroupedDigits(g.max_bytes) + " bytes") == std::string::npos) {
      faults.push_back("bounds: " + what + " takes " + algoutils::GroupedDigits(g.max_bytes) + " bytes");
    }
    if (g.kind != zento::BoundKind::kText &&
        bound[what].find(algoutils::GroupedDigits(g.max_items) + " ") == std::string::npos) {
      faults.push_back("bounds: " + what + " takes " + algoutils::GroupedDigits(g.max_items) + " items");
    }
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

TEST_F(RouteReferenceTest, ListsEveryRouteWithWhatItBindsAndAnExample) {
  const auto doc = ParseReference(reference_);
  ASSERT_EQ(doc.size(), zento::AllRoutes().size() + 1);  // and the session's set-up
  EXPECT_EQ(Join(Differences(doc)), "");
}

TEST_F(RouteReferenceTest, StatesTheBoundOfEveryParameterAsTheCodeChecksIt) {
  EXPECT_EQ(Join(BoundDifferences(reference_)), "");
}

TEST_F(RouteReferenceTest, FindsWhereTheBoundsTableDiffers) {
  const struct {
    const char* name;
    std::string from, to;
    std::string fault;
  } cases[] = {
      {"a parameter left out", "| `independentvariables` |", "|  |",
       "bounds: the parameters of list kept in the registry differ from the code's\n"},
      {"a wrong number", "| value kept in the registry | 1,024 bytes |", "| value kept in the registry | 2,048 bytes |",
       "bounds: value kept in the registry takes 1,024 bytes\n"},
      {"a wrong count", "| list | 1,000 items", "| list | 100 items", "bounds: list takes 1,000 items\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string changed = reference_;
    const size_t at = changed.find(c.from);
    ASSERT_NE(at, std::string::npos);
    changed.replace(at, c.from.size(), c.to);
    EXPECT_EQ(Join(BoundDifferences(changed)), c.fault);
  }
}

// The check itself: a reference that lost a route, lost a parameter, keeps
// one the code no longer binds, names a wrong type, default or token, or
// whose examples are missing or pass what the route does not take.
TEST_F(RouteReferenceTest, FindsWhatTheReferenceGetsWrong) {
  const auto real = ParseReference(reference_);
  ASSERT_TRUE(real.count("/createtopics") && real.count("/listtopics") && real.count("/areyoubusy") &&
              real.count("/consumefromtopicbatch"));
  const struct {
    const char* name;
    void (*change)(std::map<std::string, Section>&);
    std::string fault;
  } cases[] = {
      {"route missing",
       [](auto& doc) {
         doc.erase("/listtopics");
       },
       "/listtopics: no section\n"},
      {"route unknown", [](auto& doc) { doc["/nosuchroute"] = {"none", {}, {}}; },
       "/nosuchroute: section of a route the table does not have\n"},
      {"parameter missing",
       [](auto& doc) {
         auto& rows = doc["/createtopics"].rows;
         std::erase_if(rows, [](const Row& r) { return r.name == "replicationfactor"; });
       },
       "/createtopics: parameter replicationfactor is bound, not listed\n"
       "/createtopics: an example passes replicationfactor, which the route does not take\n"},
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
      {"route without an example of its own",
       [](auto& doc) {
         doc["/listtopics"].examples.clear();
       },
       "/listtopics: no example\n"},
      {"example passing what the route does not take",
       [](auto& doc) {
         doc["/listtopics"].examples.push_back({"curl -s \"$zento/listtopics?zentotoken=$admin&topic=x\"", {}});
       },
       "/listtopics: an example passes topic, which the route does not take\n"},
      {"form value the route does not take",
       [](auto& doc) {
         doc["/listtopics"].examples.push_back(
             {"curl -s \"$zento/listtopics?zentotoken=$admin\" --data-urlencode 'nosuch=1'", {}});
       },
       "/listtopics: an example passes nosuch, which the route does not take\n"},
      // A batch route passes its single route's parameters on; others it refuses.
      {"batch example with its single route's parameters",
       [](auto& doc) {
         doc["/consumefromtopicbatch"].examples.push_back(
             {"curl -s \"$zento/consumefromtopicbatch?zentotoken=$user&topicid=1&topic=t&companyname=A&nosuch=1\"",
              {}});
       },
       "/consumefromtopicbatch: an example passes nosuch, which the route does not take\n"},
      {"required parameter left out",
       [](auto& doc) {
         doc["/listtopics"].examples.push_back({"curl -s \"$zento/listtopics\"", {"{}"}});
       },
       "/listtopics: an example leaves out zentotoken, which is required\n"},
      // An example that shows the refusal of a missing parameter is no fault.
      {"required parameter left out to show its error",
       [](auto& doc) {
         doc["/listtopics"].examples.push_back({"curl -s \"$zento/listtopics\"", {"{\"ERROR\":\"...\"}"}});
       },
       ""},
      {"required parameter left out where only the log shows the error",
       [](auto& doc) {
         doc["/listtopics"].examples.push_back({"curl -s \"$zento/listtopics\"  # logs an ERROR", {}});
       },
       ""},
      {"a path with a slash at its end is the fallback's",
       [](auto& doc) {
         doc["/"].examples.push_back({"curl -s \"$zento/listtopics/?nosuch=1\"", {"Dont understand what you want?"}});
       },
       "/: an example passes nosuch, which the route does not take\n"},
      {"required only on paper",
       [](auto& doc) {
         for (Row& r : doc["/listtopics"].rows) {
           if (r.name == "brokerhost") r.required = true;
         }
       },
       "/listtopics: an example leaves out brokerhost, which is required\n"},
      {"query variable expanded",
       [](auto& doc) {
         doc["/listtopics"].examples.push_back({"extra=\"nosuch=1&other=2\"", {}});
         doc["/listtopics"].examples.push_back({"curl -s \"$zento/listtopics?zentotoken=$admin&$extra\"", {}});
       },
       "/listtopics: an example passes nosuch, which the route does not take\n"
       "/listtopics: an example passes other, which the route does not take\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = real;
    c.change(doc);
    EXPECT_EQ(Join(Differences(doc)), c.fault);
  }
}

}  // namespace
