// Running FFmpeg as a child process and reading its two output pipes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "webframe/result.hpp"

namespace pelmo::conversion {

// Only the last lines of standard error reach the answer, so only they are kept.
inline constexpr std::size_t kKeptErrorLines = 20;

struct FfmpegExit {
  // The exit code; none when a signal ended the child.
  std::optional<std::int32_t> code;
  // The last kKeptErrorLines standard-error lines, oldest first, as printed
  // (ill-formed UTF-8 replaced by U+FFFD); of a line longer than
  // kMaxLinePiece bytes only its last kMaxLinePiece bytes.
  std::vector<std::string> error_lines;
};

// Sees every standard-error line that is printed, in order, on the reader's
// thread. Whatever it refers to must outlive the reader, which can run on
// after the command has answered (after a wait failure).
using ErrorLineObserver = std::function<void(std::string_view line)>;

// Turns the text of a line of either pipe into the text that is printed,
// kept and observed, on the reader's thread; bound by the same rule.
using LineRewrite = std::function<std::string(std::string line)>;

// Sees standard output's bytes as they are read, on the reader's thread;
// bound by the same rule as the observer above.
using OutputObserver = std::function<void(std::string_view bytes)>;

struct FfmpegRunOptions {
  std::string working_dir;            // empty: the program's own
  ErrorLineObserver on_error_line;    // may be empty
  LineRewrite rewrite_line;           // may be empty: lines as printed
  bool print_lines = true;            // false: lines are read, kept and observed, not printed
  OutputObserver on_output;           // given: standard output is FFmpeg's output file, seen as bytes, not lines
};

// Starts FFmpeg with the argument list (standard input from the null device,
// standard output and standard error piped, default signal dispositions),
// prints its lines through the two readers while both pipes are drained at
// once, waits for its exit and for the readers. The child is killed (and
// reaped) when its exit cannot be awaited or the wait is abandoned; at the
// end of the process it is stopped as wait_for_exit() says.
// Errors: "Failed to execute FFmpeg: ...", "Failed to wait for FFmpeg: ...",
// "Failed to read stderr: ...".
// (Overloads rather than default arguments: GCC 12 destroys a temporary
// passed by value to a coroutine twice.)
boost::asio::awaitable<webframe::Result<FfmpegExit>> run_ffmpeg(std::string ffmpeg,
                                                       std::vector<std::string> args);
boost::asio::awaitable<webframe::Result<FfmpegExit>> run_ffmpeg(std::string ffmpeg,
                                                       std::vector<std::string> args,
                                                       FfmpegRunOptions options);

// "Some(code)" with the code as a signed 32-bit number, or "None".
std::string exit_code_text(std::optional<std::int32_t> code);

// When standard error had lines, "\n\nError details:\n" and the last 20 of
// them joined by "\n"; otherwise "". Lines from before those kept for what
// they tell (`earlier`) stand first.
std::string error_details_text(const FfmpegExit& exit);
std::string error_details_text(const FfmpegExit& exit, const std::vector<std::string>& earlier);

// "FFmpeg failed with exit code: " with the code, then error_details_text().
std::string exit_code_error_text(const FfmpegExit& exit);
std::string exit_code_error_text(const FfmpegExit& exit, const std::vector<std::string>& earlier);

// The reader tasks. Each takes ownership of a pipe's reading end (closed when
// the task ends), reads it to its end and prints every line with its prefix
// ("[FFmpeg] ", "[FFmpeg Output] "), with ill-formed UTF-8 replaced by U+FFFD
// and a line longer than kMaxLinePiece bytes printed in pieces, each piece
// rewritten when a rewrite is given; with `print` false nothing is printed.
boost::asio::awaitable<std::vector<std::string>> read_ffmpeg_stderr(int fd);
boost::asio::awaitable<std::vector<std::string>> read_ffmpeg_stderr(int fd, ErrorLineObserver observe);
boost::asio::awaitable<std::vector<std::string>> read_ffmpeg_stderr(int fd, ErrorLineObserver observe,
                                                                    LineRewrite rewrite);
boost::asio::awaitable<std::vector<std::string>> read_ffmpeg_stderr(int fd, ErrorLineObserver observe,
                                                                    LineRewrite rewrite, bool print);
boost::asio::awaitable<void> read_ffmpeg_stdout(int fd);
boost::asio::awaitable<void> read_ffmpeg_stdout(int fd, LineRewrite rewrite);
boost::asio::awaitable<void> read_ffmpeg_stdout(int fd, LineRewrite rewrite, bool print);
// Reads the pipe to its end and hands each piece read to observe.
boost::asio::awaitable<void> read_ffmpeg_output_bytes(int fd, OutputObserver observe);

}  // namespace pelmo::conversion
