/*
 * Standard input is read in blocks and split into lines. Each line is parsed into a call,
 * dispatched to the app, and answered as one JSON line on standard output. Answers and events
 * share one LineWriter, whose mutex keeps lines whole across threads. A count of open calls rises
 * before dispatch and falls in each answer, so at end of input the loop waits until every call is
 * answered.
 */
#include "platform/core/headless_host.h"

#include <unistd.h>

#include <cerrno>
#include <memory>

#include "packaged_context.h"
#include "platform/core/facilities.h"
#include "platform/core/fatal.h"

namespace torvel {

using Json = nlohmann::json;

void for_each_input_line(int fd, const std::function<void(const std::string&)>& handle) {
  // Large blocks, not a character at a time: a request may carry a list of
  // a hundred thousand paths. A line is handled as soon as it is complete.
  std::string pending;
  // `pending` carries a partial line across blocks. `line` is reused, so its storage is kept from
  // one line to the next.
  std::string line;
  char block[1 << 16];
  while (true) {
    const ssize_t got = ::read(fd, block, sizeof block);
    // A read interrupted by a signal is retried; end of input (0) or any other error stops
    // reading.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    std::size_t start = 0;
    const std::string_view data(block, static_cast<std::size_t>(got));
    for (std::size_t end; (end = data.find('\n', start)) != std::string_view::npos; start = end + 1) {
      if (pending.empty()) {
        line.assign(data.substr(start, end - start));
      } else {
        pending.append(data.substr(start, end - start));
        // Swapping hands the joined line over and leaves `pending` empty, ready for the next tail.
        line.swap(pending);
        pending.clear();
      }
      handle(line);
    }
    pending.append(data.substr(start));
  }
  // A last line without its line feed counts too.
  if (!pending.empty()) handle(pending);
}

void LineWriter::write_line(const std::string& line) {
  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

EventSink HeadlessHost::event_sink(LineWriter& out) {
  return [&out](const std::string& name, const Json& payload) {
    // With the replace handler, invalid UTF-8 becomes replacement characters instead of throwing.
    out.write_line(Json{{"event", name}, {"payload", payload}}.dump(-1, ' ', false, Json::error_handler_t::replace));
  };
}

std::string HeadlessHost::answer_line(const Json& id, const std::optional<std::string>& raw_id, Json answer) {
  if (!raw_id) {
    answer["id"] = id;
    return answer.dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  // A number the parsed value would write differently (beyond 64 bits, say)
  // goes back as the caller wrote it.
  const std::string rest = answer.dump(-1, ' ', false, Json::error_handler_t::replace);
  // Appended piece by piece: g++ 12 takes `"..." + std::string&&` for an
  // overlapping copy at -O2 (GCC bug 105329).
  std::string line = "{\"id\":";
  line += *raw_id;
  // The answer is an object, so its dump starts with '{'. That brace is dropped and the rest
  // spliced after the raw id: {"ok":1} with raw id 123456789012345678901234 gives
  // {"id":123456789012345678901234,"ok":1}.
  if (rest == "{}") {
    line += '}';
  } else {
    line += ',';
    line.append(rest, 1);
  }
  return line;
}

void HeadlessHost::answer(const Json& id, const std::optional<std::string>& raw_id, const Reply& reply) {
  Json line = reply ? Json{{"ok", *reply}} : Json{{"err", reply.error()}};
  out_.write_line(answer_line(id, raw_id, std::move(line)));
  // The count drops only after the line is written, so the end-of-input wait cannot return before
  // the last answer is out.
  std::lock_guard lock(open_mutex_);
  --open_calls_;
  all_answered_.notify_all();
}

void HeadlessHost::handle_line(App& app, const std::string& line) {
  // Blank lines made of spaces, tabs or a carriage return get no answer at all.
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;
  auto request = parse_call_request(line);
  if (!request) {
    out_.write_line(answer_line(Json(), std::nullopt, Json{{"err", "malformed request line: " + request.error()}}));
    return;
  }
  const Json& id = request->id;
  const std::optional<std::string>& raw_id = request->raw_id;
  if (!request->cmd) {
    out_.write_line(answer_line(id, raw_id, Json{{"err", "malformed request line"}}));
    return;
  }
  auto payload = call_payload(std::move(*request));
  if (!payload) {
    out_.write_line(answer_line(id, raw_id, Json{{"err", payload.error()}}));
    return;
  }
  Invocation invocation;
  invocation.cmd = *request->cmd;
  invocation.app = &app;
  invocation.payload = std::move(*payload);
  {
    std::lock_guard lock(open_mutex_);
    // Counted before dispatch, because a command may answer on another thread before dispatch
    // returns.
    ++open_calls_;
  }
  // Because of answer_once, the count falls once per call even if both the command and the
  // not-found path respond.
  invocation.responder = answer_once([this, id, raw_id](Reply reply) { answer(id, raw_id, reply); });
  if (!app.dispatch(invocation)) {
    invocation.responder(std::unexpected(command_not_found_error(invocation.cmd)));
  }
}

int HeadlessHost::start_event_loop(App& app, const PackagedContext& context) {
  auto folders = resolve_user_folders(context.configuration.identifier);
  if (folders) app.set_user_folders(*folders);
  if (auto ready = init_facilities(app, context); !ready) {
    fatal_exit(Fault::start_up, ready.error());
  }
  for_each_input_line(STDIN_FILENO, [&](const std::string& line) { handle_line(app, line); });
  std::unique_lock lock(open_mutex_);
  // Returns only when every dispatched call has answered.
  all_answered_.wait(lock, [&] { return open_calls_ == 0; });
  return 0;
}

}  // namespace torvel
