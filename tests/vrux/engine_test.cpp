// The VRUX engine client against a stand-in engine on loopback: the address
// and query it sends, the time-out rule, and every kind of failed call.
#include "vrux/engine.h"

#include <gtest/gtest.h>

#include "algoutils/errors.h"
#include "quild/quildstandin.h"
#include "support/logcapture.h"
#include "support/workdir.h"
#include "vrux/vruxstandin.h"

namespace {

using testsupport::WriteFile;
using vrux::EngineCall;
using algoutils::BadRequestErrc;
using algoutils::PeerErrc;
using vruxtest::VruxStandIn;
using Mode = VruxStandIn::Mode;

class VruxEngineTest : public testsupport::WorkdirTest {
 protected:
  // A call that would succeed as it stands; tests change just the field they are about.
  EngineCall Call(const std::string& path = "/zentotraining") const {
    EngineCall call;
    call.host = engine_.host();
    call.port = engine_.port();
    call.path = path;
    call.timeout_seconds = 30;
    return call;
  }
  VruxStandIn engine_;
};

TEST_F(VruxEngineTest, SendsAGetWithTheQueryInKeyOrderFormEncoded) {
  testsupport::LogCapture logs;
  EngineCall call = Call();
  // Deliberately out of order. Keys are sorted by byte value, which puts the capital Z of "Zeta"
  // before all the lower-case keys.
  call.params = {
      {"topicid", "3"},
      {"produceto", "model topic"},
      {"identifier", "a&b=c/d?e+f"},
      {"Zeta", "upper case sorts first"},
      {"companyname", "Société"},
      {"trainingdatafilepath", ""},
  };
  // The second argument says whether the body must be a JSON object.
  auto answer = vrux::CallEngine(call, true);
  ASSERT_TRUE(answer.ok()) << answer.error().text;
  EXPECT_EQ(*answer, VruxStandIn::kDefaultModel);

  auto seen = engine_.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].path, "/zentotraining");
  EXPECT_EQ(seen[0].content_type, "application/json");
  // Form encoding turns a space into "+", so a real plus has to be sent as %2B. The é goes out as
  // its two UTF-8 bytes, %C3%A9, and an empty value still sends its key and "=".
  EXPECT_EQ(seen[0].raw_query,
            "Zeta=upper+case+sorts+first&companyname=Soci%C3%A9t%C3%A9&"
            "identifier=a%26b%3Dc%2Fd%3Fe%2Bf&produceto=model+topic&topicid=3&"
            "trainingdatafilepath=");
  // Decoding gives back the original text, so the encoding loses nothing.
  EXPECT_EQ(seen[0].params["identifier"], "a&b=c/d?e+f");
  EXPECT_EQ(seen[0].params["companyname"], "Société");

  auto address = vrux::EngineAddress(call);
  ASSERT_TRUE(address.ok());
  // EngineAddress must give exactly the address that CallEngine requested, query included.
  EXPECT_EQ(*address, "http://127.0.0.1:" + std::to_string(engine_.port()) + "/zentotraining?" +
                          seen[0].raw_query);
  // The client itself prints no query value.
  EXPECT_FALSE(logs.Contains("model topic"));
  EXPECT_FALSE(logs.Contains("model+topic"));
  EXPECT_TRUE(logs.Contains("CloseHttpClient Closing Idle connections"));
}

TEST_F(VruxEngineTest, AddressesThatCannotBeBuiltSendNothing) {
  // Each row breaks one thing: the bad hosts come with the engine's real port, and the bad ports
  // with its real host. The host has to be a plain http address without port, path, user or query,
  // and the port must lie in 1 to 65535, so 65536 is the first one too high.
  struct Case {
    std::string host;
    int64_t port;
  } cases[] = {
      {"ftp://127.0.0.1", engine_.port()},
      {"file:///etc/passwd", engine_.port()},
      {"127.0.0.1", engine_.port()},  // no scheme
      {"", engine_.port()},
      {"http://127.0.0.1:1", engine_.port()},  // a port of its own
      {"http://127.0.0.1/api", engine_.port()},
      {"http://user:pw@127.0.0.1", engine_.port()},
      {"http://127.0.0.1?x=1", engine_.port()},
      {engine_.host(), -1},  // the training endpoint's default vruxport
      {engine_.host(), 0},
      {engine_.host(), 65536},
  };
  for (const auto& c : cases) {
    EngineCall call = Call();
    call.host = c.host;
    call.port = c.port;
    auto answer = vrux::CallEngine(call, true);
    ASSERT_FALSE(answer.ok()) << c.host << " " << c.port;
    EXPECT_EQ(answer.error().code, BadRequestErrc::kInvalidValue) << c.host << " " << c.port;
    EXPECT_FALSE(answer.error().text.empty());
  }
  EXPECT_TRUE(engine_.requests().empty());
}

