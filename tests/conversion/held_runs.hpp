// Steps of tests that hold a fake FFmpeg part way through its run: it writes
// a file into its hidden folder, then waits at "write FIFO ..." until let go.
#pragma once

#include <string>

#include "driver.hpp"

namespace pelmo::test {

// Waits until `file` exists inside some hidden partial folder of dir holding
// `bytes`: FFmpeg has written it and goes on to its next step.
void wait_for_partial_file(const fs::path& dir, const std::string& file, const std::string& bytes);

// Lets a fake FFmpeg held at "write FIFO ..." go on: opens the named pipe for
// reading (which waits for the writer) and reads to its end.
void release(const fs::path& fifo);

}  // namespace pelmo::test
