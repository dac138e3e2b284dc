// Binding form values into a request record's fields.
#include "zento/binder.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "algoutils/errors.h"

namespace {
using namespace zento;
using http::FormValues;

// A parameter that is absent leaves its field alone (absent stays 5), and so does a text that is
// present but empty (empty stays "keep"). big is the largest int64_t and must be read without
// overflow.
TEST(Binder, TableOfValues) {
  FormValues form;
  form.Add("name", "topic1");
  form.Add("n", "-42");
  form.Add("empty", "");
  form.Add("big", "9223372036854775807");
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

// a is written before b fails, and c stays 0 although "3" is valid, so a failed binding can leave
// a record partly filled.
TEST(Binder, FirstBadNumberStopsTheBinding) {
  FormValues form;
  form.Add("a", "1");
  form.Add("b", "12a");
  form.Add("c", "3");
  int64_t a = 0, b = 0, c = 0;
  ParamBinder binder(form);
  binder.Int("a", a).Int("b", b).Int("c", c);
  ASSERT_FALSE(binder.ok());
  EXPECT_EQ(binder.error()->code, algoutils::BadRequestErrc::kInvalidParameter);
  EXPECT_EQ(binder.error()->text, "cannot read b: parsing \"12a\": invalid syntax");
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(c, 0);
}

// 3000000000 is above 2147483647, the largest 32-bit int, and is refused rather than cut down.
TEST(Binder, NarrowFieldsRefuseWideNumbers) {
  FormValues form;
  form.Add("i", "3000000000");
  int narrow = 1;
  EXPECT_FALSE(ParamBinder(form).Int("i", narrow).ok());
  EXPECT_EQ(narrow, 1);
}

}  // namespace
