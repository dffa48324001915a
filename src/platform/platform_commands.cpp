/*
 * Dispatches the front end's "plugin:<module>|<command>" calls to the platform services.
 * parse_command_key splits the name and run_platform_command picks a handler by module. Each
 * handler reads its arguments through Args, whose errors carry the bridge's argument-error texts.
 * Handlers answer through the Responder, either directly or, for token-store and updater work,
 * from a task worker; process exit ends the program without an answer. EventListeners keeps the
 * page's event subscriptions, keyed by event name.
 */
#include "platform/platform_commands.h"

#include <glib.h>

#include <algorithm>

#include "packaged_context.h"
#include "platform/app.h"
#include "platform/dialogs.h"
#include "platform/local_file_protocol.h"
#include "platform/process_control.h"
#include "platform/update_service.h"
#include "platform/url_launcher.h"

namespace torvel {

using Json = nlohmann::json;

std::uint32_t EventListeners::listen(const std::string& event, std::uint32_t handler) {
  // Ids come from one counter shared by all events, so an id is unique across events. Registering
  // the same handler twice gives two entries with two ids.
  const std::uint32_t id = next_id_++;
  listeners_[event].push_back(Listener{id, handler});
  return id;
}

void EventListeners::unlisten(const std::string& event, std::uint32_t event_id) {
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return;
  std::erase_if(it->second, [&](const Listener& listener) { return listener.event_id == event_id; });
  // An event whose last listener is removed is dropped from the map, so no empty lists pile up.
  if (it->second.empty()) listeners_.erase(it);
}

std::vector<EventListeners::Listener> EventListeners::listeners_of(const std::string& event) const {
  auto it = listeners_.find(event);
  // Returns a copy, which later listen or unlisten calls leave unchanged.
  return it == listeners_.end() ? std::vector<Listener>{} : it->second;
}

std::optional<CommandKey> parse_command_key(std::string_view name) {
  constexpr std::string_view prefix = "plugin:";
  if (!name.starts_with(prefix)) return std::nullopt;
  const auto rest = name.substr(prefix.size());
  const auto bar = rest.find('|');
  // "plugin:store|get" gives {"store", "get"}, while a missing bar, an empty module or an empty
  // command gives no key. The split is at the first bar, so "plugin:a|b|c" gives {"a", "b|c"}.
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == rest.size()) return std::nullopt;
  return CommandKey{std::string(rest.substr(0, bar)), std::string(rest.substr(bar + 1))};
}

namespace {

// Arguments of a platform command, with the bridge's argument-error texts.
class Args {
 public:
  Args(const std::string& key, const Json& args) : key_(key), payload_(args) {}

  template <typename T>
  std::expected<T, std::string> get(std::string_view name) const {
    return read_command_arg<T>(key_, name, payload_);
  }
  // Unlike get, this takes any JSON value, null included; only an absent name or a payload that is
  // not an object is an error.
  std::expected<Json, std::string> value(std::string_view name) const {
    const auto& json = std::get<Json>(payload_);
    if (!json.is_object() || !json.contains(std::string(name))) {
      return std::unexpected(invalid_args_error(name, key_, missing_key_detail(key_, name)));
    }
    return json.at(std::string(name));
  }
  const Json& raw() const { return std::get<Json>(payload_); }

