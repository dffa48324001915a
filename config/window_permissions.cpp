/*
 * Builds the grant of the window "main" from window_permissions.json embedded at build time. One
 * CommandGrant, read from "entry", is appended to every key built from "allow" and "additions" as
 * "plugin:MODULE|COMMAND". "granted_twice" then adds a second copy to keys already granted. A
 * missing file, unparsable text or unknown twice-granted key aborts the program.
 */
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "packaged_context.h"

namespace torvel {

namespace {

using Json = nlohmann::json;

[[noreturn]] void broken_data(const char* what) {
  std::fprintf(stderr, "fatal: the embedded window permissions are malformed: %s\n", what);
  std::abort();
}

Json embedded_permission_data() {
  for (const auto& file : embedded_config_files()) {
    if (file.key == "window_permissions.json") {
      // Config files are stored uncompressed, so the stored bytes are the JSON text itself.
      std::string_view text(reinterpret_cast<const char*>(file.bytes), file.stored_size);
      // With exceptions off, bad text yields a discarded value, so the check below aborts instead
      // of throwing.
      Json data = Json::parse(text, nullptr, false);
      if (data.is_discarded() || !data.is_object()) broken_data("not a JSON object");
      return data;
    }
  }
  // Reached only when no embedded file has that key; broken_data never returns.
  broken_data("window_permissions.json is missing");
}

}  // namespace

WindowPermissionSet build_window_permissions() {
  const Json data = embedded_permission_data();
  WindowPermissionSet set;
  set.identifier = data.value("identifier", "");
  CommandGrant entry;
  entry.local_pages_only = data.at("entry").value("local_pages_only", true);
  for (const auto& window : data.at("entry").at("windows")) entry.windows.push_back(window.get<std::string>());

  auto grant_module = [&](const Json& modules) {
    for (const auto& [module, commands] : modules.items()) {
      for (const auto& command : commands) {
        // For example, module "store" with command "load" becomes "plugin:store|load"; a command
        // listed twice gets two entries.
        set.allowed["plugin:" + module + "|" + command.get<std::string>()].push_back(entry);
      }
    }
  };
  grant_module(data.at("allow"));
  // Keys reached through two default sets carry a second, identical entry.
  for (const auto& key : data.at("granted_twice")) {
    // "additions" are granted after this loop, so a key only there counts as not granted here.
    auto it = set.allowed.find(key.get<std::string>());
    if (it == set.allowed.end()) broken_data("a key granted twice is not granted at all");
    it->second.push_back(entry);
  }
  grant_module(data.at("additions"));
  for (const auto& [plugin, scope] : data.at("global_scopes").items()) {
    UrlScope url_scope;
    for (const auto& pattern : scope.at("allow")) url_scope.allow.push_back(pattern.get<std::string>());
    for (const auto& pattern : scope.at("deny")) url_scope.deny.push_back(pattern.get<std::string>());
    set.global_scopes[plugin] = std::move(url_scope);
  }
  return set;
}

}  // namespace torvel
