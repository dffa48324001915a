#include "commands/preview/preview_gates.h"

#include <unordered_map>

#include "platform/core/app.h"

namespace torvel {

namespace {

struct PreviewGates {
  std::mutex lock;
  std::unordered_map<PreviewCacheKey, std::shared_ptr<PreviewGate>> gates;
};

// PREVIEW_GATES: created on first use, kept for the rest of the run.
PreviewGates& preview_gates() {
  static PreviewGates gates;
  return gates;
}

}  // namespace

std::shared_ptr<PreviewGate> preview_gate(PreviewCacheKey key) {
  PreviewGates& table = preview_gates();
  std::lock_guard guard(table.lock);
  auto& gate = table.gates[key];
  if (!gate) gate = std::make_shared<PreviewGate>();
  return gate;
}

bool claim_or_wait_gate(PreviewGate& gate) {
  std::unique_lock guard(gate.lock);
  if (!gate.busy) {
    gate.busy = true;
    return true;
  }
  ++gate.waiting;
  gate.released.wait(guard, [&] { return !gate.busy; });
  --gate.waiting;
  return false;
}

std::size_t waiting_requests(PreviewGate& gate) {
  std::lock_guard guard(gate.lock);
  return gate.waiting;
}

bool claim_preview_generation(App&, const std::shared_ptr<PreviewGate>& gate) {
  // The wait stays on the request's own worker thread. On the bounded
  // blocking pool, 64 requests waiting for one key would hold up the claims
  // of every other key.
  return claim_or_wait_gate(*gate);
}

void release_preview_generation(PreviewGate& gate) {
  {
    std::lock_guard guard(gate.lock);
    gate.busy = false;
  }
  gate.released.notify_all();
}

GateTurn await_generation_turn(App& app, const std::shared_ptr<PreviewGate>& gate,
                               const std::function<bool()>& cache_valid) {
  if (claim_preview_generation(app, gate)) return GateTurn::Generate;
  if (cache_valid()) return GateTurn::Cached;
  if (claim_preview_generation(app, gate)) return GateTurn::Generate;
  // The generation waited for may well have succeeded.
  return cache_valid() ? GateTurn::Cached : GateTurn::Race;
}

}  // namespace torvel
