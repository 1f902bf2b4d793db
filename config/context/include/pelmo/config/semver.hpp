// Semantic versions (semver 2.0.0): major.minor.patch with an optional
// pre-release and build metadata.
#pragma once

#include <compare>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pelmo::config {

class VersionError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;     // dot-separated identifiers; empty when absent
  std::string build_metadata;  // dot-separated identifiers; empty when absent

  // Parses the whole text; throws VersionError naming what is wrong.
  static Version parse(std::string_view text);

  std::string to_string() const;

  // Field-by-field identity, build metadata included.
  friend bool operator==(const Version&, const Version&) = default;
};

// Precedence: build metadata is ignored; a pre-release ranks below its release;
// pre-release identifiers compare numerically when both are numeric, numeric
// ones rank below alphanumeric ones, and a longer list wins a tie.
std::strong_ordering precedence(const Version& a, const Version& b);

}  // namespace pelmo::config
