#pragma once
// The server's task queue: a worker per waiting request, grown on demand, so a
// handler that holds its answer open (a batch loop) never starves the others.
// Idle workers beyond a small core wait a while for new work, then end.
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace zento::http {

class GrowingTaskQueue : public httplib::TaskQueue {
 public:
  explicit GrowingTaskQueue(size_t core_workers = 8,
                            std::chrono::seconds idle_time = std::chrono::seconds(30));
  ~GrowingTaskQueue() override;

  void enqueue(std::function<void()> fn) override;
  void shutdown() override;

 private:
  void Work();

  const size_t core_workers_;
  const std::chrono::seconds idle_time_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable finished_;
  std::deque<std::function<void()>> jobs_;
  size_t workers_ = 0;
  size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace zento::http
