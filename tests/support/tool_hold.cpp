/*
 * Finds tool processes by scanning /proc for the children of a given parent. For each one it reads
 * stat to get the parent and the state, and cmdline to get the arguments. hold_tool freezes a
 * matching child with SIGSTOP, and ends_within_a_minute polls until a process is gone. read_proc
 * gives empty text for a process that has vanished; read_stat turns that into no result, which the
 * callers treat as absent or ended.
 */
#include "tool_hold.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

namespace torvel::testing {

namespace {

namespace fs = std::filesystem;

// The parent and the state of a process, from /proc/PID/stat (after the
// name in parentheses, which may itself hold anything).
struct ProcessStat {
  pid_t parent = 0;
  char state = '?';
};

// A process may end while it is read: its files then read as empty.
std::string read_proc(pid_t pid, const char* file) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + file;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char block[4096];
  // Reads until read returns 0 or an error, so a short read does not end the loop early.
  for (ssize_t got; (got = ::read(fd, block, sizeof block)) > 0;) text.append(block, static_cast<std::size_t>(got));
  ::close(fd);
  return text;
}

std::optional<ProcessStat> read_stat(pid_t pid) {
  const std::string text = read_proc(pid, "stat");
  // The last ')' ends the command name, which may itself contain parentheses or spaces; the state
  // and the parent id are the next two fields.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(text.substr(close + 1));
  ProcessStat stat;
  rest >> stat.state >> stat.parent;
  if (!rest) return std::nullopt;
  return stat;
}

ProcessArgs read_args(pid_t pid) {
  std::istringstream in(read_proc(pid, "cmdline"));
  ProcessArgs args;
  // cmdline separates arguments with NUL bytes.
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
  return args;
}

}  // namespace

std::vector<pid_t> tool_children(pid_t parent, const std::string& name) {
  std::vector<pid_t> found;
  std::error_code error;
  // With the error_code overload, a /proc that cannot be opened yields no entries instead of
  // throwing.
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string digits = entry.path().filename().string();
    if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto pid = static_cast<pid_t>(std::stol(digits));
    const auto stat = read_stat(pid);
    // Zombies are skipped, since they have already ended.
    if (!stat || stat->parent != parent || stat->state == 'Z') continue;
    const ProcessArgs args = read_args(pid);
    // Only the file name of argv[0] is compared, so "/usr/bin/ffmpeg" matches "ffmpeg".
    if (!args.empty() && fs::path(args[0]).filename() == name) found.push_back(pid);
  }
  return found;
}

std::optional<pid_t> hold_tool(pid_t parent, const std::string& name,
                               const std::function<bool(const ProcessArgs&)>& wanted) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < end) {
    for (const pid_t pid : tool_children(parent, name)) {
      if (!wanted(read_args(pid))) continue;
      // Ended between the scan and the signal: look again.
      if (::kill(pid, SIGSTOP) == 0) return pid;
    }
    std::this_thread::yield();
  }
  return std::nullopt;
}

bool ends_within_a_minute(pid_t pid) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (;;) {
    const auto stat = read_stat(pid);
    // No stat means /proc has no entry left, which counts as ended, just like a zombie.
    if (!stat || stat->state == 'Z') return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace torvel::testing
