// Owning pointers for GLib and WebKit objects, so that every reference the
// GTK layer and the plug-ins take is given back by the pointer that holds it.
#pragma once

#include <glib-object.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <type_traits>

namespace webframe::gtk {

// GObjects by default; the boxed and plain GLib values by their own free (a
// boxed type is listed here before anything owns one).
template <class T>
struct Unref {
  void operator()(T* p) const {
    if constexpr (std::is_same_v<T, GBytes>) {
      g_bytes_unref(p);
    } else if constexpr (std::is_same_v<T, char>) {
      g_free(p);
    } else if constexpr (std::is_same_v<T, GError>) {
      g_error_free(p);
    } else if constexpr (std::is_same_v<T, GSList>) {
      // A list of GObject references, as GTK's getters hand them over.
      g_slist_free_full(p, g_object_unref);
    } else if constexpr (std::is_same_v<T, WebKitUserScript>) {
      webkit_user_script_unref(p);
    } else if constexpr (std::is_same_v<T, WebKitApplicationInfo>) {
      webkit_application_info_unref(p);
    } else if constexpr (std::is_same_v<T, WebKitScriptMessageReply>) {
      webkit_script_message_reply_unref(p);
    } else {
      g_object_unref(p);
    }
  }
};

template <class T>
using Owned = std::unique_ptr<T, Unref<T>>;

// Takes over a reference the caller already holds (a *_new result).
template <class T>
Owned<T> adopt(T* p) {
  return Owned<T>(p);
}

// Takes a new reference of a GObject.
template <class T>
Owned<T> add_ref(T* p) {
  return Owned<T>(static_cast<T*>(g_object_ref(p)));
}

}  // namespace webframe::gtk
