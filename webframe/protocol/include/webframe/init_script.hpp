// The script that runs in the page before the page's own: it defines
// window.__WEBFRAME__ and runs the plug-ins' scripts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "webframe/call.hpp"
#include "webframe/plugin.hpp"

namespace webframe {

// The name of the web view's script message handler that carries command calls.
inline constexpr std::string_view kMessageHandler = "webframe";

// The page's function that settles a call; answer_script calls it. Each
// message the page posts is the call's id, a line break, and the JSON text of
// {command, arguments}.
inline constexpr std::string_view kAnswerFunction = "__WEBFRAME_ANSWER__";

std::string init_script(std::string_view pattern, std::string_view path_separator,
                        const std::vector<Plugin>& plugins);

// The script run in the page that settles call `id`: resolves it with `value`
// when `ok`, rejects it with `value` otherwise. Text that is not UTF-8 is
// carried with U+FFFD in place of its bad bytes.
std::string answer_script(std::string_view id, bool ok, const Json& value);

// `text` as a script string literal (quotes included); text that is not UTF-8
// has U+FFFD in place of its bad bytes.
std::string js_string(std::string_view text);

}  // namespace webframe
