// The front's budgets shared among clients: request slots split into a share
// per client with room kept for verified tokens, a refusal that names the
// budget, and the handler's thread working for the request's client (the
// token in the body known once the body has arrived).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "algoutils/clientshare.h"
#include "support/http.h"
#include "zento/http/server.h"

namespace {
using namespace std::chrono_literals;
namespace http = zento::http;

// "/hold" holds its slot until released; "/who" answers the client its
// thread works for.
class SharesServer {
 public:
  explicit SharesServer(size_t max_requests) {
    server_.SetClientOf([](const http::Request& r) {
      const auto token = r.FirstFormValue("token");
      if (token && *token == "good") return algoutils::ClientId{"t:good", true};
      return algoutils::ClientId{"a:" + r.FirstFormValue("from").value_or(r.remote_addr), false};
    });
    server_.Route("/hold", [this](http::ResponseWriter& w, const http::Request&) {
      std::unique_lock<std::mutex> lock(mutex_);
      ++holding_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
      w.Write("held");
    });
    server_.Route("/who", [](http::ResponseWriter& w, const http::Request&) {
      const algoutils::ClientId& c = algoutils::CurrentClient();
      w.Write(c.key + (c.verified ? " verified" : ""));
    });
    http::ServerOptions options{"127.0.0.1", 0};
    options.limits.max_requests = max_requests;
    options.limits.io_threads = 2;
    auto port = server_.Bind(options);
    EXPECT_TRUE(port.ok());
    port_ = port.ok() ? *port : 0;
    EXPECT_TRUE(server_.Start().ok());
  }
  ~SharesServer() {
    Release();
    for (auto& t : holders_) t.join();
    server_.Stop();
  }
  // A request to "/hold" from the client, on a connection of its own; waits
  // until its handler holds its slot.
  void Hold(const std::string& query) {
    const int before = Holding();
    holders_.emplace_back([this, query] {
      testsupport::HttpClient client("127.0.0.1", port_);
      client.set_timeout(30s);
      (void)client.Get("/hold?" + query);
    });
    std::unique_lock<std::mutex> lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, 10s, [&] { return holding_ > before; })) << query;
  }
  int Holding() {
    std::lock_guard<std::mutex> lock(mutex_);
    return holding_;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  int port() const { return port_; }

 private:
  http::Server server_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  int holding_ = 0;
  bool released_ = false;
  std::vector<std::thread> holders_;
};

struct Answer {
  int status = 0;
  std::string body;
};
Answer Ask(int port, const std::string& target, const std::string& form = "") {
  testsupport::HttpClient client("127.0.0.1", port);
  client.set_timeout(10s);
  auto res = form.empty() ? client.Get(target) : client.Post(target, form, "application/x-www-form-urlencoded");
  return res ? Answer{res->status, res->body} : Answer{};
}

// Of 8 slots a client holds at most 2, and requests without a verified token
// together at most 7: past either, 503 with the budget and the part of it
// that is full; a verified token and other clients are still served.
TEST(ClientSharesTest, RequestSlotsAreSharedAmongClients) {
  SharesServer server(8);
  server.Hold("from=a");
  server.Hold("from=a");
  const Answer third = Ask(server.port(), "/who?from=a");
  EXPECT_EQ(third.status, 503);
  EXPECT_NE(third.body.find("{\"ERROR\":\"The service's budget of request slots is shared among its clients, and this "
                            "client holds its share (2)"),
            std::string::npos)
      << third.body;
  EXPECT_EQ(Ask(server.port(), "/who?from=b").status, 200);
  for (const char* from : {"b", "b", "c", "c", "d"}) server.Hold(std::string("from=") + from);
  const Answer anonymous = Ask(server.port(), "/who?from=e");
  EXPECT_EQ(anonymous.status, 503);
  EXPECT_NE(anonymous.body.find("keeps 1 of 8 for requests with a valid token"), std::string::npos) << anonymous.body;
  EXPECT_EQ(Ask(server.port(), "/who?token=good").status, 200);
}

// The handler's thread works for the request's client: its verified token,
// found in the query or, once it arrived, in the form body; else its address.
TEST(ClientSharesTest, TheHandlerWorksForTheRequestsClient) {
  SharesServer server(8);
  EXPECT_EQ(Ask(server.port(), "/who?token=good").body, "t:good verified");
  EXPECT_EQ(Ask(server.port(), "/who", "a=1&token=good").body, "t:good verified");
  EXPECT_EQ(Ask(server.port(), "/who?token=bad").body, "a:127.0.0.1");
  EXPECT_EQ(Ask(server.port(), "/who", "token=bad").body, "a:127.0.0.1");
}

}  // namespace
