// The main window as GTK sees it, for the plug-ins that open windows of their
// own over it.
#pragma once

#include <gtk/gtk.h>

#include "webframe/plugin.hpp"

namespace webframe {

inline NativeWindow* native_window(GtkWindow* window) { return reinterpret_cast<NativeWindow*>(window); }

// The main window, or nullptr before it exists and after it is gone.
inline GtkWindow* parent_window(const PluginHost& host) { return reinterpret_cast<GtkWindow*>(host.window); }

}  // namespace webframe
