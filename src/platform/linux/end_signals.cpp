// A handler may only do what is async-signal-safe: it writes the signal's
// number into a pipe, and a thread of ours reads it there and does the rest.
#include "platform/core/end_signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/core/file_system.h"

namespace torvel {

namespace {

// The pipe's write end: all a signal handler can be given.
volatile sig_atomic_t wake_fd = -1;

void on_signal(int signal) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal);
  // Full pipe: a signal is already on its way to the watcher.
  (void)!::write(wake_fd, &byte, 1);
  errno = saved;
}

struct Watch {
  int read_fd;
  std::function<void(int)> on_end;
};

void* watch(void* data) {
  const std::unique_ptr<Watch> watched(static_cast<Watch*>(data));
  for (;;) {
    unsigned char byte = 0;
    const ssize_t got = ::read(watched->read_fd, &byte, 1);
    if (got == 1) {
      watched->on_end(byte);
      return nullptr;
    }
    if (got < 0 && errno == EINTR) continue;
    return nullptr;
  }
}

}  // namespace

std::expected<void, std::string> on_end_signal(std::function<void(int)> on_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(io_error_text(errno));
  // The handler must never block on a full pipe.
  (void)::fcntl(fds[1], F_SETFL, O_NONBLOCK);
  auto watched = std::make_unique<Watch>(Watch{.read_fd = fds[0], .on_end = std::move(on_end)});
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int started = pthread_create(&thread, &attributes, watch, watched.get());
  pthread_attr_destroy(&attributes);
  if (started != 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::unexpected(std::string(std::strerror(started)));
  }
  (void)watched.release();  // the thread's now
  wake_fd = fds[1];
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // SIGTERM and SIGINT are taken over an inherited "ignore" as well: a
  // program started in the background of a script must still end, and
  // clean up, when it is told to. An ignored SIGHUP is left so (nohup).
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    struct sigaction before {};
    if (signal == SIGHUP && ::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
    if (::sigaction(signal, &action, nullptr) != 0) return std::unexpected(io_error_text(errno));
  }
  return {};
}

}  // namespace torvel
