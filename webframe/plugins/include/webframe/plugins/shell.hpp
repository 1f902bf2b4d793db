// The "shell" plug-in: hands web, mail and telephone links to the system's
// default handler.
#pragma once

#include "webframe/plugin.hpp"

namespace webframe::plugins {

Plugin shell();

}  // namespace webframe::plugins
