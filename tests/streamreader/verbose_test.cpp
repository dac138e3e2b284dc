// A verbose read (debug level "2") logs an excerpt of the envelope it read,
// made as the envelope was written or from the read's own results: at the
// moment of its line it holds what a quiet read holds, never the envelope
// again.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "algoutils/logline.h"
#include "streamreader/reader.h"
#include "streamreader/streamtest.h"
#include "support/heap.h"

namespace streamreader {
namespace {

class VerboseReadTest : public streamtest::StreamTest {
 protected:
  void TearDown() override {
    algoutils::log::ResetSink();
    algoutils::log::SetDebugLevel("0");
    StreamTest::TearDown();
  }
};

TEST_F(VerboseReadTest, TheLineQuotesTheEnvelopeWithoutHoldingItAgain) {
  ZENTO_REQUIRE_SERVICE(broker, "ZENTO_TEST_KAFKA");
  constexpr int kPartitions = 8, kEach = 500;
  const std::string topic = NewTopic("rd-verbose", kPartitions);
  FillPadded(topic, kPartitions, kEach, 1000);
  const StreamReadRequest r = Request({topic}, kEach, 0);
  const size_t envelope = consumetopicstream(r).envelope.size();  // also opens the read clients
  ASSERT_GT(envelope, size_t{kPartitions * kEach * 1000});

  // Each way of reading, and what it holds itself when its line is written:
  // its results (the envelope, near enough), or nothing of it when written out.
  const struct {
    const char* what;
    std::function<void()> read;
    size_t holds;
  } cases[] = {
      {"written out as it is read", [&] { (void)consumetopicstreamto(r, [](std::string_view) {}, size_t{2} << 20); },
       0},
      {"whole", [&] { (void)consumetopicstream(r); }, envelope},
      {"as elements", [&] { (void)consumetopicstreamelements(r); }, envelope},
      {"each stream handed over", [&] { (void)consumetopicstreameach(r, [](size_t, std::string) {}); }, 0},
      {"as results", [&] { (void)consumetopicstreamresults(r); }, envelope},
      {"in parts", [&] { (void)consumetopicstreamparts(r, [](size_t, size_t, const std::string&) {}); }, envelope},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string line;
    size_t at_line = 0;
    algoutils::log::SetSink([&](std::string_view text) {
      if (text.find("consumetopicstream Retrieved") == std::string_view::npos) return;
      at_line = testsupport::HeapBytesInUse();
      line.assign(text);
    });
    algoutils::log::SetDebugLevel("2");
    const size_t before = testsupport::HeapBytesInUse();
    c.read();
    algoutils::log::SetDebugLevel("0");
    algoutils::log::ResetSink();
    ASSERT_FALSE(line.empty()) << "no verbose line";
    EXPECT_NE(line.find("(" + std::to_string(envelope) + " bytes)"), std::string::npos) << line;
    EXPECT_LT(line.size(), size_t{1024});
    EXPECT_LT(at_line - std::min(at_line, before), c.holds + envelope / 4);
  }
}

}  // namespace
}  // namespace streamreader
