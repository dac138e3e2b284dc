#pragma once
// A pool of worker threads fed from one bounded queue: the bounded executor of
// the HTTP handlers, of the background work and of fan-outs.
//
// A task goes to an idle worker, else to a newly started one (up to
// `max_workers`), else waits in the queue (up to `queue_capacity`). What
// happens when even the queue is full is the caller's policy: TrySubmit gives
// the task back (the caller answers 503, or drops and counts), Submit waits
// for room (back-pressure). A thread that cannot be started is treated like a
// full pool; it never ends the process.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace algoutils {

struct ExecutorOptions {
  std::string name;                // names the executor in log lines
  size_t min_workers = 1;          // started at once (and again later if that failed)
  size_t max_workers = 1;
  size_t queue_capacity = 0;       // tasks that may wait for a worker
  // A worker beyond min_workers ends after this long without work.
  std::chrono::milliseconds idle_timeout{10000};
};

class Executor {
 public:
  using Task = std::function<void()>;

  explicit Executor(ExecutorOptions options);
  // Runs what is queued, waits for the running tasks and joins every worker,
  // so none is still ending (its thread-local destructors) once it returns.
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Never waits. False when the task was not taken (it is not run).
  bool TrySubmit(Task task);
  // Never drops. Waits while the queue is full; runs the task on the calling
  // thread instead when that thread is one of this executor's own workers
  // (waiting there could deadlock) or when no worker exists or can be started.
  void Submit(Task task);
  // Waits until nothing is queued or running, at most `timeout`; true then.
  bool WaitIdle(std::chrono::milliseconds timeout);

  struct Counts {
    size_t workers = 0;
    size_t idle = 0;
    size_t queued = 0;
    size_t running = 0;
  };
  Counts counts() const;

 private:
  bool TrySubmitLocked(Task& task);
  bool StartWorkerLocked();
  // Joins the workers that have ended, after releasing `lock`.
  void JoinFinished(std::unique_lock<std::mutex>& lock);
  void Work();

  const ExecutorOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable work_;    // workers wait for tasks
  std::condition_variable space_;   // Submit waits for room
  std::condition_variable idle_cv_;
  std::condition_variable exited_;
  std::deque<Task> queue_;
  // Workers' threads by id; a worker that ends moves its own to `finished_`,
  // which the next submission or the destructor joins.
  std::unordered_map<std::thread::id, std::thread> threads_;
  std::vector<std::thread> finished_;
  size_t workers_ = 0;
  size_t idle_ = 0;
  size_t running_ = 0;
  bool stopping_ = false;
  std::chrono::steady_clock::time_point last_thread_error_{};
  size_t thread_errors_ = 0;
};

// Tasks that belong together (the items of a fan-out). Wait() returns when
// every task has run. While it waits, the caller runs the group's tasks that
// no worker has started yet, so a fan-out inside a fan-out never deadlocks and
// a full executor only makes the caller do the work itself.
class TaskGroup {
 public:
  explicit TaskGroup(Executor& executor) : executor_(executor) {}
  ~TaskGroup() { Wait(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  void Run(Executor::Task task);
  void Wait();

 private:
  struct Shared;
  struct Item;
  static void Claim(const std::shared_ptr<Item>& item, const std::shared_ptr<Shared>& shared);

  Executor& executor_;
  std::shared_ptr<Shared> shared_;
  std::vector<std::shared_ptr<Item>> items_;
};

}  // namespace algoutils
