/*
 * Checks that a budget shared by many clients refuses a take for the expected reason and gets back
 * what was handed out, and that the current client follows work onto executor threads. The budget
 * tests drive Take, Give and Hold with a ClientId and read the outcome through Taken, TakenBy and
 * TakenUnverified. The three limits in braces are, in order, the whole, one client's share and the
 * room kept for verified tokens. The last test uses no budget: it nests ClientScope objects and
 * reads CurrentClient on its own thread and inside tasks.
 */
#include "algoutils/clientshare.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "algoutils/executor.h"

namespace algoutils {
namespace {

using Refusal = SharedBudget::Refusal;

// A default-constructed id stands for the service itself, which no share holds back: one case
// takes 6 at once where a client may have 4.
const ClientId kService{};
ClientId Verified(std::string key) { return {"t:" + key, true}; }
ClientId Anonymous(std::string key) { return {"a:" + key, false}; }

// Each case takes in order from a fresh budget of 10 in all, 4 a client, 3
// kept for verified tokens; the last take is the one checked.
TEST(SharedBudgetTest, SharesAndRoomKeptForVerifiedTokens) {
  struct Take {
    ClientId client;
    uint64_t n;
  };
  struct Case {
    const char* name;
    std::vector<Take> before;
    Take last;
    Refusal expected;
  };
  const std::vector<Case> cases = {
      {"a first take fits", {}, {Anonymous("1"), 4}, Refusal::kNone},
      {"one client past its share", {{Anonymous("1"), 3}}, {Anonymous("1"), 2}, Refusal::kClientShare},
      {"a take larger than a share", {}, {Verified("x"), 5}, Refusal::kClientShare},
      {"another client still fits", {{Anonymous("1"), 4}}, {Anonymous("2"), 3}, Refusal::kNone},
      {"anonymous clients leave the kept room",
       {{Anonymous("1"), 4}, {Anonymous("2"), 3}},
       {Anonymous("3"), 1},
       Refusal::kKeptForVerified},
      {"a verified token takes the kept room",
       {{Anonymous("1"), 4}, {Anonymous("2"), 3}},
       {Verified("x"), 3},
       Refusal::kNone},
      {"verified tokens fill the whole",
       {{Verified("x"), 4}, {Verified("y"), 4}},
       {Verified("z"), 3},
       Refusal::kTotal},
      {"the service's own work has no share", {{Anonymous("1"), 4}}, {kService, 6}, Refusal::kNone},
      {"the service's own work meets the total", {{kService, 8}}, {kService, 3}, Refusal::kTotal},
      {"a share is per key, not per verification",
       {{Verified("x"), 4}},
       {ClientId{"t:x", true}, 1},
       Refusal::kClientShare},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With 3 of 10 kept, anonymous clients together reach at most 7: after 4 and 3 a further 1 is
    // refused although 3 units are free.
    SharedBudget budget("units", {10, 4, 3});
    // These takes must succeed, or the last one would be judged from the wrong starting point.
    for (const auto& t : c.before) ASSERT_EQ(budget.Take(t.client, t.n), Refusal::kNone);
    const uint64_t before = budget.Taken();
    EXPECT_EQ(budget.Take(c.last.client, c.last.n), c.expected);
    EXPECT_EQ(budget.Taken(), before + (c.expected == Refusal::kNone ? c.last.n : 0)) << "a refusal takes nothing";
  }
}

TEST(SharedBudgetTest, GivingBackMakesRoomAgain) {
  SharedBudget budget("units", {10, 4, 3});
  ASSERT_EQ(budget.Take(Anonymous("1"), 4), Refusal::kNone);
  ASSERT_EQ(budget.Take(Anonymous("2"), 3), Refusal::kNone);
  ASSERT_EQ(budget.Take(Anonymous("3"), 1), Refusal::kKeptForVerified);
  // Giving back 4 of the 7 leaves 3, so client 3 can now take 4, which fills the anonymous room to
  // 7 again.
  budget.Give(Anonymous("1"), 4);
  EXPECT_EQ(budget.TakenBy("a:1"), 0u);
  EXPECT_EQ(budget.TakenUnverified(), 3u);
  EXPECT_EQ(budget.Take(Anonymous("3"), 4), Refusal::kNone);
  EXPECT_EQ(budget.Taken(), 7u);
}

TEST(SharedBudgetTest, HoldsGiveBackWhenTheyEnd) {
  SharedBudget budget("units", {10, 4, 0});
  {
    Refusal why = Refusal::kNone;
    BudgetHold hold = budget.Hold(Anonymous("1"), 3, &why);
    ASSERT_TRUE(hold);
    // 3 + 2 would pass the share of 4. The refused Grow leaves the hold at 3, so growing by 1
    // afterwards still fits.
    EXPECT_FALSE(hold.Grow(2, &why));
    EXPECT_EQ(why, Refusal::kClientShare);
    EXPECT_TRUE(hold.Grow(1));
    EXPECT_EQ(budget.TakenBy("a:1"), 4u);
    // The 4 units pass to the new hold. They must be given back once when the block ends, not once
    // for each object.
    BudgetHold moved = std::move(hold);
    EXPECT_EQ(budget.Taken(), 4u);
    BudgetHold refused = budget.Hold(Anonymous("1"), 1, &why);
    EXPECT_FALSE(refused);
    EXPECT_EQ(why, Refusal::kClientShare);
  }
  EXPECT_EQ(budget.Taken(), 0u);
}

TEST(SharedBudgetTest, RefusalsNameTheBudget) {
  // A total above 999 shows that the text groups digits: 1024 must read as 1,024.
  SharedBudget budget("request slots", {1024, 64, 256});
  EXPECT_NE(budget.RefusalText(Refusal::kClientShare).find("request slots"), std::string::npos);
  EXPECT_NE(budget.RefusalText(Refusal::kClientShare).find("64"), std::string::npos);
  EXPECT_NE(budget.RefusalText(Refusal::kKeptForVerified).find("valid token"), std::string::npos);
  EXPECT_NE(budget.RefusalText(Refusal::kTotal).find("1,024"), std::string::npos);
  EXPECT_EQ(budget.RefusalText(Refusal::kNone), "");
}

TEST(ClientScopeTest, NestsAndTravelsWithExecutorTasks) {
  EXPECT_TRUE(CurrentClient().service());
  Executor executor({.name = "clientscope-test", .min_workers = 1, .max_workers = 2, .queue_capacity = 8});
  {
    ClientScope outer(Anonymous("1"));
    {
      ClientScope inner(Verified("x"));
      EXPECT_EQ(CurrentClient().key, "t:x");
      std::promise<ClientId> seen;
      // The task runs on a worker thread, so it sees t:x only if the submitter's client was
      // carried along with it.
      ASSERT_TRUE(executor.TrySubmit([&seen] { seen.set_value(CurrentClient()); }));
      const ClientId got = seen.get_future().get();
      EXPECT_EQ(got.key, "t:x");
      EXPECT_TRUE(got.verified);
    }
    // The end of the inner scope brings back the outer client, not the service.
    EXPECT_EQ(CurrentClient().key, "a:1");
    std::promise<std::string> seen;
    executor.Submit([&seen] { seen.set_value(CurrentClient().key); });
    EXPECT_EQ(seen.get_future().get(), "a:1");
  }
  EXPECT_TRUE(CurrentClient().service());
  // The worker that ran the tasks works for the service again afterwards.
  std::promise<bool> service;
  ASSERT_TRUE(executor.TrySubmit([&service] { service.set_value(CurrentClient().service()); }));
  EXPECT_TRUE(service.get_future().get());
}

}  // namespace
}  // namespace algoutils
