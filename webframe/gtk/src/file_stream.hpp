// A GInputStream over a part of an open file, so that local files are sent to
// the web view in pieces rather than read whole.
#pragma once

#include <gio/gio.h>

#include <cstdint>

namespace webframe {

// Takes ownership of fd; the stream ends after `length` bytes from `offset`.
GInputStream* file_slice_stream_new(int fd, std::uint64_t offset, std::uint64_t length);

}  // namespace webframe
