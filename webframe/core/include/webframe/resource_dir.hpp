// Where the running program's own files are, and how system errors read.
#pragma once

#include <string>

#include "webframe/result.hpp"

namespace webframe {

// The folder that holds the running executable, links resolved, or the
// system's error text.
Result<std::string> resource_dir();

// strerror text + " (os error N)", the form every system error is shown in.
std::string os_error_text(int errnum);

}  // namespace webframe