 private:
  // A reference to the caller's key, so an Args must not outlive that string; in
  // run_platform_command it lives only for the call.
  const std::string& key_;
  Payload payload_;
};

// A void success answers null to the page.
Reply from(std::expected<void, std::string> result) {
  if (!result) return std::unexpected(result.error());
  return Json(nullptr);
}

template <typename T>
Reply from(std::expected<T, std::string> result) {
  if (!result) return std::unexpected(result.error());
  return Json(*result);
}

Reply run_store(SettingsStore& store, const std::string& command, const Args& args) {
  if (command == "load") {
    auto path = args.get<std::string>("path");
    if (!path) return std::unexpected(path.error());
    return from(store.load(*path));
  }
  if (command == "get_store") {
    auto path = args.get<std::string>("path");
    if (!path) return std::unexpected(path.error());
    auto rid = store.get_store(*path);
    if (!rid) return std::unexpected(rid.error());
    // An empty optional from get_store answers null.
    return *rid ? Json(**rid) : Json(nullptr);
  }
  // Every command past here names a store by "rid", so an unknown command sent without a rid gets
  // the rid's argument error rather than a not-found error.
  auto rid64 = args.get<std::uint64_t>("rid");
  if (!rid64) return std::unexpected(rid64.error());
  const auto rid = static_cast<SettingsStore::Rid>(*rid64);
  if (command == "save") return from(store.save(rid));
  if (command == "clear" || command == "reset") return from(store.clear(rid));
  if (command == "reload") return from(store.reload(rid));
  // With {"a":1,"b":2} stored, keys gives ["a","b"], values gives [1,2], entries gives
  // [["a",1],["b",2]] and length gives 2. The order is the JSON object's iteration order.
  if (command == "keys" || command == "values" || command == "entries" || command == "length") {
    auto values = store.values(rid);
    if (!values) return std::unexpected(values.error());
    const Json& object = **values;
    if (command == "length") return Json(object.size());
    Json list = Json::array();
    for (const auto& [key, value] : object.items()) {
      if (command == "keys") list.push_back(key);
      if (command == "values") list.push_back(value);
      if (command == "entries") list.push_back(Json::array({key, value}));
    }
    return list;
  }
  auto key = args.get<std::string>("key");
  if (!key) return std::unexpected(key.error());
  if (command == "get") {
    auto value = store.get(rid, *key);
    if (!value) return std::unexpected(value.error());
    // [value, exists]: an absent key and a stored null are told apart.
    return *value ? Json::array({**value, true}) : Json::array({nullptr, false});
  }
  if (command == "has") {
    auto value = store.get(rid, *key);
    if (!value) return std::unexpected(value.error());
    // This is true for a stored null as well; only an absent key gives false.
    return Json(value->has_value());
  }
  if (command == "set") {
    // The value is read through Args::value, so null can be stored.
    auto value = args.value("value");
    if (!value) return std::unexpected(value.error());
    return from(store.set(rid, *key, std::move(*value)));
  }
  if (command == "delete") return from(store.remove(rid, *key));
  return std::unexpected(command_not_found_error("plugin:store|" + command));
}

Reply run_event(PlatformServices& services, const std::string& command, const Args& args) {
  auto event = args.get<std::string>("event");
  if (!event) return std::unexpected(event.error());
  // The name is checked before the command, so even an unknown command with a bad name gets the
  // invalid-name error.
  if (!is_valid_event_name(*event)) return std::unexpected("invalid event name `" + *event + "`");
  if (command == "listen") {
    auto handler = args.get<std::uint64_t>("handler");
    if (!handler) return std::unexpected(handler.error());
    return Json(services.listeners->listen(*event, static_cast<std::uint32_t>(*handler)));
  }
  if (command == "unlisten") {
    auto event_id = args.get<std::uint64_t>("eventId");
    if (!event_id) return std::unexpected(event_id.error());
    services.listeners->unlisten(*event, static_cast<std::uint32_t>(*event_id));
    return Json(nullptr);
  }
  if (command == "emit" || command == "emit_to") {
    // Both emit forms take the same path, and a missing payload is sent as null.
    const Json payload = args.raw().value("payload", Json());
    return from(services.app->events().emit_event(*event, payload));
  }
  return std::unexpected(command_not_found_error("plugin:event|" + command));
}

Reply run_app(const PackagedContext& context, const std::string& command) {
  if (command == "version") return Json(context.configuration.version);
  if (command == "name") return Json(context.configuration.product_name);
  if (command == "identifier") return Json(context.configuration.identifier);
  return std::unexpected(command_not_found_error("plugin:app|" + command));
}

void run_tokens(PlatformServices& services, const std::string& command, const Args& args, Responder respond) {
  // Arguments are checked here, on the caller's thread, so bad input is answered at once without
  // starting a task.
  auto name = args.get<std::string>("name");
  if (!name) return respond(std::unexpected(name.error()));
  std::optional<std::string> value;
  if (command == "set") {
    auto text = args.get<std::string>("value");
    if (!text) return respond(std::unexpected(text.error()));
    value = std::move(*text);
  } else if (command != "get" && command != "delete") {
    return respond(std::unexpected(command_not_found_error("plugin:token-store|" + command)));
  }
  // The keyring answers over D-Bus and may take its time: off the event loop.
  Responder failed = respond;
  // The copy in `failed` is taken before `respond` is moved into the task, so a task that cannot
  // start is still answered.
  auto started = services.app->tasks().spawn_task([tokens = services.tokens, command, name = *name,
                                                   value = std::move(value), respond = std::move(respond)] {
    Reply reply;
    if (command == "get") {
      auto stored = tokens->get(name);
      // A missing token answers null, and a keyring error passes through as the reply's error.
      reply = stored ? (*stored ? Json(**stored) : Json(nullptr)) : Reply(std::unexpected(stored.error()));
    } else if (command == "set") {
      reply = from(tokens->set(name, *value));
    } else {
      reply = from(tokens->remove(name));
    }
    respond(std::move(reply));
  });
  if (!started) failed(std::unexpected(started.error()));
}

void run_updater(PlatformServices& services, const std::string& key, const std::string& command, const Args& args,
                 Responder respond) {
  // Without an updater, every updater command is reported as not found, with the full key in the
  // text.
  if (services.updater == nullptr || (command != "check" && command != "download_and_install")) {
    return respond(std::unexpected(command_not_found_error(key)));
  }
  UpdateService& updater = *services.updater;
  if (command == "check") {
    // The check waits on the network: off the event loop.
    Responder failed = respond;
    // `updater` is captured by reference, so the UpdateService must outlive the task.
    auto started = services.app->tasks().spawn_task([&updater, respond = std::move(respond)] {
      auto found = updater.check();
      if (!found) return respond(std::unexpected(found.error()));
      // When no update is found the answer is null; a found update is answered in its JSON form.
      respond(*found ? (*found)->to_json() : Json(nullptr));
    });
    if (!started) failed(std::unexpected(started.error()));
    return;
  }
  auto rid = args.get<std::uint64_t>("rid");
  if (!rid) return respond(std::unexpected(rid.error()));
  // "onEvent" names the page's callback channel and is narrowed to 32 bits for send_to_callback.
  auto channel = args.get<std::uint64_t>("onEvent");
  if (!channel) return respond(std::unexpected(channel.error()));
  // Messages and the answer leave from this one worker, so they keep their
  // order on the way to the page.
  Responder failed = respond;
  auto started = services.app->tasks().spawn_task([&updater, send = services.send_to_callback, rid = *rid,
                                                   channel = static_cast<std::uint32_t>(*channel),
                                                   respond = std::move(respond)] {
    // Each progress message goes to the channel as it happens, and the reply follows once the
    // install returns.
    auto installed = updater.download_and_install(rid, [&](const Json& message) { send(channel, message); });
    respond(from(std::move(installed)));
  });
  if (!started) failed(std::unexpected(started.error()));
}

}  // namespace

