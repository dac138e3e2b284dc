#include "algoutils/executor.h"

#include <atomic>
#include <exception>

#include "algoutils/clientshare.h"
#include "algoutils/logline.h"
#include "algoutils/threads.h"

namespace algoutils {
namespace {

// The executor whose worker runs on this thread, if any.
thread_local const Executor* tls_owner = nullptr;

void RunGuarded(const std::string& name, Executor::Task& task) {
  try {
    task();
  } catch (const std::exception& e) {
    log::ErrorNoThrow({name, " task failed: ", e.what()});
  } catch (...) {
    log::ErrorNoThrow({name, " task failed"});
  }
}

}  // namespace

Executor::Executor(ExecutorOptions options) : options_(std::move(options)) {
  std::lock_guard<std::mutex> lock(mutex_);
  while (workers_ < options_.min_workers && StartWorkerLocked()) {
  }
}

Executor::~Executor() {
  std::unique_lock<std::mutex> lock(mutex_);
  stopping_ = true;
  work_.notify_all();
  space_.notify_all();
  exited_.wait(lock, [this] { return workers_ == 0; });
  std::vector<std::thread> finished = std::move(finished_);
  lock.unlock();
  // A worker counted out is still running its thread's exit (thread-local
  // destructors, some of them a library's): a process that ends right after
  // this must not race them.
  for (std::thread& t : finished) t.join();
}

void Executor::JoinFinished(std::unique_lock<std::mutex>& lock) {
  // Joined outside the lock: a thread's exit runs thread-local destructors,
  // some of them a library's, and every submission and worker takes the lock.
  std::vector<std::thread> finished = std::move(finished_);
  finished_.clear();
  lock.unlock();
  for (std::thread& t : finished) t.join();
}

bool Executor::StartWorkerLocked() {
  ++workers_;
  ++idle_;
  auto started = TryStartThread([this] { Work(); }, options_.name);
  if (started.ok()) {
    // The worker waits for the lock held here before it can end, so its entry
    // is in place by then.
    const std::thread::id id = started->get_id();
    threads_.emplace(id, std::move(*started));
    return true;
  }
  --workers_;
  --idle_;
  // Under a thread limit every submission fails the same way: one line a
  // minute with the count is enough.
  ++thread_errors_;
  auto now = std::chrono::steady_clock::now();
  if (now - last_thread_error_ >= std::chrono::minutes(1)) {
    log::Error(options_.name + " " + started.error().text + " (" + std::to_string(thread_errors_) +
               " time(s) since the last report)");
    last_thread_error_ = now;
    thread_errors_ = 0;
  }
  return false;
}

bool Executor::TrySubmitLocked(Task& task) {
  if (stopping_) return false;
  while (workers_ < options_.min_workers && StartWorkerLocked()) {
  }
  // Tasks already queued go to the idle workers first.
  bool idle_worker_free = queue_.size() < idle_;
  if (!idle_worker_free && workers_ < options_.max_workers && StartWorkerLocked()) {
    idle_worker_free = true;
  }
  if (!idle_worker_free && queue_.size() >= idle_ + options_.queue_capacity) return false;
  if (!idle_worker_free && workers_ == 0) return false;  // nobody would ever run it
  queue_.push_back(std::move(task));
  work_.notify_one();
  return true;
}

bool Executor::TrySubmit(Task task) {
  // The task works for the client its submitter works for.
  task = ForCurrentClient(std::move(task));
  std::unique_lock<std::mutex> lock(mutex_);
  const bool taken = TrySubmitLocked(task);
  JoinFinished(lock);
  return taken;
}

void Executor::Submit(Task task) {
  task = ForCurrentClient(std::move(task));
  std::unique_lock<std::mutex> lock(mutex_);
  bool taken = false;
  while (!(taken = TrySubmitLocked(task))) {
    if (tls_owner == this || workers_ == 0 || stopping_) break;
    space_.wait(lock);
  }
  JoinFinished(lock);
  if (!taken) RunGuarded(options_.name, task);
}

void Executor::Work() {
  tls_owner = this;
  std::unique_lock<std::mutex> lock(mutex_);
  // This worker counts as idle from its start (StartWorkerLocked) until it
  // takes a task, so tasks submitted meanwhile wait for it.
  for (;;) {
    bool woke = work_.wait_for(lock, options_.idle_timeout,
                               [this] { return !queue_.empty() || stopping_; });
    if (!queue_.empty()) {
      Task task = std::move(queue_.front());
      queue_.pop_front();
      --idle_;
      ++running_;
      space_.notify_one();
      lock.unlock();
      RunGuarded(options_.name, task);
      task = nullptr;  // its captures end outside the lock
      lock.lock();
      --running_;
      ++idle_;
      if (queue_.empty() && running_ == 0) idle_cv_.notify_all();
      continue;
    }
    if (stopping_ || (!woke && workers_ > options_.min_workers)) break;
  }
  --idle_;
  --workers_;
  auto self = threads_.find(std::this_thread::get_id());
  if (self != threads_.end()) {
    finished_.push_back(std::move(self->second));
    threads_.erase(self);
  }
  exited_.notify_all();
}

bool Executor::WaitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return idle_cv_.wait_for(lock, timeout, [this] { return queue_.empty() && running_ == 0; });
}

Executor::Counts Executor::counts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return Counts{workers_, idle_, queue_.size(), running_};
}

struct TaskGroup::Shared {
  std::mutex mutex;
  std::condition_variable done;
  size_t pending = 0;
};

struct TaskGroup::Item {
  std::atomic<bool> claimed{false};
  Executor::Task task;
};

void TaskGroup::Claim(const std::shared_ptr<Item>& item, const std::shared_ptr<Shared>& shared) {
  if (item->claimed.exchange(true)) return;
  RunGuarded("fan-out", item->task);
  item->task = nullptr;
  std::lock_guard<std::mutex> lock(shared->mutex);
  if (--shared->pending == 0) shared->done.notify_all();
}

void TaskGroup::Run(Executor::Task task) {
  if (!shared_) shared_ = std::make_shared<Shared>();
  auto item = std::make_shared<Item>();
  item->task = std::move(task);
  {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    ++shared_->pending;
  }
  items_.push_back(item);
  // Not taken: Wait() runs it.
  (void)executor_.TrySubmit([item, shared = shared_] { Claim(item, shared); });
}

void TaskGroup::Wait() {
  if (!shared_) return;
  for (const auto& item : items_) Claim(item, shared_);
  std::unique_lock<std::mutex> lock(shared_->mutex);
  shared_->done.wait(lock, [this] { return shared_->pending == 0; });
  lock.unlock();
  items_.clear();
}

}  // namespace algoutils
