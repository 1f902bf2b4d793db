// The "dialog" plug-in: native file and folder choosers and message boxes.
#pragma once

#include "webframe/plugin.hpp"

namespace webframe::plugins {

Plugin dialog();

}  // namespace webframe::plugins
