/*
 * Reads the page's open-dialog options from JSON, shows a GTK native file chooser built from them
 * and hands the chosen paths back through a callback. `read_open_dialog_options` turns the JSON
 * into `OpenDialogOptions`. `show_open_dialog` applies those options, taking the first folder from
 * `starting_folder` and one glob per filter extension from `case_insensitive_pattern`. It then
 * leaves a `PendingDialog` with the chooser until `on_response` reports the result and frees both.
 * `take_automation_answer` reads a prepared answer from a file named by an environment variable
 * and removes that file.
 */
#include "platform/core/dialogs.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/core/json_read.h"

namespace torvel {

using Json = nlohmann::json;

std::expected<OpenDialogOptions, std::string> read_open_dialog_options(const Json& options) {
  OpenDialogOptions out;
  // A null options value means every option keeps its default.
  if (options.is_null()) return out;
  if (!options.is_object()) return std::unexpected(json_read::invalid_type(options, "struct OpenDialogOptions"));
  // A missing or null field keeps its default; any other type is refused.
  auto field = [&](const Json& object, const char* key, auto& target) -> json_read::Result {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    return json_read::read(*it, target);
  };
  // All five fields are read before any result is checked, so the error returned is the first
  // failing one in this order: title, directory, multiple, canCreateDirectories, defaultPath.
  for (auto result :
       {field(options, "title", out.title), field(options, "directory", out.directory),
        field(options, "multiple", out.multiple), field(options, "canCreateDirectories", out.can_create_directories),
        field(options, "defaultPath", out.default_path)}) {
    if (!result) return std::unexpected(result.error());
  }
  if (auto it = options.find("filters"); it != options.end() && !it->is_null()) {
    if (!it->is_array()) return std::unexpected(json_read::invalid_type(*it, "a sequence"));
    // A filter must be an object; each of its fields may be missing or null and then keeps its
    // default.
    for (const auto& filter : *it) {
      if (!filter.is_object()) return std::unexpected(json_read::invalid_type(filter, "struct DialogFilter"));
      DialogFilter entry;
      if (auto name = field(filter, "name", entry.name); !name) return std::unexpected(name.error());
      if (auto extensions = field(filter, "extensions", entry.extensions); !extensions) {
        return std::unexpected(extensions.error());
      }
      out.filters.push_back(std::move(entry));
    }
  }
  return out;
}

// Builds a glob that matches the extension in any letter case, for example "Png" gives
// "*.[pP][nN][gG]" and "a*b" gives "*.[aA][*][bB]"; an empty extension gives "*.", which matches
// any name ending in a dot.
std::string case_insensitive_pattern(const std::string& extension) {
  std::string pattern = "*.";
  // ASCII letters only, whatever the locale GTK set: a Turkish one maps 'i'
  // to itself, and a single-byte one would pair bytes of a UTF-8 name.
  for (const char c : extension) {
    const bool lower = c >= 'a' && c <= 'z';
    const bool upper = c >= 'A' && c <= 'Z';
    if (lower || upper) {
      pattern += '[';
      pattern += lower ? c : static_cast<char>(c - 'A' + 'a');
      pattern += upper ? c : static_cast<char>(c - 'a' + 'A');
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

// Only in automation mode: the answer file is read once and then removed, so each prepared answer
// serves one dialog; a file that is not valid JSON is removed as well and gives no answer.
std::optional<Json> take_automation_answer(bool automation) {
  if (!automation) return std::nullopt;
  const char* path = std::getenv("TORVEL_AUTOMATION_DIALOG_ANSWER");
  if (path == nullptr || *path == '\0') return std::nullopt;
  std::ifstream file(path);
  if (!file) return std::nullopt;
  // Parsing without exceptions marks bad input as discarded instead of throwing.
  Json answer = Json::parse(file, nullptr, false);
  file.close();
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  if (answer.is_discarded()) return std::nullopt;
  return answer;
}

// Only absolute paths of existing folders are used, for example "/home/u/report.pdf" that is no
// folder falls back to "/home/u" if that is one, then to `home`, then to "/".
std::string starting_folder(const std::optional<std::string>& default_path, const std::string& home) {
  auto folder = [](const std::filesystem::path& path) {
    std::error_code error;
    return path.is_absolute() && std::filesystem::is_directory(path, error);
  };
  if (default_path && !default_path->empty()) {
    const std::filesystem::path path(*default_path);
    if (folder(path)) return path.string();
    if (folder(path.parent_path())) return path.parent_path().string();
  }
  if (folder(home)) return home;
  return "/";
}

namespace {

struct PendingDialog {
  GtkFileChooserNative* dialog;
  bool multiple;
  std::function<void(Json)> done;
};

// On cancel the result stays null; with `multiple` it is an array of paths, otherwise the first
// path or null when none came back.
void on_response(GtkNativeDialog* native, gint response, gpointer data) {
  auto* pending = static_cast<PendingDialog*>(data);
  Json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
    Json paths = Json::array();
    for (GSList* item = files; item != nullptr; item = item->next) {
      paths.push_back(static_cast<const char*>(item->data));
    }
    g_slist_free_full(files, g_free);
    if (pending->multiple) {
      result = paths;
    } else if (!paths.empty()) {
      result = paths.front();
    }
  }
  // The callback runs before the chooser is released and the pending record is deleted, so this
  // handler must run at most once per dialog.
  pending->done(std::move(result));
  g_object_unref(pending->dialog);
  delete pending;
}

}  // namespace

// `parent` is cast to a GtkWindow; the chooser stays referenced by `pending` until `on_response`
// releases it.
void show_open_dialog(void* parent, const OpenDialogOptions& options, std::function<void(Json result)> done) {
  const GtkFileChooserAction action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(),
                                                             GTK_WINDOW(parent), action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  gtk_file_chooser_set_create_folders(chooser, options.can_create_directories);
  const char* home = g_get_home_dir();
  gtk_file_chooser_set_current_folder(chooser,
                                      starting_folder(options.default_path, home != nullptr ? home : "").c_str());
  // Filters only apply when choosing files; a folder chooser gets none.
  if (!options.directory) {
    for (const auto& filter : options.filters) {
      GtkFileFilter* gtk_filter = gtk_file_filter_new();
      gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
      for (const auto& extension : filter.extensions) {
        gtk_file_filter_add_pattern(gtk_filter, case_insensitive_pattern(extension).c_str());
      }
      gtk_file_chooser_add_filter(chooser, gtk_filter);
    }
  }
  auto* pending = new PendingDialog{dialog, options.multiple, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace torvel
