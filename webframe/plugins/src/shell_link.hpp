// Which links the shell plug-in hands to the system's default handler.
#pragma once

#include <string_view>

#include "webframe/result.hpp"

namespace webframe::plugins {

// Whether a URL may be opened: only http, https, mailto and tel, with no
// blanks or control characters. Returns the reason when it may not.
Result<void> check_shell_link(std::string_view url);

}  // namespace webframe::plugins
