// The headless test host: the same shell, dispatcher, registries, task
// runtime and event bus as the desktop program, with standard input and
// output as the IPC transport. One JSON object per line each way:
//   in:  {"id": N, "cmd": "NAME", "args": VALUE} or {"id": N, "cmd": "NAME", "bytes": "BASE64"}
//   out: {"id": N, "ok": VALUE}, {"id": N, "err": "TEXT"}, {"event": "NAME", "payload": VALUE}
// At the end of input it waits until every open call is answered.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "platform/core/app.h"

namespace torvel {

// Writes whole lines to standard output, one writer at a time.
class LineWriter {
 public:
  void write_line(const std::string& line);

 private:
  std::mutex mutex_;
};

// Reads `fd` to its end and hands each line (without its line feed) to
// `handle`, the last one also when no line feed ends it.
void for_each_input_line(int fd, const std::function<void(const std::string&)>& handle);

class HeadlessHost : public EventLoopHost {
 public:
  explicit HeadlessHost(LineWriter& out) : out_(out) {}
  int start_event_loop(App& app, const PackagedContext& context) override;

  // The event sink for the `App`: one line per event, in broadcast order.
  [[nodiscard]] static EventSink event_sink(LineWriter& out);

 private:
  void handle_line(App& app, const std::string& line);
  void answer(const nlohmann::json& id, const std::optional<std::string>& raw_id, const Reply& reply);
  // One answer line: `answer` with the call's id added.
  [[nodiscard]] static std::string answer_line(const nlohmann::json& id, const std::optional<std::string>& raw_id,
                                               nlohmann::json answer);

  LineWriter& out_;
  std::mutex open_mutex_;
  std::condition_variable all_answered_;
  std::size_t open_calls_ = 0;
};

}  // namespace torvel
