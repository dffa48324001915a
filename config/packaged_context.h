// What is compiled into the executable about this application: fixed at build
// time, built once at start-up, never changed while the program runs.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "embedded_files.h"

namespace torvel {

struct MainWindowSettings {
  std::string label;
  std::string page;
  std::string title;
  int width = 0;
  int height = 0;
};

struct DevServerSettings {
  std::string host;
  int port = 0;
  std::string path;
};

struct SecuritySettings {
  // No content security policy is configured by the packaged configuration;
  // the hosts add their own (see the desktop host).
  std::string content_security_policy;
  std::vector<std::string> local_file_scope;
};

// Packaging and the installer. The build places the tool programs beside
// the executable (binaries/); nothing of the packaging is read while the
// program runs, so no setting is carried here.
struct BundleSettings {};

struct PackagedConfiguration {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<MainWindowSettings> windows;
  SecuritySettings security;
  DevServerSettings dev_server;
  std::string frontend_dist;
  BundleSettings bundle;
  // One settings object per plug-in, by the plug-in's name.
  std::map<std::string, nlohmann::json> plugins;
};

// Settings of the front end's build, fixed when it is built.
struct FrontendBuildSettings {
  std::string analytics_api_key;
  std::string auth_api_base_url;
  std::string auth_client_id;
  std::string website_base_url;
};

// How this build's updater may act, beside the "updater" plug-in settings.
struct UpdaterBuildSettings {
  bool self_update = false;  // false: the executable is never replaced by the program
  std::string ca_file;       // PEM trust store of the update client; empty: the system's
};

// One entry of a command key in the window's grant.
struct CommandGrant {
  bool local_pages_only = true;      // only the application's own pages
  std::vector<std::string> windows;  // window label patterns ("main")
};

// URL patterns of a plug-in's scope; "*" matches any run of characters.
struct UrlScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// The resolved grant of the window "main": command key
// ("plugin:store|load") to its entries, and the plug-ins' global scopes.
struct WindowPermissionSet {
  std::string identifier;
  std::map<std::string, std::vector<CommandGrant>> allowed;
  std::map<std::string, UrlScope> global_scopes;
};

// The front end's built files, each a brotli stream keyed by URL path.
struct EmbeddedAssetTable {
  std::span<const EmbeddedFile> entries;
};

struct PackagedContext {
  PackagedConfiguration configuration;
  FrontendBuildSettings frontend;
  UpdaterBuildSettings updater;
  EmbeddedAssetTable assets;
  WindowPermissionSet permissions;
};

// The grant, read from the permission data embedded at build time.
[[nodiscard]] WindowPermissionSet build_window_permissions();

// This executable's version, without building the context.
[[nodiscard]] const char* packaged_version();

// Builds the whole context; runs once, on a thread of its own.
[[nodiscard]] PackagedContext build_packaged_context();

// The deep-link schemes of the "deep-link" plug-in settings.
[[nodiscard]] std::vector<std::string> deep_link_schemes(const PackagedConfiguration& configuration);

}  // namespace torvel
