// How many preview generations run their ffmpeg passes at once. One 1080p
// pass takes about 200 MiB and several threads, and a pick of hundreds of
// videos asks for that many previews at once; the others wait their turn in
// the order they asked. Conversions and cuts are not counted.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace torvel {

class App;

// max(2, cores / 2); `cores` 0 (unknown) counts as none.
[[nodiscard]] std::size_t preview_pass_limit(unsigned cores);

// The limit for this machine's cores.
[[nodiscard]] std::size_t preview_pass_limit();

// One per program, registered as shared state.
struct PreviewPassQueue {
  explicit PreviewPassQueue(std::size_t limit) : limit(limit < 1 ? 1 : limit) {}

  struct Waiter {
    std::condition_variable woken;
    bool granted = false;
  };

  const std::size_t limit;
  std::mutex lock;
  std::size_t running = 0;      // turns held, guarded by `lock`
  std::deque<Waiter*> waiting;  // oldest first, guarded by `lock`
};

// A held turn; the end of it hands the turn to the oldest waiter.
class PreviewPassTurn {
 public:
  explicit PreviewPassTurn(PreviewPassQueue& queue) : queue_(&queue) {}
  PreviewPassTurn(PreviewPassTurn&& other) noexcept : queue_(other.queue_) { other.queue_ = nullptr; }
  PreviewPassTurn& operator=(PreviewPassTurn&&) = delete;
  PreviewPassTurn(const PreviewPassTurn&) = delete;
  PreviewPassTurn& operator=(const PreviewPassTurn&) = delete;
  ~PreviewPassTurn();

 private:
  PreviewPassQueue* queue_;
};

// Blocking: returns at once while fewer than `limit` turns are held and
// nobody waits; otherwise after every earlier waiter has had its turn and a
// turn has ended. No time limit: a pass's own budget starts when it runs.
[[nodiscard]] PreviewPassTurn wait_for_preview_pass_turn(PreviewPassQueue& queue);

// The same with the program's queue.
[[nodiscard]] PreviewPassTurn wait_for_preview_pass_turn(App& app);

// Requests waiting for a turn now, and turns held now.
[[nodiscard]] std::size_t waiting_preview_passes(PreviewPassQueue& queue);
[[nodiscard]] std::size_t running_preview_passes(PreviewPassQueue& queue);

}  // namespace torvel
