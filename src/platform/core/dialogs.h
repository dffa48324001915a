// Native file and folder pickers ("plugin:dialog|open") through
// GtkFileChooserNative, which uses the desktop portal where there is one.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace torvel {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct OpenDialogOptions {
  std::string title;
  bool directory = false;
  bool multiple = false;
  bool can_create_directories = false;
  std::optional<std::string> default_path;
  std::vector<DialogFilter> filters;
};

// Reads the "options" object of the call; missing fields keep defaults.
[[nodiscard]] std::expected<OpenDialogOptions, std::string> read_open_dialog_options(const nlohmann::json& options);

// A glob that matches "*.<extension>" in any letter case ("mp4" ->
// "*.[mM][pP]4"), since GTK 3's patterns are case-sensitive.
[[nodiscard]] std::string case_insensitive_pattern(const std::string& extension);

// Automation runs only (`automation` true): when the environment variable
// TORVEL_AUTOMATION_DIALOG_ANSWER names a file holding JSON (null, a path or
// a list of paths), that file is removed and its value is the next dialog's
// answer, for choices a test cannot make by typing into the GTK chooser
// (several files that its filter hides). Nothing otherwise.
[[nodiscard]] std::optional<nlohmann::json> take_automation_answer(bool automation);

// The folder the dialog opens in: `default_path` when it is a folder, its
// parent when that is one (the path names a file, or one to be made), else
// `home`, else "/". Never none: GTK 3 then opens in "Recent", where a path
// typed in folder mode cannot be chosen.
[[nodiscard]] std::string starting_folder(const std::optional<std::string>& default_path, const std::string& home);

// Shows the dialog over `parent` (a GtkWindow*) and calls `done` once with
// null (cancelled), one path text, or a list of path texts (`multiple`).
// Event-loop thread; returns at once.
void show_open_dialog(void* parent, const OpenDialogOptions& options, std::function<void(nlohmann::json result)> done);

}  // namespace torvel
