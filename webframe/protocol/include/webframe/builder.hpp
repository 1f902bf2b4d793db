// The application's parts before it runs: its plug-ins, in order, and the
// handler of its own commands.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "webframe/call.hpp"
#include "webframe/plugin.hpp"
#include "webframe/result.hpp"

namespace webframe {

class Builder {
 public:
  Builder();

  // Registers a plug-in after those registered before it. A plug-in whose name
  // fails the validity check is a fatal error.
  Builder& plugin(Plugin plugin);

  // Replaces the command handler. The default one handles nothing.
  Builder& invoke_handler(CommandHandler handler);

  const std::vector<Plugin>& plugins() const { return plugins_; }
  const CommandHandler& handler() const { return handler_; }

  // Hands the plug-ins and the handler over to the running application.
  std::vector<Plugin> take_plugins() { return std::move(plugins_); }
  CommandHandler take_handler() { return std::move(handler_); }

 private:
  std::vector<Plugin> plugins_;
  CommandHandler handler_;
};

// Whether a plug-in may take this name: not empty, free of "|" and ":", and
// none of the reserved ones ("core", "webframe" and anything beginning with
// "webframe-plugin-"). Returns the reason a name is refused.
Result<void> check_plugin_name(std::string_view name);

}  // namespace webframe
