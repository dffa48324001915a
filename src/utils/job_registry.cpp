/*
 * Keeps each running job's current child handle and the ids asked to cancel, under two mutexes
 * never held together, so a cancel reaches a child registered before or after it.
 */
#include "utils/job_registry.h"

#include <utility>

namespace torvel {

void JobRegistry::register_child(const std::string& job_id, std::shared_ptr<ChildHandle> child) {
  // The displaced handle is held outside the locked scope, so its destruction never runs under the
  // mutex.
  std::shared_ptr<ChildHandle> replaced;
  {
    std::lock_guard lock(children_mutex_);
    auto& slot = children_[job_id];
    replaced = std::exchange(slot, std::move(child));
  }
}

void JobRegistry::unregister_child(const std::string& job_id) {
  std::shared_ptr<ChildHandle> released;
  {
    std::lock_guard lock(children_mutex_);
    auto it = children_.find(job_id);
    if (it == children_.end()) return;
    released = std::move(it->second);
    children_.erase(it);
  }
}

bool JobRegistry::is_cancelled(const std::string& job_id) const {
  std::lock_guard lock(cancelled_mutex_);
  return cancelled_.contains(job_id);
}

std::expected<void, std::string> JobRegistry::cancel(const std::string& job_id) {
  {
    std::lock_guard lock(cancelled_mutex_);
    // Recorded before looking for the child, so a pass that registers afterwards sees the flag and
    // kills its own child.
    cancelled_.insert(job_id);
  }
  std::lock_guard lock(children_mutex_);
  auto it = children_.find(job_id);
  if (it == children_.end()) return {};
  auto child = std::move(it->second);
  children_.erase(it);
  return kill_child(*child);
}

void JobRegistry::end_all() {
  {
    std::lock_guard lock(children_mutex_);
    // Killed first: a tool still running could write on after its file was
    // removed.
    for (const auto& [job_id, child] : children_) (void)kill_child(*child);
  }
  temporaries_.close_and_remove();
}

}  // namespace torvel
