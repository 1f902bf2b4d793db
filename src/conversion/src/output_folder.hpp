// Making the folder a command writes into.
#pragma once

#include <string>

#include "webframe/result.hpp"

namespace pelmo::conversion {

// Creates path with every missing parent; an existing folder is no error.
// Whether path itself was made here. The error is "Failed to create output
// folder: " and the system's text; for a disk without room "Conversion
// failed: the disk is full: could not create the output folder " with the
// path in the quoted form and ENOSPC's text.
webframe::Result<bool> create_output_folder(const std::string& path);

}  // namespace pelmo::conversion
