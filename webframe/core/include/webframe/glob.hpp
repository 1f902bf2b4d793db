// The one glob matcher of the application: window and web-view labels, the
// local-file scheme's scope and the fs plug-in's scope all match with it.
//
// Meaning (fnmatch(3) syntax, always the whole subject, case-sensitively):
//   "*"       any run of characters within one path name (never "/")
//   "?"       any one character but "/"
//   "[...]"   one character of the set ("[!...]" or "[^...]" negates, "[:alpha:]"
//             and the other POSIX classes inside it); never "/"
//   "\c"      the character c itself
//   "**"      a pattern that holds "**" anywhere is matched with "/" as an
//             ordinary character: every wildcard of it then crosses folders,
//             so "/home/**" admits every path below /home and "**" every path
// So "/home/*" admits "/home/a" but not "/home/a/b"; a leading "." is not
// special. A subject that holds a NUL byte matches nothing.
#pragma once

#include <string>
#include <string_view>

#include "webframe/result.hpp"

namespace webframe {

class Glob {
 public:
  // The compiled pattern, or the reason its syntax is malformed (a NUL byte, a
  // trailing backslash, an unclosed "[" or "[:", an unknown character class):
  // fnmatch would quietly read such a pattern literally or never match it.
  static Result<Glob> parse(std::string_view text);

  const std::string& text() const noexcept { return text_; }
  bool matches(std::string_view subject) const noexcept;

 private:
  enum class Kind { Literal, WithinNames, AcrossFolders };
  Glob(std::string text, Kind kind) : text_(std::move(text)), kind_(kind) {}

  std::string text_;
  Kind kind_ = Kind::Literal;  // Literal: no wildcard, a plain comparison serves
};

// Compiles and matches at once, for patterns read anew on each use; a malformed
// pattern matches nothing.
bool glob_matches(std::string_view pattern, std::string_view subject) noexcept;

}  // namespace webframe
