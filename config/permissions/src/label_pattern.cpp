/*
 * Lets copies of a LabelPatterns share one immutable pattern vector, and tests a label against
 * each pattern in turn until one matches.
 */
#include "pelmo/config/resolved_tables.hpp"

namespace pelmo::config {

LabelPatterns::LabelPatterns(std::vector<LabelPattern> patterns)
    : patterns_(std::make_shared<const std::vector<LabelPattern>>(std::move(patterns))) {}

std::span<const LabelPattern> LabelPatterns::list() const noexcept {
  // A default-constructed object holds no vector and acts as an empty list, so any_matches returns
  // false.
  return patterns_ ? std::span<const LabelPattern>(*patterns_) : std::span<const LabelPattern>();
}

bool LabelPatterns::any_matches(std::string_view label) const noexcept {
  for (const LabelPattern& pattern : list()) {
    if (pattern.matches(label)) return true;
  }
  return false;
}

}  // namespace pelmo::config
