#include <fnmatch.h>

#include <array>
#include <cstring>

#include "pelmo/config/resolved_tables.hpp"

namespace pelmo::config {

namespace {

constexpr std::string_view kClassNames[] = {"alnum", "alpha", "blank", "cntrl", "digit", "graph",
                                            "lower", "print", "punct", "space", "upper", "xdigit"};

// Checks the pattern against the glob syntax, where fnmatch(3) would quietly
// take a malformed pattern literally or never match it. Answers the problem,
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

}  // namespace

std::variant<LabelPattern, std::string> LabelPattern::compile(std::string_view text) {
  std::string error = syntax_error(text);
  if (!error.empty()) return error;
  const bool literal = text.find_first_of("*?[\\") == std::string_view::npos;
  return LabelPattern(std::string(text), literal);
}

bool LabelPattern::matches(std::string_view label) const noexcept {
  if (literal_) return label == text_;
  // fnmatch reads NUL-terminated texts: a label with a NUL byte in it would be
  // cut short there, so it matches nothing.
  if (label.find('\0') != std::string_view::npos) return false;
  std::array<char, 256> small;
  if (label.size() < small.size()) {
    std::memcpy(small.data(), label.data(), label.size());
    small[label.size()] = '\0';
    return fnmatch(text_.c_str(), small.data(), 0) == 0;
  }
  try {
    const std::string copy(label);
    return fnmatch(text_.c_str(), copy.c_str(), 0) == 0;
  } catch (...) {
    return false;
  }
}

LabelPatterns::LabelPatterns(std::vector<LabelPattern> patterns)
    : patterns_(std::make_shared<const std::vector<LabelPattern>>(std::move(patterns))) {}

std::span<const LabelPattern> LabelPatterns::list() const noexcept {
  return patterns_ ? std::span<const LabelPattern>(*patterns_) : std::span<const LabelPattern>();
}

bool LabelPatterns::any_matches(std::string_view label) const noexcept {
  for (const LabelPattern& pattern : list()) {
    if (pattern.matches(label)) return true;
  }
  return false;
}

}  // namespace pelmo::config