void run_platform_command(PlatformServices& services, const std::string& key, const CommandKey& parts,
                          const Json& json_args, Responder respond) {
  const Args args(key, json_args);
  const auto& [module, command] = parts;
  // The store, event and app modules answer synchronously, while token-store and updater take the
  // responder along and may answer later from a worker.
  if (module == "store") return respond(run_store(*services.store, command, args));
  if (module == "event") return respond(run_event(services, command, args));
  if (module == "app") return respond(run_app(*services.context, command));
  if (module == "token-store") return run_tokens(services, command, args, std::move(respond));
  if (module == "updater") return run_updater(services, key, command, args, std::move(respond));
  if (module == "dialog" && command == "open") {
    // "options" may be absent, in which case an empty JSON value is read as the options.
    auto given = read_optional_command_arg<Json>(key, "options", Payload(json_args));
    if (!given) return respond(std::unexpected(given.error()));
    auto options = read_open_dialog_options(given->value_or(Json()));
    if (!options) return respond(std::unexpected(invalid_args_error("options", key, options.error())));
    const auto& launch = services.launch_args;
    // When take_automation_answer gives a reply, that reply is sent and no dialog is shown. It is
    // told whether "--automation" is among the launch arguments.
    if (auto answer = take_automation_answer(std::find(launch.begin(), launch.end(), "--automation") != launch.end())) {
      return respond(std::move(*answer));
    }
    // The dialog's result reaches the page through this callback rather than through a direct
    // return.
    return show_open_dialog(services.main_window, *options,
                            [respond = std::move(respond)](Json result) { respond(std::move(result)); });
  }
  if (module == "shell" && command == "open") {
    auto path = args.get<std::string>("path");
    if (!path) return respond(std::unexpected(path.error()));
    // The fixed URL pattern is checked before any launch, and a refusal names the URL.
    if (!shell_open_allowed(*path)) return respond(std::unexpected(shell_open_refused_error(*path)));
    return respond(from(launch_default_for_uri(*path)));
  }
  if (module == "opener" && command == "open_url") {
    auto url = args.get<std::string>("url");
    if (!url) return respond(std::unexpected(url.error()));
    const auto& scopes = services.context->permissions.global_scopes;
    auto scope = scopes.find("opener");
    // An app with no "opener" scope refuses every URL.
    if (scope == scopes.end() || !opener_scope_allows(scope->second, *url)) {
      return respond(std::unexpected(opener_scope_refused_error(*url)));
    }
    return respond(from(launch_default_for_uri(*url)));
  }
  if (module == "window" && command == "set_focus") {
    services.focus_main_window();
    return respond(Json(nullptr));
  }
  // A successful restart never returns, so only a failure text is ever sent.
  if (module == "process" && command == "restart") return respond(std::unexpected(restart_process(services.executable, services.launch_args)));
  if (module == "process" && command == "exit") {
    auto code = read_optional_command_arg<std::int32_t>(key, "code", Payload(json_args));
    if (!code) return respond(std::unexpected(code.error()));
    // exit_process does not return, so the page gets no answer; the code defaults to 0.
    exit_process(code->value_or(0));
  }
  if (module == "deep-link" && command == "get_current") {
    const auto& current = services.deep_links->current();
    // An empty current deep link is answered as null.
    return respond(current.empty() ? Json(nullptr) : Json(current));
  }
  if (module == "local-file" && command == "url") {
    auto path = args.get<std::string>("path");
    if (!path) return respond(std::unexpected(path.error()));
    // Without the local file server there is no URL to give, so the call fails.
    if (services.local_files == nullptr) return respond(std::unexpected(std::string("local file server is not running")));
    return respond(Json(services.local_files->url_for(*path)));
  }
  // Granted, but not offered by this platform layer.
  respond(std::unexpected(command_not_found_error(key)));
}

}  // namespace torvel
