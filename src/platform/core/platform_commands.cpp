/*
 * Carries out the platform commands the page calls as "plugin:<module>|<command>".
 * `run_platform_command` looks up the module and command in the `modules` tables and hands the
 * handler an `Args` view of the JSON arguments plus a `Responder`. Most handlers are `Answer`
 * functions wrapped by `at_once`, which answer synchronously. Keyring and updater calls move to a
 * worker through `on_worker`, and the open dialog answers from its callback. `EventListeners`
 * holds the page's event subscriptions, and `parse_command_key` and `offered_platform_commands`
 * turn keys into module and command names and back.
 */
#include "platform/core/platform_commands.h"

#include <algorithm>
#include <cstdio>
#include <span>

#include "packaged_context.h"
#include "platform/core/app.h"
#include "platform/core/automation_flag.h"
#include "platform/core/dialogs.h"
#include "platform/core/local_file_protocol.h"
#include "platform/core/process_control.h"
#include "platform/core/update_service.h"
#include "platform/core/url_launcher.h"

namespace torvel {

using Json = nlohmann::json;

// Ids come from one counter shared by all events and start at 1, so an id is unique across events
// until the 32-bit counter wraps.
std::uint32_t EventListeners::listen(const std::string& event, std::uint32_t handler) {
  const std::uint32_t id = next_id_++;
  listeners_[event].push_back(Listener{id, handler});
  return id;
}

// Unknown events or ids are ignored, so unlistening twice is harmless.
void EventListeners::unlisten(const std::string& event, std::uint32_t event_id) {
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return;
  std::erase_if(it->second, [&](const Listener& listener) { return listener.event_id == event_id; });
  // Dropping the emptied vector keeps the map limited to events that still have listeners.
  if (it->second.empty()) listeners_.erase(it);
}

// Returns a copy, so callers can iterate it while handlers listen or unlisten.
std::vector<EventListeners::Listener> EventListeners::listeners_of(const std::string& event) const {
  auto it = listeners_.find(event);
  return it == listeners_.end() ? std::vector<Listener>{} : it->second;
}

// Splits at the first bar, so "plugin:a|b|c" gives module "a" and command "b|c".
std::optional<CommandKey> parse_command_key(std::string_view name) {
  constexpr std::string_view prefix = "plugin:";
  if (!name.starts_with(prefix)) return std::nullopt;
  const auto rest = name.substr(prefix.size());
  const auto bar = rest.find('|');
  // An empty module or command is rejected: "plugin:|load" has bar 0, and "plugin:store|" has its
  // bar at the last index.
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return std::nullopt;
  return CommandKey{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

namespace {

// Arguments of a platform command, with the bridge's argument-error texts.
class Args {
 public:
  // Holds `key` by reference, so an `Args` must not outlive the key string it was built from;
  // deferred handlers copy what they need before returning.
  Args(const std::string& key, const Json& args) : key_(key), payload_(args) {}

  const std::string& key() const { return key_; }
  template <typename T>
  std::expected<T, std::string> get(std::string_view name) const {
    return read_command_arg<T>(key_, name, payload_);
  }
  template <typename T>
  std::expected<std::optional<T>, std::string> optional(std::string_view name) const {
    return read_optional_command_arg<T>(key_, name, payload_);
  }
  // Unlike `get`, any JSON value is accepted, null included; only a non-object payload or an
  // absent name is an error, reported with the missing-key text.
  std::expected<Json, std::string> value(std::string_view name) const {
    const auto& json = std::get<Json>(payload_);
    if (!json.is_object() || !json.contains(std::string(name))) {
      return std::unexpected(invalid_args_error(name, key_, missing_key_detail(key_, name)));
    }
    return json.at(std::string(name));
  }
  // Like `value`, this reads the payload with `std::get<Json>`, so it expects the payload to hold
  // JSON.
  const Json& raw() const { return std::get<Json>(payload_); }

 private:
  const std::string& key_;
  Payload payload_;
};

// A command answers through `respond`, exactly once; most answer at once.
using Handler = void (*)(PlatformServices&, const Args&, Responder);
using Answer = Reply (*)(PlatformServices&, const Args&);

// Turns an `Answer` into a `Handler` at compile time and calls `respond` exactly once, before
// returning.
template <Answer answer>
void at_once(PlatformServices& services, const Args& args, Responder respond) {
  respond(answer(services, args));
}

struct Command {
  std::string_view name;
  Handler run;
};

// Runs `task` with `respond` on a worker, off the event loop. Without a
// thread the call fails on its own; the program runs on.
template <typename Task>
void on_worker(PlatformServices& services, Responder respond, Task task) {
  // `respond` is moved into the task below, so a copy is kept to answer with the spawn error if no
  // worker starts.
  Responder failed = respond;
  auto started = services.app->tasks().spawn_task(
      [task = std::move(task), respond = std::move(respond)]() mutable { task(std::move(respond)); });
  if (!started) failed(std::unexpected(started.error()));
}

// ---- store: the settings store files, opened by name, then used by rid.

std::expected<SettingsStore::Rid, std::string> store_rid(const Args& args) {
  return args.get<SettingsStore::Rid>("rid");
}

Reply store_load(PlatformServices& services, const Args& args) {
  auto path = args.get<std::string>("path");
  if (!path) return std::unexpected(path.error());
  return reply_from(services.store->load(*path));
}

Reply store_get_store(PlatformServices& services, const Args& args) {
  auto path = args.get<std::string>("path");
  if (!path) return std::unexpected(path.error());
  auto rid = services.store->get_store(*path);
  if (!rid) return std::unexpected(rid.error());
  // The outer expected carries the store's error; an empty inner optional answers null instead of
  // a rid.
  return *rid ? Json(**rid) : Json(nullptr);
}

// Serves every rid-only action that returns nothing; the member pointer picks the store method.
template <std::expected<void, std::string> (SettingsStore::*act)(SettingsStore::Rid)>
Reply store_act(PlatformServices& services, const Args& args) {
  auto rid = store_rid(args);
  if (!rid) return std::unexpected(rid.error());
  return reply_from((services.store->*act)(*rid));
}

Reply store_save(PlatformServices& services, const Args& args) {
  auto rid = store_rid(args);
  if (!rid) return std::unexpected(rid.error());
  return reply_from(services.store->save(*rid));
}

enum class Listing { keys, values, entries, length };

// `listing` is a template constant, so each instantiation keeps only its own branch. For
// {"a":1,"b":2}: keys ["a","b"], values [1,2], entries [["a",1],["b",2]], length 2.
template <Listing listing>
Reply store_list(PlatformServices& services, const Args& args) {
  auto rid = store_rid(args);
  if (!rid) return std::unexpected(rid.error());
  auto values = services.store->values(*rid);
  if (!values) return std::unexpected(values.error());
  const Json& object = **values;
  if (listing == Listing::length) return Json(object.size());
  Json list = Json::array();
  // Items come in the JSON object's iteration order.
  for (const auto& [key, value] : object.items()) {
    if (listing == Listing::keys) list.push_back(key);
    if (listing == Listing::values) list.push_back(value);
    if (listing == Listing::entries) list.push_back(Json::array({key, value}));
  }
  return list;
}

// The rid, then the key: every keyed command reads them in this order.
struct StoreEntry {
  SettingsStore::Rid rid;
  std::string key;
};

// An error in the rid is reported before the key is read.
std::expected<StoreEntry, std::string> store_entry(const Args& args) {
  auto rid = store_rid(args);
  if (!rid) return std::unexpected(rid.error());
  auto key = args.get<std::string>("key");
  if (!key) return std::unexpected(key.error());
  return StoreEntry{*rid, std::move(*key)};
}

Reply store_get(PlatformServices& services, const Args& args) {
  auto entry = store_entry(args);
  if (!entry) return std::unexpected(entry.error());
  auto value = services.store->get(entry->rid, entry->key);
  if (!value) return std::unexpected(value.error());
  // [value, exists]: an absent key and a stored null are told apart.
  return *value ? Json::array({**value, true}) : Json::array({nullptr, false});
}

Reply store_has(PlatformServices& services, const Args& args) {
  auto entry = store_entry(args);
  if (!entry) return std::unexpected(entry.error());
  auto value = services.store->get(entry->rid, entry->key);
  if (!value) return std::unexpected(value.error());
  // True also for a key that holds null, because only an absent key leaves the optional empty.
  return Json(value->has_value());
}

Reply store_set(PlatformServices& services, const Args& args) {
  auto entry = store_entry(args);
  if (!entry) return std::unexpected(entry.error());
  // Read with `value`, so null and any other JSON can be stored.
  auto value = args.value("value");
  if (!value) return std::unexpected(value.error());
  return reply_from(services.store->set(entry->rid, entry->key, std::move(*value)));
}

Reply store_delete(PlatformServices& services, const Args& args) {
  auto entry = store_entry(args);
  if (!entry) return std::unexpected(entry.error());
  return reply_from(services.store->remove(entry->rid, entry->key));
}

// "clear" and "reset" both run `SettingsStore::clear`.
constexpr Command store_commands[] = {
    {"load", at_once<store_load>},
    {"get_store", at_once<store_get_store>},
    {"save", at_once<store_save>},
    {"clear", at_once<store_act<&SettingsStore::clear>>},
    {"reset", at_once<store_act<&SettingsStore::clear>>},
    {"reload", at_once<store_act<&SettingsStore::reload>>},
    {"keys", at_once<store_list<Listing::keys>>},
    {"values", at_once<store_list<Listing::values>>},
    {"entries", at_once<store_list<Listing::entries>>},
    {"length", at_once<store_list<Listing::length>>},
    {"get", at_once<store_get>},
    {"has", at_once<store_has>},
    {"set", at_once<store_set>},
    {"delete", at_once<store_delete>},
};

// ---- event: the page's subscriptions, and events the page sends.

std::expected<std::string, std::string> event_name(const Args& args) {
  auto event = args.get<std::string>("event");
  if (!event) return std::unexpected(event.error());
  // The name is checked before any listener is added, removed or emitted to.
  if (!is_valid_event_name(*event)) return std::unexpected("invalid event name `" + *event + "`");
  return event;
}

Reply event_listen(PlatformServices& services, const Args& args) {
  auto event = event_name(args);
  if (!event) return std::unexpected(event.error());
  auto handler = args.get<std::uint32_t>("handler");
  if (!handler) return std::unexpected(handler.error());
  // The page passes this id back as "eventId" to unlisten.
  return Json(services.listeners->listen(*event, *handler));
}

Reply event_unlisten(PlatformServices& services, const Args& args) {
  auto event = event_name(args);
  if (!event) return std::unexpected(event.error());
  auto event_id = args.get<std::uint32_t>("eventId");
  if (!event_id) return std::unexpected(event_id.error());
  services.listeners->unlisten(*event, *event_id);
  return Json(nullptr);
}

Reply event_emit(PlatformServices& services, const Args& args) {
  auto event = event_name(args);
  if (!event) return std::unexpected(event.error());
  // A missing "payload" is emitted as JSON null.
  const Json payload = args.raw().value("payload", Json());
  return reply_from(services.app->events().emit_event(*event, payload));
}

// "emit_to" runs the same handler as "emit", so only "event" and "payload" are read.
constexpr Command event_commands[] = {
    {"listen", at_once<event_listen>},
    {"unlisten", at_once<event_unlisten>},
    {"emit", at_once<event_emit>},
    {"emit_to", at_once<event_emit>},
};

// ---- app: what the packaged configuration says of the application.

Reply app_version(PlatformServices& services, const Args&) { return Json(services.context->configuration.version); }
Reply app_name(PlatformServices& services, const Args&) { return Json(services.context->configuration.product_name); }
Reply app_identifier(PlatformServices& services, const Args&) {
  return Json(services.context->configuration.identifier);
}

constexpr Command app_commands[] = {
    {"version", at_once<app_version>},
    {"name", at_once<app_name>},
    {"identifier", at_once<app_identifier>},
};

// ---- token-store: the keyring answers over D-Bus and may take its time, so
// every call runs off the event loop.

enum class TokenAction { get, set, remove };

template <TokenAction action>
void token_command(PlatformServices& services, const Args& args, Responder respond) {
  // Arguments are read here on the calling thread, so argument errors answer before any worker is
  // spawned.
  auto name = args.get<std::string>("name");
  if (!name) return respond(std::unexpected(name.error()));
  // Stays empty unless the action is set, which alone reads "value".
  std::string value;
  if (action == TokenAction::set) {
    auto text = args.get<std::string>("value");
    if (!text) return respond(std::unexpected(text.error()));
    value = std::move(*text);
  }
  // The lambda holds its own copy of the token-store `shared_ptr`, so the store stays alive until
  // the worker finishes.
  on_worker(services, std::move(respond),
            [tokens = services.tokens, name = *name, value = std::move(value)](Responder respond) {
              if constexpr (action == TokenAction::get) {
                auto stored = tokens->get(name);
                // No stored token answers null; a keyring error becomes the error reply.
                respond(stored ? (*stored ? Json(**stored) : Json(nullptr)) : Reply(std::unexpected(stored.error())));
              } else if constexpr (action == TokenAction::set) {
                respond(reply_from(tokens->set(name, value)));
              } else {
                respond(reply_from(tokens->remove(name)));
              }
            });
}

constexpr Command token_commands[] = {
    {"get", token_command<TokenAction::get>},
    {"set", token_command<TokenAction::set>},
    {"delete", token_command<TokenAction::remove>},
};

// ---- updater: without an update service its commands are not offered.

void updater_check(PlatformServices& services, const Args& args, Responder respond) {
  // Answers not found, as `run_platform_command` does for an unlisted command.
  if (services.updater == nullptr) return respond(std::unexpected(command_not_found_error(args.key())));
  // The check waits on the network: off the event loop.
  on_worker(services, std::move(respond), [&updater = *services.updater](Responder respond) {
    auto found = updater.check();
    if (!found) return respond(std::unexpected(found.error()));
    // Null when the check finds no update; otherwise the update's own JSON.
    respond(*found ? (*found)->to_json() : Json(nullptr));
  });
}

void updater_download_and_install(PlatformServices& services, const Args& args, Responder respond) {
  if (services.updater == nullptr) return respond(std::unexpected(command_not_found_error(args.key())));
  // Both arguments are read before the worker starts; "onEvent" is the page's callback id that
  // receives progress messages.
  auto rid = args.get<std::uint64_t>("rid");
  if (!rid) return respond(std::unexpected(rid.error()));
  auto channel = args.get<std::uint32_t>("onEvent");
  if (!channel) return respond(std::unexpected(channel.error()));
  // Messages and the answer leave from this one worker, so they keep their
  // order on the way to the page.
  on_worker(services, std::move(respond),
            [&updater = *services.updater, send = services.send_to_callback, rid = *rid,
             channel = *channel](Responder respond) {
              // Each progress message goes through `send_to_callback` from this worker, ahead of
              // the final answer. The service is captured by reference, so it must outlive the
              // worker.
              auto installed = updater.download_and_install(rid, [&](const Json& message) { send(channel, message); });
              respond(reply_from(std::move(installed)));
            });
}

constexpr Command updater_commands[] = {
    {"check", updater_check},
    {"download_and_install", updater_download_and_install},
};

// ---- dialog: the native file and folder chooser.

void dialog_open(PlatformServices& services, const Args& args, Responder respond) {
  auto given = args.optional<Json>("options");
  if (!given) return respond(std::unexpected(given.error()));
  // No "options" reads as JSON null; a parse failure is reported as invalid args under the name
  // "options".
  auto options = read_open_dialog_options(given->value_or(Json()));
  if (!options) return respond(std::unexpected(invalid_args_error("options", args.key(), options.error())));
  // With the automation flag among the launch args, a prepared answer, if present, replaces the
  // native dialog.
  if (auto answer = take_automation_answer(has_automation_flag(services.launch_args))) {
    return respond(std::move(*answer));
  }
  // Answers later, when the dialog's callback gives its result.
  show_open_dialog(services.main_window, *options,
                   [respond = std::move(respond)](Json result) { respond(std::move(result)); });
}

constexpr Command dialog_commands[] = {{"open", dialog_open}};

// ---- shell and opener: addresses opened with the desktop's default.

Reply shell_open(PlatformServices&, const Args& args) {
  auto path = args.get<std::string>("path");
  if (!path) return std::unexpected(path.error());
  // The path is checked before the desktop launcher sees it.
  if (!shell_open_allowed(*path)) return std::unexpected(shell_open_refused_error(*path));
  return reply_from(launch_default_for_uri(*path));
}

constexpr Command shell_commands[] = {{"open", at_once<shell_open>}};

Reply opener_open_url(PlatformServices& services, const Args& args) {
  auto url = args.get<std::string>("url");
  if (!url) return std::unexpected(url.error());
  // The "opener" global scope must exist and allow the URL; without the scope every URL is
  // refused.
  const auto& scopes = services.context->permissions.global_scopes;
  auto scope = scopes.find("opener");
  if (scope == scopes.end() || !opener_scope_allows(scope->second, *url)) {
    return std::unexpected(opener_scope_refused_error(*url));
  }
  return reply_from(launch_default_for_uri(*url));
}

constexpr Command opener_commands[] = {{"open_url", at_once<opener_open_url>}};

// ---- window: the one window "main".

Reply window_set_focus(PlatformServices& services, const Args&) {
  // Always answers null once the focus call returns.
  services.focus_main_window();
  return Json(nullptr);
}

constexpr Command window_commands[] = {{"set_focus", at_once<window_set_focus>}};

// ---- process: restart and exit answer only when they fail.

Reply process_restart(PlatformServices& services, const Args&) {
  // `restart_process` returns only when the exec fails, so the only answer is an error; on success
  // this process is replaced.
  return std::unexpected(restart_process(services.executable, services.launch_args));
}

Reply process_exit(PlatformServices&, const Args& args) {
  auto code = args.optional<std::int32_t>("code");
  if (!code) return std::unexpected(code.error());
  // `exit_process` is noreturn, so no reply follows; the code defaults to 0.
  exit_process(code->value_or(0));
}

constexpr Command process_commands[] = {
    {"restart", at_once<process_restart>},
    {"exit", at_once<process_exit>},
};

// ---- deep-link: the link the program was last started or handed with.

Reply deep_link_get_current(PlatformServices& services, const Args&) {
  const auto& current = services.deep_links->current();
  // An empty current link answers null.
  return current.empty() ? Json(nullptr) : Json(current);
}

constexpr Command deep_link_commands[] = {{"get_current", at_once<deep_link_get_current>}};

// ---- local-file: the URLs of the local-file server.

Reply local_file_url(PlatformServices& services, const Args& args) {
  auto path = args.get<std::string>("path");
  if (!path) return std::unexpected(path.error());
  // The path is read first, so a missing "path" is reported even when the server is not running.
  if (services.local_files == nullptr) return std::unexpected(std::string("local file server is not running"));
  return Json(services.local_files->url_for(*path));
}

constexpr Command local_file_commands[] = {{"url", at_once<local_file_url>}};

// ---- startup: a start-up that cannot go on says why on the window and, in
// the same words, on standard error.

Reply startup_report_failure(PlatformServices& services, const Args& args) {
  auto message = args.get<std::string>("message");
  if (!message) return std::unexpected(message.error());
  auto file = args.optional<std::string>("file");
  if (!file) return std::unexpected(file.error());
  std::string text = std::move(*message);
  // The page knows a store file by its name only; the user needs its path.
  if (*file) {
    auto path = services.store->file_path(**file);
    if (!path) return std::unexpected(path.error());
    // With message "bad json" and file "settings.json", `text` becomes "store file <path>: bad
    // json", the path coming from the store.
    text = "store file " + path->string() + ": " + text;
  }
  // Written and flushed immediately; the standard-error line adds the "error: " prefix.
  const std::string line = "error: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  // The page gets the same text, without the prefix, to show on the window.
  return Json(text);
}

constexpr Command startup_commands[] = {{"report_failure", at_once<startup_report_failure>}};

// Every platform command this layer offers, by module; a granted command
// not listed here is answered as not found.
struct Module {
  std::string_view name;
  std::span<const Command> commands;
};

// Lookups scan this array in order; the same command name in different modules, such as "get" in
// "store" and "token-store", is told apart by module.
constexpr Module modules[] = {
    {"store", store_commands},       {"event", event_commands},         {"app", app_commands},
    {"token-store", token_commands}, {"updater", updater_commands},     {"dialog", dialog_commands},
    {"shell", shell_commands},       {"opener", opener_commands},       {"window", window_commands},
    {"process", process_commands},   {"deep-link", deep_link_commands}, {"local-file", local_file_commands},
    {"startup", startup_commands},
};

// Linear search; a known module with an unknown command, or an unknown module, both give null.
const Command* find_command(const CommandKey& parts) {
  for (const Module& module : modules) {
    if (module.name != parts.module) continue;
    for (const Command& command : module.commands) {
      if (command.name == parts.command) return &command;
    }
  }
  return nullptr;
}

}  // namespace

std::vector<std::string> offered_platform_commands() {
  std::vector<std::string> keys;
  for (const Module& module : modules) {
    for (const Command& command : module.commands) {
      // Builds the same form `parse_command_key` takes apart: "store" and "load" give
      // "plugin:store|load".
      keys.push_back("plugin:" + std::string(module.name) + "|" + std::string(command.name));
    }
  }
  return keys;
}

void run_platform_command(PlatformServices& services, const std::string& key, const CommandKey& parts,
                          const Json& json_args, Responder respond) {
  const Command* command = find_command(parts);
  // Granted, but not offered by this platform layer.
  if (command == nullptr) return respond(std::unexpected(command_not_found_error(key)));
  // `Args` is a temporary holding references to `key` and the caller's data, valid only for this
  // call; handlers that defer work copy what they need first.
  command->run(services, Args(key, json_args), std::move(respond));
}

}  // namespace torvel
