// Shared state held by type, one value per type for the whole run.
#pragma once

#include <any>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "platform/core/fatal.h"

namespace torvel {

class StateRegistry {
 public:
  // A second value of a type already held is a programming fault.
  template <typename T>
  void register_state(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = values_.emplace(std::type_index(typeid(T)), std::move(value));
    if (!inserted) {
      fatal_exit(Fault::programming, std::string("state of type ") + typeid(T).name() + " is already registered");
    }
  }

  // The value registered for T. Asking for a type never registered is a
  // programming fault.
  template <typename T>
  T& lookup_state() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) {
      fatal_exit(Fault::programming, std::string("state of type ") + typeid(T).name() + " is not registered");
    }
    return *std::static_pointer_cast<T>(it->second);
  }

  template <typename T>
  bool has_state() const {
    std::lock_guard lock(mutex_);
    return values_.contains(std::type_index(typeid(T)));
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace torvel
