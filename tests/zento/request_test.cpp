/*
 * Follows request parameters from raw text to typed variables. Query text is split and unescaped
 * into ordered pairs, a request's form puts the pairs of its body ahead of those of its query, and
 * a binder copies named form values into the caller's variables. Bad escapes and bad numbers come
 * back as errors that the caller has to check for, and a variable whose value is absent or
 * unreadable keeps what it held before.
 */
#include "zento/http/request.h"

#include <gtest/gtest.h>

#include "zento/http/binder.h"

namespace {
using namespace zento::http;

TEST(QueryText, ParsesAndUnescapes) {
  // A bare "+" becomes a space while "%2b" becomes a plus sign, so the two must not be decoded one
  // after the other. "d" and "e=" give the same empty value, an empty name is kept, and the second
  // "a" does not replace the first.
  auto pairs = ParseQueryText("a=1&b=x+y&c=%41%2b&d&e=&=v&a=2");
  ASSERT_TRUE(pairs.ok()) << pairs.error();
  std::vector<std::pair<std::string, std::string>> want = {
      {"a", "1"}, {"b", "x y"}, {"c", "A+"}, {"d", ""}, {"e", ""}, {"", "v"}, {"a", "2"}};
  EXPECT_EQ(*pairs, want);
}

TEST(QueryText, MalformedIsAnError) {
  // Covers wrong hex digits, escapes cut short, a semicolon as separator, and a bad escape in a
  // name instead of a value.
  for (const char* bad : {"a=%zz", "a=%4", "a=%", "a=1;b=2", "%G1=x"}) {
    auto pairs = ParseQueryText(bad);
    EXPECT_FALSE(pairs.ok()) << bad;
  }
  EXPECT_EQ(ParseQueryText("a=%zz").error(), "invalid URL escape \"%zz\"");
}

TEST(Form, BodyValuesComeBeforeQueryValues) {
  Request r;
  r.method = "POST";
  // The lower-case header name and the charset after the type must not keep the body from being
  // read as a form.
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
  // A body of another type is skipped, not reported: the form parses and just lacks the topic.
  r.body = "{\"topic\":1}";
  EXPECT_EQ(r.ParseForm()->First("topic"), nullptr);
}

TEST(Form, MalformedBodyIsAnError) {
  Request r;
  // A PUT body is read as a form too; the query is empty, so the error can only come from the
  // body.
  r.method = "PUT";
  r.headers.emplace("Content-Type", "application/x-www-form-urlencoded");
  r.body = "a=%zz";
  EXPECT_FALSE(r.ParseForm().ok());
}

TEST(Binder, TableOfValues) {
  FormValues form;
  form.Add("name", "topic1");
  form.Add("n", "-42");
  form.Add("empty", "");
  form.Add("big", "9223372036854775807");
  // These starting values act as defaults: an empty text or an absent name must leave them in
  // place.
  std::string name = "default", empty = "keep";
  int64_t n = 7, big = 0, absent = 5;
  ParamBinder b(form);
  b.Text("name", name).Int("n", n).Text("empty", empty).Int("big", big).Int("absent", absent);
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(name, "topic1");
  EXPECT_EQ(n, -42);
  EXPECT_EQ(empty, "keep");
  EXPECT_EQ(big, INT64_MAX);
  EXPECT_EQ(absent, 5);
}

TEST(Binder, FirstBadNumberStopsTheBinding) {
  FormValues form;
  form.Add("a", "1");
  form.Add("b", "12a");
  form.Add("c", "3");
  int64_t a = 0, b = 0, c = 0;
  ParamBinder binder(form);
  // Binding goes left to right and stops at "12a": a already holds 1, b and c keep 0 although "3"
  // is valid. Variables may thus be half filled, so check ok() before using them.
  binder.Int("a", a).Int("b", b).Int("c", c);
  ASSERT_FALSE(binder.ok());
  EXPECT_NE(binder.error()->find("12a"), std::string::npos);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(c, 0);
}

TEST(Binder, WholeNumberSyntax) {
  // Decimal digits with at most one sign: "007" is 7 and not octal, and spaces, fractions, hex and
  // exponents are refused. At the limits, 9223372036854775808 is one too many, while its negative
  // just fits.
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  } cases[] = {{"0", true, 0},     {"+5", true, 5},   {"-0", true, 0},  {"007", true, 7},
               {"1.5", false, 0},  {" 1", false, 0},  {"1 ", false, 0}, {"-", false, 0},
               {"0x10", false, 0}, {"1e3", false, 0}, {"9223372036854775808", false, 0},
               {"-9223372036854775808", true, INT64_MIN}};
  for (const auto& c : cases) {
    auto n = ParseWholeNumber(c.text);
    EXPECT_EQ(n.ok(), c.ok) << c.text;
    if (c.ok && n.ok()) {
      EXPECT_EQ(*n, c.value) << c.text;
    }
  }
  FormValues form;
  form.Add("i", "3000000000");
  // 3000000000 fits 64 bits but not an int, whose maximum is 2147483647. The binder must report
  // that instead of storing a wrapped number.
  int narrow = 1;
  EXPECT_FALSE(ParamBinder(form).Int("i", narrow).ok());
  EXPECT_EQ(narrow, 1);
}

}  // namespace
