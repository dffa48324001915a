/*
 * Reads open-dialog options from JSON, shows them as a GTK native file chooser, and passes the
 * chosen path or paths back through a callback. `show_open_dialog` allocates a `PendingDialog`
 * that holds the dialog and the callback. `on_response` builds the result, calls `done`, then
 * releases the dialog and frees the record. `take_automation_answer` reads a canned answer from a
 * file named by an environment variable and deletes that file.
 */
#include "platform/dialogs.h"

#include <gtk/gtk.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <filesystem>

namespace torvel {

using Json = nlohmann::json;

std::expected<OpenDialogOptions, std::string> read_open_dialog_options(const Json& options) {
  OpenDialogOptions out;
  // Null options give the defaults. A title or flag that is missing or of the wrong type falls
  // back quietly, while malformed filters fail.
  if (options.is_null()) return out;
  if (!options.is_object()) return std::unexpected(std::string("dialog options must be an object"));
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = options.find(key);
    if (it == options.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto flag = [&](const char* key) {
    auto it = options.find(key);
    return it != options.end() && it->is_boolean() && it->get<bool>();
  };
  out.title = text("title").value_or("");
  out.directory = flag("directory");
  out.multiple = flag("multiple");
  out.can_create_directories = flag("canCreateDirectories");
  out.default_path = text("defaultPath");
  if (auto filters = options.find("filters"); filters != options.end() && !filters->is_null()) {
    if (!filters->is_array()) return std::unexpected(std::string("dialog filters must be a list"));
    for (const auto& filter : *filters) {
      if (!filter.is_object()) return std::unexpected(std::string("a dialog filter must be an object"));
      DialogFilter entry;
      entry.name = filter.value("name", "");
      for (const auto& extension : filter.value("extensions", Json::array())) {
        // Extension entries that are not strings are skipped.
        if (extension.is_string()) entry.extensions.push_back(extension.get<std::string>());
      }
      out.filters.push_back(std::move(entry));
    }
  }
  return out;
}

// "png" becomes "*.[pP][nN][gG]"; glob characters are bracketed so that they match literally, e.g.
// "a*" becomes "*.[aA][*]".
std::string case_insensitive_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (unsigned char c : extension) {
    if (std::isalpha(c)) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      pattern += '[';
      pattern += static_cast<char>(c);
      pattern += ']';
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

std::optional<Json> take_automation_answer(bool automation) {
  if (!automation) return std::nullopt;
  const char* path = std::getenv("TORVEL_AUTOMATION_DIALOG_ANSWER");
  if (path == nullptr || *path == '\0') return std::nullopt;
  std::ifstream file(path);
  if (!file) return std::nullopt;
  // Parsing without exceptions marks bad JSON as discarded, which is turned into nullopt below,
  // the same result as when no file exists.
  Json answer = Json::parse(file, nullptr, false);
  file.close();
  std::error_code ignored;
  // The file is removed whatever it held, so each answer is used once; a removal failure is
  // ignored.
  std::filesystem::remove(path, ignored);
  if (answer.is_discarded()) return std::nullopt;
  return answer;
}

// "/home/u/notes.txt", where the file exists but is no folder, gives "/home/u". A relative path or
// a path with no existing parent falls back to `home`, then to "/".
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

void on_response(GtkNativeDialog* native, gint response, gpointer data) {
  auto* pending = static_cast<PendingDialog*>(data);
  // Stays null for a cancel or any other response that is not an accept.
  Json result = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
    Json paths = Json::array();
    for (GSList* item = files; item != nullptr; item = item->next) {
      paths.push_back(static_cast<const char*>(item->data));
    }
    g_slist_free_full(files, g_free);
    // With `multiple` the result is an array, possibly empty; otherwise it is the first path, or
    // null when there is none.
    if (pending->multiple) {
      result = paths;
    } else if (!paths.empty()) {
      result = paths.front();
    }
  }
  // `done` runs before the dialog is released, and the record is freed here, so one response
  // consumes it.
  pending->done(std::move(result));
  g_object_unref(pending->dialog);
  delete pending;
}

}  // namespace

void show_open_dialog(void* parent, const OpenDialogOptions& options, std::function<void(Json result)> done) {
  const GtkFileChooserAction action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      options.title.empty() ? nullptr : options.title.c_str(), GTK_WINDOW(parent), action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  gtk_file_chooser_set_create_folders(chooser, options.can_create_directories);
  // A null home directory becomes an empty string, which `starting_folder` rejects as not
  // absolute, so the folder falls back to "/".
  const char* home = g_get_home_dir();
  gtk_file_chooser_set_current_folder(chooser,
                                      starting_folder(options.default_path, home != nullptr ? home : "").c_str());
  // Filters are not added when choosing folders.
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
  // The dialog reference and `done` pass to this record, which `on_response` frees.
  auto* pending = new PendingDialog{dialog, options.multiple, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace torvel
