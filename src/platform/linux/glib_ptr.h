// An owned GLib pointer, released with the function its type needs when the
// owner ends: GlibPtr<WebKitWebView> unrefs a GObject,
// GlibPtr<gchar, g_free> frees a string.
#pragma once

#include <glib-object.h>

#include <memory>

namespace torvel {

template <auto release>
struct GlibRelease {
  template <typename T>
  void operator()(T* pointer) const noexcept {
    release(pointer);
  }
};

template <typename T, auto release = g_object_unref>
using GlibPtr = std::unique_ptr<T, GlibRelease<release>>;

}  // namespace torvel
