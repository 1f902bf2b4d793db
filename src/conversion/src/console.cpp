/*
 * Writes lines to standard output under one process-wide mutex: both console_line forms build a
 * single newline-ended string and pass it to console_lines, which holds the lock until the whole
 * text is written.
 */
#include "console.hpp"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

namespace pelmo::conversion {

void console_line(std::string_view text) { console_line({}, text); }

void console_line(std::string_view prefix, std::string_view text) {
  std::string line;
  line.reserve(prefix.size() + text.size() + 1);
  line += prefix;
  line += text;
  line += '\n';
  console_lines(line);
}

void console_lines(std::string_view lines) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  const char* data = lines.data();
  std::size_t left = lines.size();
  while (left > 0) {
    // A short write advances data and loops for the rest; EINTR retries the same bytes.
    const ssize_t n = ::write(STDOUT_FILENO, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // no usable standard output: the line is dropped
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace pelmo::conversion
