#pragma once
// Shared by the text search tests: a fixed clock in UTC, a fresh alert-mail
// window, and a tagger that answers what the test scripted.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "mainemail/alertthrottle.h"
#include "algoutils/clock.h"
#include "support/workdir.h"
#include "zento/textsearch/tagger.h"

namespace textsearchtest {

// 2023-11-14 22:13:20.123456789 UTC: a Unix time in nanoseconds beyond 2^53.
inline const std::chrono::system_clock::time_point kNow =
    std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::nanoseconds(1700000000123456789LL)));

class TextsearchTest : public testsupport::FixedClockTest {
 protected:
  void SetUp() override {
    FixedClockTest::SetUp();
    SetNow(kNow);
    mainemail::Clusterlastemaildatetime().Reset();
  }
  void TearDown() override {
    mainemail::Clusterlastemaildatetime().Reset();
    FixedClockTest::TearDown();
  }
};

// Tokens given as "text/TAG/LABEL" (label "O" when left out); entities as
// "text/LABEL".
inline zento::textsearch::Tagging Scripted(const std::vector<std::string>& tokens,
                                           const std::vector<std::string>& entities = {}) {
  zento::textsearch::Tagging t;
  for (const auto& spec : tokens) {
    auto a = spec.find('/');
    auto b = spec.find('/', a + 1);
    t.tokens.push_back({spec.substr(0, a), spec.substr(a + 1, b == std::string::npos ? b : b - a - 1),
                        b == std::string::npos ? "O" : spec.substr(b + 1)});
  }
  for (const auto& spec : entities) {
    auto a = spec.rfind('/');
    t.entities.push_back({spec.substr(0, a), spec.substr(a + 1)});
  }
  return t;
}

// Answers the tagging scripted for a text; any other text gets no tokens.
// Records what it was asked.
class ScriptedTagger : public zento::textsearch::Tagger {
 public:
  void Script(const std::string& text, zento::textsearch::Tagging tagging) { script_[text] = std::move(tagging); }
  zento::textsearch::Tagging Tag(std::string_view text) const override {
    std::lock_guard lock(mutex_);
    asked_.emplace_back(text);
    auto it = script_.find(std::string(text));
    return it == script_.end() ? zento::textsearch::Tagging{} : it->second;
  }
  std::vector<std::string> Asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  std::map<std::string, zento::textsearch::Tagging> script_;
  mutable std::mutex mutex_;
  mutable std::vector<std::string> asked_;
};

}  // namespace textsearchtest
