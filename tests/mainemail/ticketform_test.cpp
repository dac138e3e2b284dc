/*
 * Checks how an alert row becomes a ticket: BuildTicketForm splits the row at its commas and fills
 * form fields through a JSON map of form field to column name, then EncodeTicketBody writes the
 * form as a request body. Both return a result that holds either the value or an error text, so
 * the tests check ok() before they read it. The column positions depend on the row kind passed in
 * beside the row.
 */
#include <gtest/gtest.h>

#include "algoutils/json.h"
#include "mainemail/servicenow.h"

namespace {
using namespace mainemail;

// Positions count from 0: the topic is at 2, the company at 5, the location at 9. A consumer row
// carries its producer id at 10, a position the ten fields of kProducerRow do not reach.
const std::string kConsumerRow =
    "2025-03-04 10:00:00,ConsumerId-c1,orders,broker1,9092,ACME,ops@acme.com,Ann,Idle consumer,"
    "Berlin,ProducerId-p1";
const std::string kProducerRow =
    "2025-03-04 10:00:00,ProducerId-p1,orders,broker1,9092,ACME,ops@acme.com,Ann,Silent topic,"
    "Berlin";

TEST(TicketForm, MapsColumnsByTheRowKind) {
  struct Case {
    std::string name, row, types, map;
    TicketForm expected;
  } cases[] = {
      {"topic and priority only", kProducerRow, "producer",
       R"({"short_description":"Topic","urgency":"Priority"})",
       {{"short_description", "orders"}, {"urgency", "Low"}}},
      {"consumer columns", kConsumerRow, "consumer",
       R"({"a":"LastReadofTopic","b":"Consumerid","c":"Producerid","d":"Assignedto","e":"Location"})",
       {{"a", "2025-03-04 10:00:00"}, {"b", "ConsumerId-c1"}, {"c", "ProducerId-p1"},
        {"d", "team-kafka"}, {"e", "Berlin"}}},
      {"producer rows have no consumer columns", kProducerRow, "producer",
       R"({"a":"LastReadofTopic","b":"Consumerid","c":"LastWritetoTopic","d":"Producerid"})",
       {{"c", "2025-03-04 10:00:00"}, {"d", "ProducerId-p1"}}},
      {"any other kind counts as producer", kProducerRow, "alerts",
       R"({"c":"LastWritetoTopic","x":"LastReadofTopic"})", {{"c", "2025-03-04 10:00:00"}}},
      {"values that are not texts or not names add nothing", kProducerRow, "producer",
       R"({"a":1,"b":null,"c":["Topic"],"d":"Nonsense","e":"topic","f":"Topic"})",
       {{"f", "orders"}}},
      {"comma in a field shifts later columns", "t,p,orders,b,9092,Acme, Inc.,mail", "producer",
       R"({"company":"Companyname","email":"Contactemail"})",
       {{"company", "Acme"}, {"email", " Inc."}}},
      {"empty map", kProducerRow, "producer", "{}", {}},
  };
  for (const auto& c : cases) {
    // The last argument answers "Assignedto". Like "Priority", which gives "Low", it does not come
    // from the row.
    auto form = BuildTicketForm(c.row, c.types, c.map, "team-kafka");
    ASSERT_TRUE(form.ok()) << c.name << ": " << form.error().text;
    EXPECT_EQ(*form, c.expected) << c.name;
  }
}

// A field the row is too short for fails the whole form, whereas an unknown column name is merely
// left out. In "t,p" the "Priority" field passes because it needs no column, and "Topic" at
// position 2 is the one reported.
TEST(TicketForm, BadMapsAndShortRowsAreErrors) {
  struct Case {
    std::string row, types, map, error;
  } cases[] = {
      {kProducerRow, "producer", "", "not valid JSON"},
      {kProducerRow, "producer", "{\"a\":\"Topic\"", "not valid JSON"},
      {kProducerRow, "producer", "[\"Topic\"]", "not a JSON object"},
      {kProducerRow, "producer", "\"Topic\"", "not a JSON object"},
      {"t,p", "producer", R"({"a":"Priority","b":"Topic"})",
       "alert row has 2 fields; form field \"b\" needs Topic at position 2"},
      {kProducerRow, "consumer", R"({"p":"Producerid"})", "needs Producerid at position 10"},
  };
  for (const auto& c : cases) {
    auto form = BuildTicketForm(c.row, c.types, c.map, "");
    ASSERT_FALSE(form.ok()) << c.map;
    EXPECT_NE(form.error().text.find(c.error), std::string::npos) << form.error().text;
  }
}

TEST(TicketForm, BodyMatchesTheContentType) {
  // The fields are given as z, a and expected as a, z in both encodings, so the body does not
  // follow the order of this list.
  TicketForm form{{"z", "a b&c=d"}, {"a", "<b>\"quoted\"</b> é"}};
  auto urlencoded = EncodeTicketBody(form, "application/x-www-form-urlencoded; charset=UTF-8");
  ASSERT_TRUE(urlencoded.ok());
  EXPECT_EQ(*urlencoded, "a=%3Cb%3E%22quoted%22%3C%2Fb%3E+%C3%A9&z=a+b%26c%3Dd");

  // The type is matched without regard to case, parameters after the semicolon are ignored, and a
  // "+json" suffix counts as JSON.
  for (std::string type : {"application/json", "Application/JSON; charset=utf-8",
                           "application/vnd.api+json"}) {
    auto json = EncodeTicketBody(form, type);
    ASSERT_TRUE(json.ok()) << type;
    EXPECT_EQ(*json, R"({"a":"<b>\"quoted\"</b> é","z":"a b&c=d"})") << type;
  }
  // The last type begins like JSON but holds a line break, which would start a new header line, so
  // it must be refused.
  for (std::string type : {"text/plain", "multipart/form-data", "application/json\r\nX-Evil: 1"}) {
    auto bad = EncodeTicketBody(form, type);
    EXPECT_FALSE(bad.ok()) << type;
  }
}

}  // namespace
