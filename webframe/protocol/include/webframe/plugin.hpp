// What a plug-in is made of, and what it gets of the running application.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webframe/call.hpp"

namespace webframe {

// The main window; what it is, only the window layer knows (webframe/gtk_window.hpp).
struct NativeWindow;

// (command, window label, web view label, local origin) -> verdict.
using PermissionCheck = std::function<PermissionVerdict(std::string_view command, std::string_view window_label,
                                                        std::string_view webview_label, bool local)>;

// Whether the scope of a plug-in admits a path, given the entries that granted the call.
using PluginScopeCheck = std::function<bool(std::string_view plugin, std::string_view path,
                                            const std::optional<std::vector<PermissionEntry>>& entries)>;

// The embedded files by key ("/index.html"); nothing for an absent key.
using EmbeddedFileGetter = std::function<std::optional<Bytes>(std::string_view key)>;

// Glob patterns (webframe/glob.hpp) for the local-file scheme: a path is
// admitted when it matches an allow pattern and no deny pattern.
struct AssetScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// What a plug-in's handler gets of the running application.
struct PluginHost {
  NativeWindow* window = nullptr;  // the main window, once it exists
  PluginScopeCheck scope_allows;
};

// A plug-in handler takes the command's name (after "plugin:<name>|") and the
// call record; it returns true when it took the call.
using PluginHandler = std::function<bool(std::string_view command, CallRecord record, PluginHost& host)>;

struct Plugin {
  std::string name;
  // Runs in the page before the page's own script, inside a function that
  // receives the framework's invoke as `invoke`.
  std::string init_script;
  PluginHandler handler;
};

}  // namespace webframe
