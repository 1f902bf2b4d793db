// The script that runs in the page before the page's own: it defines
// window.__WEBFRAME__ and runs the plug-ins' scripts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "webframe/plugin.hpp"

namespace webframe {

// The name of the web view's script message handler that carries command calls.
inline constexpr std::string_view kMessageHandler = "webframe";

// The page's function that settles a call: (id, JSON text of [ok, value]).
// Each message the page posts is the call's id, a line break, and the JSON
// text of {command, arguments}.
inline constexpr std::string_view kAnswerFunction = "__WEBFRAME_ANSWER__";

std::string init_script(std::string_view pattern, std::string_view path_separator,
                        const std::vector<Plugin>& plugins);

}  // namespace webframe
