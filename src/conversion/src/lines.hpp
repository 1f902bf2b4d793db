// Splits a byte stream into lines the way the output readers need it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace pelmo::conversion {

// Pipe reads go through a buffer of this size; a line may be longer.
inline constexpr std::size_t kReadBufferSize = 8192;

// The most of one line that is held at once. A longer line is handed over in
// pieces of at most this size, so a stream without line feeds (FFmpeg's
// progress updates are separated by carriage returns alone) needs bounded
// memory however long it runs.
inline constexpr std::size_t kMaxLinePiece = std::size_t{64} * 1024;

// A line ends at a line feed; the line feed is removed, then one carriage
// return directly before it. Other carriage returns stay (progress updates
// separated by lone carriage returns arrive as one line). Text after the last
// line feed is one more line when the stream ends, taken unchanged.
//
// on_line(text, ends_line) sees each line; a line over kMaxLinePiece bytes
// arrives as several pieces, all but the last with ends_line false. A piece
// never ends inside a character: it is cut before the lead byte of a
// sequence, so a character and the bytes that belong to it stay together.
// A callback that takes only the text sees every piece as a line.
class LineSplitter {
 public:
  template <class OnLine>
  void feed(std::string_view bytes, OnLine&& on_line) {
    std::size_t start = 0;
    for (;;) {
      const auto lf = bytes.find('\n', start);
      if (lf == std::string_view::npos) break;
      std::string_view line = bytes.substr(start, lf - start);
      if (!pending_.empty()) {
        pending_.append(line);
        line = pending_;
      }
      hand_over(on_line, pieces_off(trim_cr(line), on_line), true);
      pending_.clear();
      start = lf + 1;
    }
    // The unfinished rest waits for more, less what is over one piece.
    const std::string_view rest = bytes.substr(start);
    if (pending_.empty()) {
      pending_.assign(pieces_off(rest, on_line));
    } else {
      pending_.append(rest);
      const std::size_t left = pieces_off(pending_, on_line).size();
      pending_.erase(0, pending_.size() - left);
    }
  }

  // End of the stream: the unfinished last line, if any.
  template <class OnLine>
  void finish(OnLine&& on_line) {
    if (!pending_.empty()) hand_over(on_line, pending_, true);
    pending_.clear();
  }

 private:
  static std::string_view trim_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
  }

  template <class OnLine>
  static void hand_over(OnLine& on_line, std::string_view text, bool ends_line) {
    if constexpr (std::is_invocable_v<OnLine&, std::string_view, bool>) {
      on_line(text, ends_line);
    } else {
      on_line(text);
    }
  }

  // Hands over leading pieces while text is longer than one piece; returns
  // the rest, never empty when text was not: a carriage return at the end of
  // unfinished text stays for the line feed that may come next.
  template <class OnLine>
  static std::string_view pieces_off(std::string_view text, OnLine& on_line) {
    while (text.size() > kMaxLinePiece) {
      const std::size_t cut = piece_end(text);
      hand_over(on_line, text.substr(0, cut), false);
      text.remove_prefix(cut);
    }
    return text;
  }

  // Where a piece of text (longer than kMaxLinePiece) ends: before the last
  // byte within the limit that is not a continuation byte, looking back up to
  // three bytes (the most that can follow a lead byte); with four
  // continuation bytes in a row no character can be cut, so at the limit.
  static std::size_t piece_end(std::string_view text) {
    for (std::size_t cut = kMaxLinePiece; cut + 3 >= kMaxLinePiece; --cut) {
      if ((static_cast<unsigned char>(text[cut]) & 0xC0) != 0x80) return cut;
    }
    return kMaxLinePiece;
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