TEST_F(VruxEngineTest, FailedCallsCarryTheirKind) {
  // The error kind tells how far the call got. Without any response it is kNoAnswer; a status
  // other than success is kBadStatus; a response that started but cannot be used is kUnreadable.
  // That is why a stalled body and a silent engine differ although both run into the time-out.
  struct Case {
    const char* name;
    Mode mode;
    int64_t timeout;
    PeerErrc want;
  } cases[] = {
      {"status 500", Mode::kStatus500, 30, PeerErrc::kBadStatus},
      {"redirect is not followed", Mode::kRedirect, 30, PeerErrc::kBadStatus},
      {"not a JSON object", Mode::kNotJsonObject, 30, PeerErrc::kUnreadable},
      {"body cut short", Mode::kTruncated, 30, PeerErrc::kUnreadable},
      {"body stops half-way", Mode::kStalled, 1, PeerErrc::kUnreadable},
      {"no answer", Mode::kSilent, 1, PeerErrc::kNoAnswer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    engine_.set_mode(c.mode);
    EngineCall call = Call();
    call.timeout_seconds = c.timeout;
    auto answer = vrux::CallEngine(call, true);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().code, c.want) << answer.error().text;
    EXPECT_FALSE(answer.error().text.empty());
  }
  // Only the training path promises an object; other operations answer text.
  engine_.set_mode(Mode::kNotJsonObject);
  // The same HTML body that failed above is accepted once no JSON object is asked for.
  EXPECT_TRUE(vrux::CallEngine(Call("/zentoanomalytrainvrux"), false).ok());
  // Each call is one request: the redirect target was never asked.
  for (const auto& seen : engine_.requests()) EXPECT_NE(seen.path, "/elsewhere");
}

TEST_F(VruxEngineTest, NothingListeningIsNoAnswer) {
  EngineCall call = Call();
  call.port = quildtest::ClosedPort();
  auto answer = vrux::CallEngine(call, true);
  ASSERT_FALSE(answer.ok());
  // A refused connection has the same code as an engine that accepts and stays silent, so callers
  // cannot tell the two apart by it.
  EXPECT_EQ(answer.error().code, PeerErrc::kNoAnswer);
}

// The cap is the setting if it is a positive number, otherwise 3600. A request of zero or less
// takes the cap, and any other request takes the smaller of the two: with cap 20, 99 becomes 20
// and 5 stays 5. With "-4" the cap falls back to 3600, which cuts 9000 down.
TEST_F(VruxEngineTest, TimeOutIsTheRequestsCappedBySetting) {
  struct Case {
    const char* cap_setting;
    int64_t requested;
    int64_t want;
  } cases[] = {
      {"", 0, 3600},      {"", -1, 3600},      {"", 1, 1},
      {"", 7200, 3600},   {"20", 0, 20},       {"20", 5, 5},
      {"20", 99, 20},     {"abc", 0, 3600},    {"-4", 9000, 3600},
  };
  for (const auto& c : cases) {
    // Rewritten for each row; EngineTimeout has to pick up the new value without settings being
    // published again.
    WriteFile("zento.env", std::string("VRUXTIMEOUTSECONDS=") + c.cap_setting + "\n");
    EXPECT_EQ(vrux::EngineTimeout(c.requested).count(), c.want)
        << "cap " << c.cap_setting << ", requested " << c.requested;
  }
}

TEST_F(VruxEngineTest, ZeroTimeOutMeansTheCapNotNoLimit) {
  WriteFile("zento.env", "VRUXTIMEOUTSECONDS=1\n");
  engine_.set_mode(Mode::kSilent);
  EngineCall call = Call();
  call.timeout_seconds = 0;
  auto answer = vrux::CallEngine(call, true);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().code, PeerErrc::kNoAnswer);
}

TEST_F(VruxEngineTest, SlowAnswerWithinTheTimeOutArrives) {
  engine_.set_mode(Mode::kSlow);
  // Longer than the one-second limits used above, so a zero time-out treated as a very short one
  // would fail here.
  engine_.set_delay(std::chrono::milliseconds(1500));
  EngineCall call = Call();
  call.timeout_seconds = 0;  // the 3600-second cap
  auto answer = vrux::CallEngine(call, true);
  ASSERT_TRUE(answer.ok()) << answer.error().text;
  EXPECT_EQ(*answer, VruxStandIn::kDefaultModel);
}

}  // namespace
