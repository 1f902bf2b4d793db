// Routes the page's command calls: "plugin:" names through the permission
// check to their plug-in, every other name to the installed command handler.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "webframe/call.hpp"
#include "webframe/plugin.hpp"

namespace webframe {

struct CallOrigin {
  std::string window_label;
  std::string webview_label;
  bool local = false;  // the calling page is the app's own
};

class Router {
 public:
  Router(std::vector<Plugin> plugins, CommandHandler handler, PermissionCheck check, PluginHost& host);

  // Answers the call through `answer` exactly once, now or later; a call whose
  // origin is not the app's own page is refused before anything else. A fatal
  // error of a handler (webframe::FatalError) leaves here; other exceptions of
  // a plug-in reject the call with their text.
  void route(Json message, const CallOrigin& origin, const AnswerChannel& answer);

 private:
  void route_plugin(const std::string& command, Json arguments, const CallOrigin& origin, const AnswerChannel& answer);

  std::vector<Plugin> plugins_;
  CommandHandler handler_;
  PermissionCheck check_;
  PluginHost& host_;
};

}  // namespace webframe
