// Owning pointers for GLib and WebKit objects, so that every reference the
// GTK layer takes is given back by the pointer that holds it.
#pragma once

#include <glib-object.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace webframe::gtk {

// GObjects by default; the boxed and plain GLib values by their own free.
template <class T>
struct Unref {
  void operator()(T* p) const { g_object_unref(p); }
};
template <>
struct Unref<GBytes> {
  void operator()(GBytes* p) const { g_bytes_unref(p); }
};
template <>
struct Unref<char> {
  void operator()(char* p) const { g_free(p); }
};
template <>
struct Unref<WebKitUserScript> {
  void operator()(WebKitUserScript* p) const { webkit_user_script_unref(p); }
};
template <>
struct Unref<WebKitApplicationInfo> {
  void operator()(WebKitApplicationInfo* p) const { webkit_application_info_unref(p); }
};
template <>
struct Unref<WebKitScriptMessageReply> {
  void operator()(WebKitScriptMessageReply* p) const { webkit_script_message_reply_unref(p); }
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
