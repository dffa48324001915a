/*
 * Runs jobs on two pools of detached threads, one for tasks and one for blocking work, each with a
 * queue guarded by its own mutex. Threads start on demand, and the destructor waits for all of
 * them to leave. A stopping worker still runs every queued job before it exits.
 */
#include "platform/task_runtime.h"

#include <thread>

namespace torvel {

// A limit of 0 means no cap on blocking threads.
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

void TaskRuntime::enqueue(Pool& pool, std::function<void()> job) {
  std::unique_lock lock(pool.mutex);
  pool.queue.push_back(std::move(job));
  if (pool.idle > 0) pool.wake.notify_one();
  // Every queued job needs a waiting worker of its own; otherwise it would
  // sit behind a job that may run for hours.
  if (pool.idle < pool.queue.size() && (pool.limit == 0 || pool.threads < pool.limit)) {
    // The thread is counted before it exists, so stop waits for it even if it has not started yet.
    ++pool.threads;
    lock.unlock();
    std::thread([&pool] { worker_loop(pool); }).detach();
  }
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
    // The job's captures are destroyed before the lock is taken again.
    job = nullptr;
    lock.lock();
  }
}

void TaskRuntime::spawn_task(std::function<void()> task) { enqueue(workers_, std::move(task)); }

void TaskRuntime::submit_blocking(std::function<void()> job) { enqueue(blocking_, std::move(job)); }

}  // namespace torvel
