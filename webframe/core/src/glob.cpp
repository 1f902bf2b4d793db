#include "webframe/glob.hpp"

#include <fnmatch.h>

#include <array>
#include <cstring>

namespace webframe {

namespace {

constexpr std::string_view kClassNames[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                            "lower", "print", "punct", "space", "upper", "xdigit"};

// Checks the pattern against the glob syntax, where fnmatch(3) would quietly
// take a malformed pattern literally or never match it. Returns the problem,
// or an empty text.
std::string syntax_error(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\0') return "the pattern holds a NUL byte";
    if (c == '\\') {
      if (++i == text.size()) return "the pattern ends with an unescaped backslash";
      continue;
    }
    if (c != '[') continue;
    // A bracket expression: an optional negation, then ']' as a first member
    // stands for itself; it ends at the next unescaped ']'.
    std::size_t j = i + 1;
    if (j < text.size() && (text[j] == '!' || text[j] == '^')) ++j;
    if (j < text.size() && text[j] == ']') ++j;
    for (;; ++j) {
      if (j >= text.size()) return "the pattern has a '[' without its closing ']'";
      if (text[j] == '\\') {
        ++j;
        continue;
      }
      if (text[j] == ']') break;
      if (text[j] == '[' && j + 1 < text.size() && text[j + 1] == ':') {
        const std::size_t end = text.find(":]", j + 2);
        if (end == std::string_view::npos) return "the pattern has a '[:' without its closing ':]'";
        const std::string_view name = text.substr(j + 2, end - j - 2);
        bool known = false;
        for (const std::string_view k : kClassNames) known = known || k == name;
        if (!known) return "the pattern names the unknown character class \"" + std::string(name) + "\"";
        j = end + 1;
      }
    }
    i = j;
  }
  return {};
}

bool fnmatch_whole(const std::string& pattern, std::string_view subject, int flags) noexcept {
  // fnmatch reads NUL-terminated texts: a subject with a NUL byte in it would
  // be cut short there, so it matches nothing.
  if (subject.find('\0') != std::string_view::npos) return false;
  std::array<char, 256> small;
  if (subject.size() < small.size()) {
    std::memcpy(small.data(), subject.data(), subject.size());
    small[subject.size()] = '\0';
    return fnmatch(pattern.c_str(), small.data(), flags) == 0;
  }
  try {
    const std::string copy(subject);
    return fnmatch(pattern.c_str(), copy.c_str(), flags) == 0;
  } catch (...) {
    return false;
  }
}

}  // namespace

Result<Glob> Glob::parse(std::string_view text) {
  std::string error = syntax_error(text);
  if (!error.empty()) return Error{std::move(error)};
  Kind kind = Kind::WithinNames;
  if (text.find_first_of("*?[\\") == std::string_view::npos) {
    kind = Kind::Literal;
  } else if (text.find("**") != std::string_view::npos) {
    kind = Kind::AcrossFolders;
  }
  return Glob(std::string(text), kind);
}

bool Glob::matches(std::string_view subject) const noexcept {
  switch (kind_) {
    case Kind::Literal:
      return subject == text_;
    case Kind::WithinNames:
      return fnmatch_whole(text_, subject, FNM_PATHNAME);
    case Kind::AcrossFolders:
      break;
  }
  return fnmatch_whole(text_, subject, 0);
}

bool glob_matches(std::string_view pattern, std::string_view subject) noexcept {
  try {
    const auto glob = Glob::parse(pattern);
    return glob && glob->matches(subject);
  } catch (...) {
    return false;  // allocation failure: admit nothing
  }
}

}  // namespace webframe
