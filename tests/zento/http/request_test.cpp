/*
 * Checks how URL-encoded text becomes name and value pairs, and how a request's body and query are
 * merged into one form. The pair parser is tested on its own first. The form tests then fill a
 * Request by hand, with no server, and look at what ParseForm gives back: values through First and
 * All, or its error. Method and content type decide whether the body is read, so each form test
 * sets both.
 */
#include "zento/http/request.h"

#include <gtest/gtest.h>

#include <string>

#include "algoutils/errors.h"

namespace {
using namespace zento::http;

TEST(QueryText, ParsesAndUnescapes) {
  // Order and repeated names are kept, so "a" stands at both ends. "d" and "e=" both give an empty
  // value, and "=v" gives an empty name.
  auto pairs = ParseQueryText("a=1&b=x+y&c=%41%2b&d&e=&=v&a=2");
  ASSERT_TRUE(pairs.ok()) << pairs.error().text;
  std::vector<std::pair<std::string, std::string>> want = {
      {"a", "1"}, {"b", "x y"}, {"c", "A+"}, {"d", ""}, {"e", ""}, {"", "v"}, {"a", "2"}};
  EXPECT_EQ(*pairs, want);
}

TEST(QueryText, MalformedIsAnError) {
  // An escape needs two hex digits, in a name as in a value, and ";" is an error, not a second
  // separator.
  for (const char* bad : {"a=%zz", "a=%4", "a=%", "a=1;b=2", "%G1=x"}) {
    auto pairs = ParseQueryText(bad);
    EXPECT_FALSE(pairs.ok()) << bad;
  }
  EXPECT_EQ(ParseQueryText("a=%zz").error().text, "invalid URL escape \"%zz\"");
}

TEST(Form, BodyValuesComeBeforeQueryValues) {
  Request r;
  r.method = "POST";
  // The lower-case header name and the charset after the type must not keep the body from being
  // read.
  r.headers.emplace("content-type", "application/x-www-form-urlencoded; charset=utf-8");
  r.body = "topic=from-body&only=b";
  r.raw_query = "topic=from-query&q=1";
  auto form = r.ParseForm();
  ASSERT_TRUE(form.ok());
  EXPECT_EQ(*form->First("topic"), "from-body");
  EXPECT_EQ(form->All("topic"), (std::vector<std::string>{"from-body", "from-query"}));
  EXPECT_EQ(*form->First("q"), "1");
  EXPECT_EQ(form->First("missing"), nullptr);
}

TEST(Form, BodiesOfGetsAndOtherTypesAreNotRead) {
  Request r;
  r.method = "GET";
  r.headers.emplace("Content-Type", "application/x-www-form-urlencoded");
  r.body = "topic=body";
  // The skipped body is no error: the form is still there, only without its values.
  EXPECT_EQ(r.ParseForm()->First("topic"), nullptr);
  r.method = "POST";
  r.headers.clear();
  r.headers.emplace("Content-Type", "application/json");
  r.body = "{\"topic\":1}";
  EXPECT_EQ(r.ParseForm()->First("topic"), nullptr);
}

// However large the body, no more pairs are kept than a request may give:
// the count is refused before the rest is read.
TEST(Form, MoreValuesThanARequestTakesAreRefused) {
  auto pairs_of = [](size_t n) {
    // Each "a&" is one pair with an empty value, and the "&" at the end adds none, so the text
    // holds exactly n pairs.
    std::string text;
    for (size_t i = 0; i < n; ++i) text += "a&";
    return text;
  };
  const struct {
    const char* name;
    std::string body, query;
    bool ok;
  } cases[] = {
      {"the limit in the body", pairs_of(kMaxFormValues), "", true},
      {"one more in the query", pairs_of(kMaxFormValues), "b=1", false},
      {"the limit in the query", "", pairs_of(kMaxFormValues), true},
      {"empty parts do not count", pairs_of(kMaxFormValues) + std::string(5000, '&'), "", true},
      {"32 million in a 64 MB body", pairs_of(32u << 20), "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request r;
    r.method = "POST";
    r.headers.emplace("Content-Type", "application/x-www-form-urlencoded");
    r.body = c.body;
    r.raw_query = c.query;
    auto form = r.ParseForm();
    ASSERT_EQ(form.ok(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(form.error().code, algoutils::BadRequestErrc::kOverLimit);
      EXPECT_EQ(form.error().text, "a request takes at most 1000 form values (name=value pairs, body and query together)");
    }
  }
}

TEST(Form, MalformedBodyIsAnError) {
  Request r;
  r.method = "PUT";
  r.headers.emplace("Content-Type", "application/x-www-form-urlencoded");
  r.body = "a=%zz";
  EXPECT_FALSE(r.ParseForm().ok());
}

}  // namespace
