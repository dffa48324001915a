/*
 * Runs the application without a window: each non-blank line on standard input is a JSON request
 * for the app's dispatcher, and each answer or event goes out as one JSON line on standard output.
 * handle_line checks a line, counts the call as open and hands the dispatcher a responder that
 * answers once. answer writes the reply and lowers that count. start_event_loop reads until input
 * ends, then waits until every counted call has been answered.
 */
#include "platform/headless_host.h"

#include <iostream>
#include <memory>

#include "packaged_context.h"
#include "platform/facilities.h"

namespace torvel {

using Json = nlohmann::json;

// The lock keeps lines from different threads from interleaving, and the flush makes each line
// reach the reader as soon as it is written.
void LineWriter::write_line(const std::string& line) {
  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The sink holds `out` by reference, so the writer must outlive it; invalid UTF-8 in a payload is
// replaced instead of throwing.
EventSink HeadlessHost::event_sink(LineWriter& out) {
  return [&out](const std::string& name, const Json& payload) {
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
  // Splices the caller's own id text in front of the other keys: {"ok":5} with raw id
  // 18446744073709551616 becomes {"id":18446744073709551616,"ok":5}, and an empty answer becomes
  // just {"id":...}.
  return "{\"id\":" + *raw_id + (rest == "{}" ? "}" : "," + rest.substr(1));
}

void HeadlessHost::answer(const Json& id, const std::optional<std::string>& raw_id, const Reply& reply) {
  Json line = reply ? Json{{"ok", *reply}} : Json{{"err", reply.error()}};
  out_.write_line(answer_line(id, raw_id, std::move(line)));
  // The count drops only after the line is written, so the loop cannot return before this answer
  // is out.
  std::lock_guard lock(open_mutex_);
  --open_calls_;
  all_answered_.notify_all();
}

void HeadlessHost::handle_line(App& app, const std::string& line) {
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;
  auto parsed = json_read::parse_bounded(line);
  if (!parsed) {
    // Rejected lines are answered at once with a null id and are never counted as open.
    out_.write_line(answer_line(Json(), std::nullopt, Json{{"err", "malformed request line: " + parsed.error()}}));
    return;
  }
  Json& request = parsed->value;
  const std::optional<std::string>& raw_id = parsed->raw_id;
  Json id = request.is_object() && request.contains("id") ? request["id"] : Json();
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    out_.write_line(answer_line(id, raw_id, Json{{"err", "malformed request line"}}));
    return;
  }
  Invocation invocation;
  invocation.cmd = request["cmd"].get<std::string>();
  invocation.app = &app;
  if (auto bytes = request.find("bytes"); bytes != request.end()) {
    auto decoded = bytes->is_string() ? decode_base64(bytes->get<std::string>()) : std::nullopt;
    if (!decoded) {
      out_.write_line(answer_line(id, raw_id, Json{{"err", "malformed bytes payload"}}));
      return;
    }
    invocation.payload = RawBytes{std::move(*decoded)};
  } else {
    invocation.payload = request.value("args", Json());
  }
  {
    // Counted before dispatch, so that a responder called from inside dispatch lowers a count that
    // already includes this call.
    std::lock_guard lock(open_mutex_);
    ++open_calls_;
  }
  // Each call is answered exactly once, from whichever thread ends it.
  auto answered = std::make_shared<std::once_flag>();
  invocation.responder = [this, id, raw_id, answered](Reply reply) {
    std::call_once(*answered, [&] { answer(id, raw_id, reply); });
  };
  if (!app.dispatch(invocation)) {
    invocation.responder(std::unexpected(command_not_found_error(invocation.cmd)));
  }
}

int HeadlessHost::start_event_loop(App& app, const PackagedContext& context) {
  auto folders = resolve_user_folders(context.configuration.identifier);
  if (folders) app.set_user_folders(*folders);
  if (auto ready = init_facilities(app, context); !ready) {
    std::fprintf(stderr, "fatal: %s\n", ready.error().c_str());
    return 1;
  }
  std::string line;
  while (std::getline(std::cin, line)) handle_line(app, line);
  std::unique_lock lock(open_mutex_);
  all_answered_.wait(lock, [&] { return open_calls_ == 0; });
  return 0;
}

// Padding is stripped only from the end; any other character outside the alphabet, an inner '='
// included, rejects the whole text. Bits after the last whole byte are dropped: "TQ" is 12 bits,
// giving one byte (19<<6|16)>>4 = 77, and the last 4 bits are discarded.
std::optional<std::string> decode_base64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    const int v = value(c);
    if (v < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace torvel
