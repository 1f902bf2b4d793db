// The one console line writer of the commands.
#pragma once

#include <string_view>

namespace pelmo::conversion {

// Writes text and one line feed to standard output as a single whole line:
// lines written at the same moment by several tasks never split each other.
// When standard output is closed, full or a broken pipe the line is dropped
// silently. (The process must ignore SIGPIPE, as the app and the test driver
// do, or a broken pipe would end it.)
void console_line(std::string_view text);

// The same for prefix followed by text, without joining them first.
void console_line(std::string_view prefix, std::string_view text);

// Writes several lines gathered together (each already ended by a line feed)
// in one go, none split by another task's line.
void console_lines(std::string_view lines);

}  // namespace pelmo::conversion
