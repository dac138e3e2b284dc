// The store frame: file, lock, request object, dispatch and failures.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "registry_fixture.h"
#include "zentodb/request.h"

// Runs the registry's store against a zento.db in the working folder and checks what survives:
// replaced or damaged files, odd requests and names, competing threads and processes, a killed
// writer. Tests within one process go through Opendb or the fixture's Call, Record and Field.
// Those that need a second process start the store worker through Worker; the lock and kill tests
// first wait for a line on its pipe, so the child is known to have reached a certain point before
// the test goes on.
extern char** environ;

namespace zentodbtest {
namespace {

using testsupport::FileMode;
using testsupport::ReadFile;
using testsupport::WriteFile;

// A child process running the store worker, its standard output on a pipe.
class Worker {
 public:
  // The child's standard output becomes the pipe's write end. The parent closes its own copy after
  // the spawn, because WaitFor would otherwise never see the end of the output when the child
  // exits. A failed pipe or spawn leaves pid_ at -1, which started() reports.
  explicit Worker(std::vector<std::string> args) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    args.insert(args.begin(), ZENTODB_STORE_WORKER);
    // These pointers lead into the strings of args, so args must not change from here until the
    // spawn; that is why the program path is inserted first. The list must end with a null
    // pointer.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawn returns its error and leaves the pid unspecified on failure, hence the reset.
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
  }
  // A test that leaves early through an ASSERT still ends its child here, so no process keeps the
  // store's lock for the next test. After a successful Wait() pid_ is -1 and no signal goes to a
  // number the system may have given to another process.
  ~Worker() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    if (out_ >= 0) ::close(out_);
  }
  // Reads until the line arrives or the output ends.
  bool WaitFor(const std::string& line) {
    std::string seen;
    char c;
    // Reading one byte at a time leaves everything after the matching line in the pipe for a later
    // call. There is no time limit: the call blocks until the line comes or the child closes its
    // output.
    while (::read(out_, &c, 1) == 1) {
      if (c == '\n') {
        if (seen == line) return true;
        seen.clear();
      } else {
        seen.push_back(c);
      }
    }
    return false;
  }
  // Returns the raw wait status, to be read with WIFEXITED and WEXITSTATUS; a plain 0 means exit
  // code 0. A second call finds pid_ at -1 and returns 0 without waiting.
  int Wait() {
    int status = 0;
    if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) pid_ = -1;
    return status;
  }
  // Needs started() to be true, since kill with pid -1 addresses every process the caller may
  // signal. The child is not reaped here, so Wait() has to follow.
  void Kill() { ::kill(pid_, SIGKILL); }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

using StoreTest = RegistryTest;

TEST_F(StoreTest, UnknownOperationCreatesAnEmptyPrivateStore) {
  for (int op : {0, 100, -1, 1000}) {
    auto a = zentodb::Opendb("zento.db", "x", op, "{}");
    ASSERT_TRUE(a.ok()) << op;
    EXPECT_EQ(a->reply, "");
    EXPECT_FALSE(a->error.has_value());
  }
  EXPECT_EQ(FileMode("zento.db"), 0600u);
  EXPECT_FALSE(std::filesystem::exists("zento.db-lock"));  // one file, nothing beside it
  // Operation 81 answers with the number of topics, a comma and the kilobytes written.
  EXPECT_EQ(Call("", 81), "0,0.0");
}

TEST_F(StoreTest, ExistingFileKeepsItsMode) {
  // Operation 0 does nothing to the records, but running it creates the file whose mode is changed
  // next.
  EXPECT_EQ(Call("", 0), "");
  ::chmod("zento.db", 0640);
  EXPECT_EQ(Call("", 82), "0");
  EXPECT_EQ(FileMode("zento.db"), 0640u);
}

TEST_F(StoreTest, FileThatIsNotAStoreIsAnErrorAndStaysUntouched) {
  const std::string garbage(9000, 'x');
  WriteFile("zento.db", garbage);
  testsupport::LogCapture logs;
  // Operation 0 is in the list because even an operation without work must fail when the file
  // can't be opened as a store.
  for (int op : {0, 13, 51, 8}) {
    auto a = zentodb::Opendb("zento.db", "TopicId-t", op, "{}");
    EXPECT_FALSE(a.ok()) << op;
  }
  EXPECT_TRUE(logs.Contains("Opendb zentodb - "));
  EXPECT_EQ(ReadFile("zento.db"), garbage);
}

