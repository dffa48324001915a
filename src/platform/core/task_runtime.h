// Where command bodies run: worker threads created on demand, plus a bounded
// pool for closures that may wait without limit.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <mutex>
#include <string>

namespace torvel {

class TaskRuntime {
 public:
  explicit TaskRuntime(std::size_t blocking_threads = 64);
  // Waits for running tasks to end. The program's own runtime lives for the
  // whole process and is never destroyed.
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Starts `task` on a worker thread; nothing waits for it and nothing
  // cancels it. A task may block: idle workers are reused, and a new one is
  // started when none is idle, so a long job never holds up a cancel. When
  // no thread can be started (a process limit), `task` is not run and the
  // error text says why.
  [[nodiscard]] std::expected<void, std::string> spawn_task(std::function<void()> task);

  // Runs `work` on the blocking pool and waits for it. At most
  // `blocking_threads` closures run at once; further ones queue. When the
  // pool has no thread and cannot start one, `work` runs on the caller.
  template <typename F>
  auto run_blocking(F work) -> decltype(work()) {
    using R = decltype(work());
    std::packaged_task<R()> packaged(std::move(work));
    auto result = packaged.get_future();
    if (!submit_blocking([&packaged] { packaged(); })) packaged();
    return result.get();
  }

 private:
  struct Pool {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    std::size_t threads = 0;
    std::size_t idle = 0;
    std::size_t limit = 0;  // 0: unbounded
    bool stopping = false;
    std::condition_variable exited;
  };
  static void stop(Pool& pool);
  static std::expected<void, std::string> enqueue(Pool& pool, std::function<void()> job);
  static void worker_loop(Pool& pool);
  [[nodiscard]] bool submit_blocking(std::function<void()> job);

  Pool workers_;
  Pool blocking_;
};

// Why a thread of its own did not run: it could not be started, or not
// waited for; with the system's message.
struct OwnThreadError {
  enum class Stage { start, wait } stage;
  std::string message;
};

// Runs `work` on a new thread with a stack of `stack_bytes` and waits for it
// to end.
[[nodiscard]] std::expected<void, OwnThreadError> run_on_own_thread(std::size_t stack_bytes,
                                                                    const std::function<void()>& work);

}  // namespace torvel
