// Splits a byte stream into lines the way the output readers need it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelmo::conversion {

// Pipe reads go through a buffer of this size; a line may be longer.
inline constexpr std::size_t kReadBufferSize = 8192;

// A line ends at a line feed; the line feed is removed, then one carriage
// return directly before it. Other carriage returns stay (progress updates
// separated by lone carriage returns arrive as one line). Text after the last
// line feed is one more line when the stream ends, taken unchanged.
class LineSplitter {
 public:
  template <class OnLine>
  void feed(std::string_view bytes, OnLine&& on_line) {
    std::size_t start = 0;
    for (;;) {
      const auto lf = bytes.find('\n', start);
      if (lf == std::string_view::npos) break;
      if (pending_.empty()) {
        on_line(trim_cr(bytes.substr(start, lf - start)));
      } else {
        pending_.append(bytes.substr(start, lf - start));
        on_line(trim_cr(pending_));
        pending_.clear();
      }
      start = lf + 1;
    }
    pending_.append(bytes.substr(start));
  }

  // End of the stream: the unfinished last line, if any.
  template <class OnLine>
  void finish(OnLine&& on_line) {
    if (!pending_.empty()) on_line(std::string_view(pending_));
    pending_.clear();
  }

 private:
  static std::string_view trim_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }

  std::string pending_;
};

// True when text is valid UTF-8 (strict: no overlong forms or surrogates).
bool is_valid_utf8(std::string_view text);

// Appends text to out with every ill-formed sequence replaced by U+FFFD, one
// for each maximal part of a sequence that could have been valid (the usual
// lossy reading: "caf\xE9" becomes "caf\uFFFD"). Valid text is appended as is.
void append_lossy_utf8(std::string& out, std::string_view text);

}  // namespace pelmo::conversion
