#include "platform/core/task_runtime.h"

#include <system_error>
#include <thread>

#include "platform/core/file_system.h"

namespace torvel {

TaskRuntime::TaskRuntime(std::size_t blocking_threads) { blocking_.limit = blocking_threads; }

TaskRuntime::~TaskRuntime() {
  stop(workers_);
  stop(blocking_);
}

void TaskRuntime::stop(Pool& pool) {
  std::unique_lock lock(pool.mutex);
  pool.stopping = true;
  pool.wake.notify_all();
  pool.exited.wait(lock, [&] { return pool.threads == 0; });
}

std::expected<void, std::string> TaskRuntime::enqueue(Pool& pool, std::function<void()> job) {
  std::unique_lock lock(pool.mutex);
  // Every queued job needs a waiting worker of its own; otherwise it would
  // sit behind a job that may run for hours.
  if (pool.idle <= pool.queue.size() && (pool.limit == 0 || pool.threads < pool.limit)) {
    ++pool.threads;
    lock.unlock();
    try {
      std::thread([&pool] { worker_loop(pool); }).detach();
      lock.lock();
    } catch (const std::system_error& error) {
      lock.lock();
      --pool.threads;
      pool.exited.notify_all();
      // Queued behind busy workers it might never run: the caller is told.
      // The bounded pool queues by design, as long as it has a thread.
      if (pool.limit == 0 || pool.threads == 0) return std::unexpected(io_error_text(error.code().value()));
    }
  }
  pool.queue.push_back(std::move(job));
  pool.wake.notify_one();
  return {};
}

void TaskRuntime::worker_loop(Pool& pool) {
  std::unique_lock lock(pool.mutex);
  for (;;) {
    while (pool.queue.empty()) {
      if (pool.stopping) {
        --pool.threads;
        pool.exited.notify_all();
        return;
      }
      ++pool.idle;
      pool.wake.wait(lock);
      --pool.idle;
    }
    auto job = std::move(pool.queue.front());
    pool.queue.pop_front();
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
  }
}

std::expected<void, std::string> TaskRuntime::spawn_task(std::function<void()> task) {
  return enqueue(workers_, std::move(task));
}

bool TaskRuntime::submit_blocking(std::function<void()> job) { return enqueue(blocking_, std::move(job)).has_value(); }

}  // namespace torvel
