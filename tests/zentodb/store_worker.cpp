// Opens the registry of the working folder from a second process.
//   hold MS        take the store's lock, print "locked", keep it MS milliseconds
//   register P N   register topics P-0 .. P-(N-1); exit 1 when one fails
//   churn          register topics and add usage without end (to be killed)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "algoutils/logline.h"
#include "zentodb/opendb.h"
#include "zentodb/records.h"
#include "zentodb/store.h"

namespace {

void Say(const std::string& text) {
  std::string line = text + "\n";
  (void)!::write(1, line.data(), line.size());
}

std::string Registration(const std::string& topic, size_t description_size) {
  zentodb::TopicRegistration r;
  r.Algotopic = topic;
  r.Companyname = "Acme";
  r.Description = std::string(description_size, 'd');
  return r.ToJson();
}

}  // namespace

int main(int argc, char** argv) {
  algoutils::log::SetSink([](std::string_view) {});
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "hold" && argc == 3) {
    auto store = zentodb::Store::Open(zentodb::kStoreFile);
    if (!store.ok()) return 1;
    Say("locked");
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
    return 0;
  }
  if (mode == "register" && argc == 4) {
    int n = std::atoi(argv[3]);
    for (int i = 0; i < n; ++i) {
      std::string topic = std::string(argv[2]) + "-" + std::to_string(i);
      auto a = zentodb::Opendb(zentodb::kStoreFile, topic, 51, Registration(topic, 10));
      if (!a.ok() || a->reply.empty()) return 1;
    }
    return 0;
  }
  if (mode == "churn") {
    for (long i = 0;; ++i) {
      std::string topic = "churn-" + std::to_string(i);
      // Large records make each commit write many pages.
      auto a = zentodb::Opendb(zentodb::kStoreFile, topic, 51, Registration(topic, 20000));
      if (!a.ok()) return 1;
      zentodb::WriteUsage u;
      u.Byteswritten = 1000;
      auto b = zentodb::Opendb(zentodb::kStoreFile, "TopicId-churn-0", 12, u.ToJson());
      if (!b.ok()) return 1;
      if (i == 20) Say("started");
    }
  }
  std::fprintf(stderr, "usage: %s hold MS | register PREFIX N | churn\n", argv[0]);
  return 2;
}