// The process keeps the store open between operations; a file replaced at
// its path, or rewritten in place, is what the next operation reads.
TEST_F(StoreTest, AFileReplacedOrRewrittenIsReadAsItIsNow) {
  NewTopic("kept");
  std::filesystem::copy_file("zento.db", "copy.db");
  // The copy was taken before this topic, so after the rename a missing "later" proves that the
  // new file is read and not the one held open.
  NewTopic("later");
  ASSERT_TRUE(Record("TopicId-later"));
  std::filesystem::rename("copy.db", "zento.db");  // another file now
  EXPECT_FALSE(Record("TopicId-later"));
  EXPECT_TRUE(Record("TopicId-kept"));

  // The garbage has exactly the file's size, and opening with in and out neither truncates nor
  // replaces the file. Neither a new size nor a new file identity gives the change away.
  const std::string garbage(static_cast<size_t>(std::filesystem::file_size("zento.db")), 'x');
  {
    // The same file, overwritten where it stands.
    std::ofstream out("zento.db", std::ios::binary | std::ios::in | std::ios::out);
    out.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  EXPECT_FALSE(zentodb::Opendb("zento.db", "TopicId-kept", 13, "{}").ok());
  EXPECT_EQ(ReadFile("zento.db"), garbage);

  std::filesystem::remove("zento.db");  // gone: a new, empty store
  EXPECT_FALSE(Record("TopicId-kept"));
  EXPECT_EQ(NewTopic("again").empty(), false);
}

TEST_F(StoreTest, FolderInPlaceOfTheFileIsAnError) {
  std::filesystem::create_directory("zento.db");
  EXPECT_FALSE(zentodb::Opendb("zento.db", "", 8, "").ok());
}

TEST_F(StoreTest, RequestObjectDefaults) {
  struct Case {
    std::string json;
    bool present;
    std::string text;
    int64_t number;
    std::optional<int64_t> optional;
  };
  // Only a JSON object counts as present; an array, a bare string or broken text does not. A value
  // of the wrong type reads like a missing one: the text "7" gives Int 0, and 1.5 gives OptInt
  // nothing. 18446744073709551615 is beyond int64_t and also gives 0. OptInt alone tells a missing
  // number from a real 0.
  const std::vector<Case> cases = {
      {R"({"K":"v","N":7,"P":8})", true, "v", 7, 8},
      {R"({"K":null,"N":null,"P":null})", true, "", 0, std::nullopt},
      {R"({"K":5,"N":"7","P":1.5})", true, "", 0, std::nullopt},
      {R"({"k":"v","n":7})", true, "", 0, std::nullopt},  // names are case-sensitive
      {R"({"N":18446744073709551615})", true, "", 0, std::nullopt},
      {"", false, "", 0, std::nullopt},
      {"[1,2]", false, "", 0, std::nullopt},
      {R"({"K":"v")", false, "", 0, std::nullopt},
      {"\"text\"", false, "", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = zentodb::RequestObject::Parse(c.json);
    EXPECT_EQ(r.present(), c.present) << c.json;
    EXPECT_EQ(r.Text("K"), c.text) << c.json;
    EXPECT_EQ(r.Int("N"), c.number) << c.json;
    EXPECT_EQ(r.OptInt("P"), c.optional) << c.json;
  }
}

TEST_F(StoreTest, OperationsRunToTheirEndWithMissingKeys) {
  // A producer check without a producer id, a consumer check without anything.
  NewTopic("t");
  // The unreadable request leaves the producer id empty, yet the record exists, so the answer is
  // NOTOK and not NOBUCKET.
  EXPECT_EQ(Call("TopicId-t", 13, "not json"), "NOTOK");
  EXPECT_EQ(Call("", 7, ""), "");
  EXPECT_EQ(Call("TopicId-t", 15, "{}"), "SUCCESS");
  EXPECT_EQ(Field("TopicId-t", "Updated"), "");
  EXPECT_EQ(Field("TopicId-t", "Companyname"), "Acme");
}

TEST_F(StoreTest, NamesWithQuotesSlashesAndNonAscii) {
  for (std::string topic : {"a\"b", "x/../y", "caf\xC3\xA9-\xE6\x97\xA5", "back\\slash", "new\nline"}) {
    std::string id = NewTopic(topic);
    ASSERT_TRUE(id.starts_with("ProducerId-KJW-")) << topic;
    EXPECT_EQ(Call("TopicId-" + topic, 13, zentodb::ProducerCheck{id}.ToJson()), "OK") << topic;
    std::string cid = Subscribe("e@x", topic);
    ASSERT_FALSE(cid.empty()) << topic;
  }
  // Every report stays valid JSON.
  EXPECT_TRUE(nlohmann::json::accept("{" + Call("", 9) + "}"));
  // These reports carry the topic names, so a quote, backslash or newline left unescaped would
  // make the parse fail.
  EXPECT_TRUE(nlohmann::json::accept(Call("", 32)));
  EXPECT_TRUE(nlohmann::json::accept(Call("", 321)));
  EXPECT_FALSE(std::filesystem::exists("x"));  // a name never becomes a path
}

TEST_F(StoreTest, BucketNamesPastTheKeyLimit) {
  size_t limit = 0;
  {
    // The inner block closes this handle before the operations below open the store again.
    auto store = zentodb::Store::Open("zento.db");
    ASSERT_TRUE(store.ok());
    limit = store->MaxNameSize();
  }
  // The prefix "TopicId-" is 8 bytes. The other name fills the limit by itself and goes 8 bytes
  // over it once prefixed.
  const std::string fits(limit - 8, 'a');  // "TopicId-" + fits is exactly the limit
  const std::string too_long(limit, 'a');
  EXPECT_TRUE(NewTopic(fits).starts_with("ProducerId-"));
  auto a = zentodb::Opendb("zento.db", too_long, 51, TopicRequest(too_long).ToJson());
  ASSERT_FALSE(a.ok());
  EXPECT_NE(a.error().text.find("too long"), std::string::npos);
  // Reads of such a name find nothing; the store stays usable.
  EXPECT_EQ(Call("TopicId-" + too_long, 13, "{}"), "NOBUCKET");
  EXPECT_EQ(Call("", 81), "1,0.0");
}

TEST_F(StoreTest, EmptyBucketNameForAWriteIsAnError) {
  zentodb::GroupRegistration g;  // no Groupid
  // The bucket name comes from the request's Groupid here, which is empty.
  EXPECT_FALSE(zentodb::Opendb("zento.db", "", 19, g.ToJson()).ok());
  EXPECT_EQ(Call("", 82), "0");
}

TEST_F(StoreTest, ConcurrentThreadsLoseNothing) {
  NewTopic("shared");
  constexpr int kThreads = 8;
  constexpr int kEach = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run. Each round pairs a
    // new record with an addition to one shared record, so both lost inserts and lost updates
    // would show in the totals.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string topic = "t" + std::to_string(t) + "-" + std::to_string(i);
        auto a = zentodb::Opendb("zento.db", topic, 51, TopicRequest(topic).ToJson());
        zentodb::WriteUsage u;
        u.Byteswritten = 3;
        u.Activewritedays = 1;
        auto b = zentodb::Opendb("zento.db", "TopicId-shared", 12, u.ToJson());
        if (!a.ok() || !b.ok() || a->reply.empty()) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // 8 threads times 40 rounds make 320 additions: 321 topics with "shared", 960 bytes and 320
  // active days.
  const int adds = kThreads * kEach;
  EXPECT_EQ(Call("", 81), std::to_string(adds + 1) + "," + zentodb::FormatKb(3 * adds));
  EXPECT_EQ(Field("TopicId-shared", "Activewritedays"), std::to_string(adds));
}

TEST_F(StoreTest, SecondProcessWaitsForTheLock) {
  // The child holds the lock for 400 ms, but the clock starts only after "locked" has been read,
  // when part of that time is gone. The bound of 200 ms leaves room for this.
  Worker holder({"hold", "400"});
  ASSERT_TRUE(holder.started());
  ASSERT_TRUE(holder.WaitFor("locked"));
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(NewTopic("after").starts_with("ProducerId-"));
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(200));  // it ran only once the holder had closed
  EXPECT_EQ(holder.Wait(), 0);
}

TEST_F(StoreTest, TwoProcessesSerialiseTheirWrites) {
  constexpr int kEach = 150;
  // The worker registers w-0 to w-149 and this process p-0 to p-149. The names never meet, so 300
  // topics must remain. The count is read only after the worker has ended.
  Worker other({"register", "w", std::to_string(kEach)});
  ASSERT_TRUE(other.started());
  for (int i = 0; i < kEach; ++i) {
    std::string topic = "p-" + std::to_string(i);
    ASSERT_FALSE(NewTopic(topic).empty());
  }
  int status = other.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Call("", 81), std::to_string(2 * kEach) + ",0.0");
}

TEST_F(StoreTest, KillDuringWritesLeavesAReadableStore) {
  for (int round = 0; round < 3; ++round) {
    Worker churn({"churn"});
    ASSERT_TRUE(churn.started());
    ASSERT_TRUE(churn.WaitFor("started"));
    // The kill comes 20, 50 and 80 ms after "started", to hit different moments of the writing.
    // The worker prints that line after its 21st round, so churn-0 already has usage.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 30 * round));
    churn.Kill();
    // Reaping the child makes sure that it is gone before the store is opened here.
    churn.Wait();
    // Every record decodes, the counters agree with themselves, writes go on.
    auto totals = Call("", 81);
    ASSERT_NE(totals.find(','), std::string::npos) << totals;
    ASSERT_TRUE(nlohmann::json::accept(Call("", 321)));
    EXPECT_FALSE(NewTopic("after-" + std::to_string(round)).empty());
    // The record keeps the same amount in bytes and in kilobytes; a half-applied update would
    // leave the two apart.
    EXPECT_EQ(Field("TopicId-churn-0", "Byteswritten(Kb)"),
              zentodb::FormatKb(std::stoll(Field("TopicId-churn-0", "Byteswritten(B)"))));
  }
}

}  // namespace
}  // namespace zentodbtest
