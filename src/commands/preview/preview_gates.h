// One preview generation per cache key at a time in the whole process; other
// requests for the key wait and then take the finished preview from the
// cache.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

#include "commands/preview/preview_key.h"

namespace torvel {

class App;

struct PreviewGate {
  std::mutex lock;
  bool busy = false;  // one request holds the key's generation
  std::condition_variable released;
  std::size_t waiting = 0;  // requests asleep on `released`, guarded by `lock`
};

// How many requests wait on the gate now.
[[nodiscard]] std::size_t waiting_requests(PreviewGate& gate);

// The key's gate from PREVIEW_GATES, inserted idle on first use. Entries are
// never removed.
[[nodiscard]] std::shared_ptr<PreviewGate> preview_gate(PreviewCacheKey key);

// Blocking. True: the gate was idle and is now held by the caller. False: it
// was busy; the caller waited until it was released and does not hold it.
[[nodiscard]] bool claim_or_wait_gate(PreviewGate& gate);

// `claim_or_wait_gate` on the calling request's thread: a request's worker
// is its own, so a wait holds up no request of another key.
[[nodiscard]] bool claim_preview_generation(App& app, const std::shared_ptr<PreviewGate>& gate);

// Frees the gate and wakes every waiter.
void release_preview_generation(PreviewGate& gate);

enum class GateTurn {
  Generate,  // the caller holds the gate and must release it
  Cached,    // a generation this request waited for left a valid preview
  Race,      // still no valid preview after waiting for two generations
};

// The request protocol after a failed first cache test: claim; when another
// request was generating, test the cache and claim once more; after a second
// wait the cache is tested once more before giving up.
[[nodiscard]] GateTurn await_generation_turn(App& app, const std::shared_ptr<PreviewGate>& gate,
                                             const std::function<bool()>& cache_valid);

}  // namespace torvel
