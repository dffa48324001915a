/*
 * Limits concurrent preview passes with a first-come queue. A caller takes a free turn only when
 * nobody waits; otherwise it parks a Waiter and sleeps until an ending turn's destructor grants it
 * directly, so `running` is not changed by a handover.
 */
#include "commands/preview/preview_pass_queue.h"

#include <algorithm>
#include <thread>

#include "platform/core/app.h"

namespace torvel {

// With 8 cores the limit is 4; with 3, 1 or 0 it is 2.
std::size_t preview_pass_limit(unsigned cores) { return std::max<std::size_t>(2, cores / 2); }

std::size_t preview_pass_limit() { return preview_pass_limit(std::thread::hardware_concurrency()); }

PreviewPassTurn::~PreviewPassTurn() {
  if (queue_ == nullptr) return;
  std::lock_guard guard(queue_->lock);
  if (queue_->waiting.empty()) {
    --queue_->running;
    return;
  }
  // Handed over, not freed: a request that arrives now cannot take it
  // before the ones already waiting.
  PreviewPassQueue::Waiter* next = queue_->waiting.front();
  queue_->waiting.pop_front();
  next->granted = true;
  next->woken.notify_one();
}

PreviewPassTurn wait_for_preview_pass_turn(PreviewPassQueue& queue) {
  std::unique_lock guard(queue.lock);
  // The empty-queue test keeps a newcomer from overtaking earlier waiters.
  if (queue.running < queue.limit && queue.waiting.empty()) {
    ++queue.running;
    return PreviewPassTurn(queue);
  }
  // The Waiter lives in this frame; this thread returns only after the destructor, under the lock,
  // has popped it and set `granted`.
  PreviewPassQueue::Waiter self;
  queue.waiting.push_back(&self);
  self.woken.wait(guard, [&] { return self.granted; });
  return PreviewPassTurn(queue);
}

PreviewPassTurn wait_for_preview_pass_turn(App& app) {
  return wait_for_preview_pass_turn(app.lookup_state<PreviewPassQueue>());
}

std::size_t waiting_preview_passes(PreviewPassQueue& queue) {
  std::lock_guard guard(queue.lock);
  return queue.waiting.size();
}

std::size_t running_preview_passes(PreviewPassQueue& queue) {
  std::lock_guard guard(queue.lock);
  return queue.running;
}

}  // namespace torvel
