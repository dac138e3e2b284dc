/*
 * Runs queued jobs in arrival order on detached threads that share the counts and the queue under
 * one mutex. A thread is added when the waiting jobs outnumber the idle workers. shutdown turns
 * new jobs away but returns only after the workers have emptied the queue and ended.
 */
#include "zento/http/taskqueue.h"

#include <thread>

namespace zento::http {

GrowingTaskQueue::GrowingTaskQueue(size_t core_workers, std::chrono::seconds idle_time)
    : core_workers_(core_workers), idle_time_(idle_time) {}

GrowingTaskQueue::~GrowingTaskQueue() { shutdown(); }

void GrowingTaskQueue::enqueue(std::function<void()> fn) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopping_) return;
  jobs_.push_back(std::move(fn));
  // With two idle workers, a second waiting job wakes one and a third starts a thread.
  if (idle_ >= jobs_.size()) {
    ready_.notify_one();
    return;
  }
  // Counted before the lock is released, so shutdown also waits for a thread that has not begun to
  // run.
  ++workers_;
  lock.unlock();
  std::thread([this] { Work(); }).detach();
}

void GrowingTaskQueue::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (jobs_.empty()) {
      ++idle_;
      bool woke = ready_.wait_for(lock, idle_time_, [this] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (!woke && workers_ > core_workers_) break;
      if (stopping_ && jobs_.empty()) break;
      continue;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    lock.lock();
  }
  if (--workers_ == 0) finished_.notify_all();
}

void GrowingTaskQueue::shutdown() {
  std::unique_lock<std::mutex> lock(mutex_);
  stopping_ = true;
  ready_.notify_all();
  finished_.wait(lock, [this] { return workers_ == 0; });
}

}  // namespace zento::http
