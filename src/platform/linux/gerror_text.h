// The text of a GLib error, taking the error over.
#pragma once

#include <glib.h>

#include <string>

namespace torvel {

// `error`'s message, or `fallback` when there is none; frees `error`.
[[nodiscard]] inline std::string take_error_text(GError* error, const std::string& fallback) {
  std::string text = error != nullptr ? error->message : fallback;
  g_clear_error(&error);
  return text;
}

}  // namespace torvel
