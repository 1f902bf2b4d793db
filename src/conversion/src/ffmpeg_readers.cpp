// The two pipe readers of an FFmpeg run: each prints its pipe's lines to the
// console as they come; the standard-error reader keeps the last ones.
#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "console.hpp"
#include "ffmpeg_run.hpp"
#include "lines.hpp"

namespace pelmo::conversion {

namespace asio = boost::asio;
using asio::use_awaitable;
using Descriptor = asio::posix::stream_descriptor;

namespace {

// Reads a pipe to its end through a buffer of kReadBufferSize bytes and
// prints each line with the prefix, its ill-formed UTF-8 replaced by U+FFFD
// (a title tag in another code page must not hide the lines after it), then
// rewritten if a rewrite is given; keep(text, ends_line) sees the same text,
// a line over kMaxLinePiece bytes in pieces. The lines that one read
// completes are printed together in one console write, unless `print` is
// false. A read error ends the reading.
template <class Keep>
asio::awaitable<void> read_lines(int fd, std::string_view prefix, const LineRewrite& rewrite, bool print, Keep keep) {
  Descriptor pipe(co_await asio::this_coro::executor, fd);
  std::array<char, kReadBufferSize> buffer;
  LineSplitter splitter;
  std::string printed;
  auto take = [&](std::string_view piece, bool ends_line) {
    printed += prefix;
    const std::size_t start = printed.size();
    if (rewrite) {
      std::string text;
      append_lossy_utf8(text, piece);
      printed += rewrite(std::move(text));
    } else {
      append_lossy_utf8(printed, piece);
    }
    keep(std::string_view(printed).substr(start), ends_line);
    printed += '\n';
  };
  for (;;) {
    auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buffer), asio::as_tuple(use_awaitable));
    if (n > 0) splitter.feed(std::string_view(buffer.data(), n), take);
    if (ec == asio::error::eof) splitter.finish(take);
    if (!printed.empty()) {
      if (print) console_lines(printed);
      printed.clear();
    }
    if (ec) break;
  }
}

// The last kKeptErrorLines lines, in slots that are reused. Of a line longer
// than kMaxLinePiece bytes (it arrives in pieces) only its tail is kept.
class LastLines {
 public:
  void add(std::string_view piece, bool ends_line) {
    std::string& slot = slots_[next_ % kKeptErrorLines];
    if (!open_) slot.clear();
    slot.append(piece);
    if (slot.size() > kMaxLinePiece) {
      // The text is valid UTF-8: drop whole characters only.
      std::size_t cut = slot.size() - kMaxLinePiece;
      while (cut < slot.size() && (static_cast<unsigned char>(slot[cut]) & 0xC0) == 0x80) ++cut;
      slot.erase(0, cut);
    }
    open_ = !ends_line;
    if (ends_line) ++next_;
  }
  std::vector<std::string> take() {
    // A line whose end never came (the reading failed) still counts.
    if (open_) {
      ++next_;
      open_ = false;
    }
    const std::size_t count = std::min(next_, kKeptErrorLines);
    std::vector<std::string> lines;
    lines.reserve(count);
    for (std::size_t i = next_ - count; i < next_; ++i) lines.push_back(std::move(slots_[i % kKeptErrorLines]));
    return lines;
  }

 private:
  std::array<std::string, kKeptErrorLines> slots_;
  std::size_t next_ = 0;
  bool open_ = false;  // the newest slot holds a line still arriving
};

}  // namespace

asio::awaitable<std::vector<std::string>> read_ffmpeg_stderr(int fd) {
  ErrorLineObserver none;
  co_return co_await read_ffmpeg_stderr(fd, std::move(none));
}

asio::awaitable<std::vector<std::string>> read_ffmpeg_stderr(int fd, ErrorLineObserver observe) {
  LineRewrite none;
  co_return co_await read_ffmpeg_stderr(fd, std::move(observe), std::move(none));
}

asio::awaitable<std::vector<std::string>> read_ffmpeg_stderr(int fd, ErrorLineObserver observe, LineRewrite rewrite) {
  co_return co_await read_ffmpeg_stderr(fd, std::move(observe), std::move(rewrite), true);
}

asio::awaitable<std::vector<std::string>> read_ffmpeg_stderr(int fd, ErrorLineObserver observe, LineRewrite rewrite,
                                                             bool print) {
  LastLines kept;
  // The observer sees each piece as printed: lines up to the piece limit arrive whole.
  co_await read_lines(fd, "[FFmpeg] ", rewrite, print, [&](std::string_view text, bool ends_line) {
    kept.add(text, ends_line);
    if (observe) observe(text);
  });
  co_return kept.take();
}

asio::awaitable<void> read_ffmpeg_stdout(int fd) {
  LineRewrite none;
  co_await read_ffmpeg_stdout(fd, std::move(none));
}

asio::awaitable<void> read_ffmpeg_stdout(int fd, LineRewrite rewrite) {
  co_await read_ffmpeg_stdout(fd, std::move(rewrite), true);
}

asio::awaitable<void> read_ffmpeg_stdout(int fd, LineRewrite rewrite, bool print) {
  co_await read_lines(fd, "[FFmpeg Output] ", rewrite, print, [](std::string_view, bool) {});
}

asio::awaitable<void> read_ffmpeg_output_bytes(int fd, OutputObserver observe) {
  Descriptor pipe(co_await asio::this_coro::executor, fd);
  std::array<char, kReadBufferSize> buffer;
  for (;;) {
    auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buffer), asio::as_tuple(use_awaitable));
    if (n > 0) observe(std::string_view(buffer.data(), n));
    if (ec) break;
  }
}

}  // namespace pelmo::conversion
