#include "zento/http/request.h"

#include <gtest/gtest.h>

namespace {
using namespace zento::http;

TEST(QueryText, ParsesAndUnescapes) {
  auto pairs = ParseQueryText("a=1&b=x+y&c=%41%2b&d&e=&=v&a=2");
  ASSERT_TRUE(pairs.ok()) << pairs.error().text;
  std::vector<std::pair<std::string, std::string>> want = {
      {"a", "1"}, {"b", "x y"}, {"c", "A+"}, {"d", ""}, {"e", ""}, {"", "v"}, {"a", "2"}};
  EXPECT_EQ(*pairs, want);
}

TEST(QueryText, MalformedIsAnError) {
  for (const char* bad : {"a=%zz", "a=%4", "a=%", "a=1;b=2", "%G1=x"}) {
    auto pairs = ParseQueryText(bad);
    EXPECT_FALSE(pairs.ok()) << bad;
  }
  EXPECT_EQ(ParseQueryText("a=%zz").error().text, "invalid URL escape \"%zz\"");
}

TEST(Form, BodyValuesComeBeforeQueryValues) {
  Request r;
  r.method = "POST";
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
  EXPECT_EQ(r.ParseForm()->First("topic"), nullptr);
  r.method = "POST";
  r.headers.clear();
  r.headers.emplace("Content-Type", "application/json");
  r.body = "{\"topic\":1}";
  EXPECT_EQ(r.ParseForm()->First("topic"), nullptr);
}

TEST(Form, MalformedBodyIsAnError) {
  Request r;
  r.method = "PUT";
  r.headers.emplace("Content-Type", "application/x-www-form-urlencoded");
  r.body = "a=%zz";
  EXPECT_FALSE(r.ParseForm().ok());
}

}  // namespace
