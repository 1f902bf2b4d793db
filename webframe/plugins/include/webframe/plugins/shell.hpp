// The "shell" plug-in: hands web, mail and telephone links to the system's
// default handler.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "webframe/plugin.hpp"

namespace webframe::plugins {

Plugin shell();

// The reason a URL may not be opened, or nothing when it may: only http,
// https, mailto and tel, with no blanks or control characters.
std::optional<std::string> shell_open_refusal(std::string_view url);

}  // namespace webframe::plugins
