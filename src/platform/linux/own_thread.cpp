// The thread of its own with a stack of a given size, on POSIX threads.
#include <pthread.h>

#include <cstring>

#include "platform/core/task_runtime.h"

namespace torvel {

// Blocks until the new thread ends, so work runs exactly once and the reference to it stays valid
// for the thread's whole life.
std::expected<void, OwnThreadError> run_on_own_thread(std::size_t stack_bytes, const std::function<void()>& work) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_t thread;
  int rc = pthread_attr_setstacksize(&attributes, stack_bytes);
  // A captureless lambda converts to the plain function pointer that pthread_create takes; const
  // is cast away only to pass the pointer through void*.
  auto entry = [](void* data) -> void* {
    (*static_cast<const std::function<void()>*>(data))();
    return nullptr;
  };
  if (rc == 0) rc = pthread_create(&thread, &attributes, entry, const_cast<std::function<void()>*>(&work));
  pthread_attr_destroy(&attributes);
  // A refused stack size is also reported at the start stage, with that error's text.
  if (rc != 0) return std::unexpected(OwnThreadError{OwnThreadError::Stage::start, std::strerror(rc)});
  if (const int joined = pthread_join(thread, nullptr); joined != 0) {
    return std::unexpected(OwnThreadError{OwnThreadError::Stage::wait, std::strerror(joined)});
  }
  return {};
}

}  // namespace torvel
