/*
 * Parses version text of the form major.minor.patch, with an optional "-" pre-release list and "+"
 * build list, into a Version; it also prints a Version back as text and orders two Versions.
 * Version::parse cuts off the build part and then the pre-release part, and checks each piece with
 * the helpers in the anonymous namespace. The first problem ends parsing with a VersionError
 * thrown through refuse. precedence compares the three numbers, then the pre-release identifiers
 * one by one through compare_identifier.
 */
#include "pelmo/config/semver.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

namespace pelmo::config {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// all_of gives true for an empty view, so emptiness is tested before this wherever it matters.
bool all_digits(std::string_view s) { return std::ranges::all_of(s, is_digit); }

[[noreturn]] void refuse(std::string_view text, const std::string& why) {
  throw VersionError("invalid version \"" + std::string(text) + "\": " + why);
}

std::uint64_t parse_number(std::string_view whole, std::string_view part, const char* name) {
  if (part.empty()) refuse(whole, std::string("empty ") + name + " number");
  if (!all_digits(part)) refuse(whole, std::string(name) + " number \"" + std::string(part) + "\" is not a number");
  if (part.size() > 1 && part[0] == '0') {
    refuse(whole, std::string(name) + " number \"" + std::string(part) + "\" has a leading zero");
  }
  std::uint64_t value = 0;
  // Only digits remain at this point, so from_chars can fail only on range:
  // "18446744073709551616", one past the largest uint64_t, is refused as too large.
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size()) {
    refuse(whole, std::string(name) + " number \"" + std::string(part) + "\" is too large");
  }
  return value;
}

// Checks dot-separated identifiers; numeric pre-release identifiers may not
// have leading zeros, build identifiers may.
void check_identifiers(std::string_view whole, std::string_view list, bool pre_release) {
  const char* what = pre_release ? "pre-release" : "build metadata";
  // Example: "rc..1" and "rc." both yield an empty identifier and are refused. A pre-release
  // refuses "01" but accepts "0" and "0a". Build metadata accepts "001".
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = list.find('.', start);
    const std::string_view id = list.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (id.empty()) refuse(whole, std::string("empty ") + what + " identifier");
    for (char c : id) {
      if (!is_identifier_char(c)) {
        refuse(whole, std::string("invalid character '") + c + "' in " + what + " identifier \"" +
                          std::string(id) + "\"");
      }
    }
    if (pre_release && id.size() > 1 && id[0] == '0' && all_digits(id)) {
      refuse(whole, "numeric pre-release identifier \"" + std::string(id) + "\" has a leading zero");
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
}

// Empty parts are kept and at least one part is always returned: "a.b" gives {"a", "b"}.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// "9" orders before "10" by length. A number orders before any alphanumeric identifier, so "2"
// comes before "alpha". Two alphanumeric identifiers compare byte by byte.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    // No leading zeros, so the longer number is the larger one.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

Version Version::parse(std::string_view text) {
  if (text.empty()) refuse(text, "empty text");
  std::string_view core = text;
  std::string_view pre, build;
  bool has_pre = false, has_build = false;
  // The '+' is split off first, so a '-' inside build metadata stays there: "1.0.0+build-7" has no
  // pre-release.
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    has_build = true;
  }
  // Only the first '-' splits, so "1.0.0-rc-1" has the pre-release "rc-1".
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    has_pre = true;
  }
  const auto dot1 = core.find('.');
  const auto dot2 = dot1 == std::string_view::npos ? dot1 : core.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos || core.find('.', dot2 + 1) != std::string_view::npos) {
    refuse(text, "expected three numbers: major.minor.patch");
  }
  Version v;
  v.major = parse_number(text, core.substr(0, dot1), "major");
  v.minor = parse_number(text, core.substr(dot1 + 1, dot2 - dot1 - 1), "minor");
  v.patch = parse_number(text, core.substr(dot2 + 1), "patch");
  // A trailing "-" or "+" sets the flag with an empty list, which check_identifiers refuses as an
  // empty identifier.
  if (has_pre) {
    check_identifiers(text, pre, true);
    v.pre_release = pre;
  }
  if (has_build) {
    check_identifiers(text, build, false);
    v.build_metadata = build;
  }
  return v;
}

// Empty parts are left out. Because parse refuses empty lists and leading zeros, a parsed version
// prints back as the text it came from.
std::string Version::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) s += "-" + pre_release;
  if (!build_metadata.empty()) s += "+" + build_metadata;
  return s;
}

// Build metadata takes no part in the order, so "1.0.0+a" and "1.0.0+b" are equal.
std::strong_ordering precedence(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // false orders before true, so a release comes after a pre-release, and two releases are equal.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // A release outranks any of its pre-releases.
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  const auto pa = split_dots(a.pre_release), pb = split_dots(b.pre_release);
  for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    if (auto c = compare_identifier(pa[i], pb[i]); c != 0) return c;
  }
  // When all shared identifiers are equal, the longer list ranks higher: "alpha" comes before
  // "alpha.1".
  return pa.size() <=> pb.size();
}

}  // namespace pelmo::config
