// A value in a permission's scope list: null, boolean, number, text, list or
// map, and its JSON form, which the plug-ins read their scope entries from.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <webframe/call.hpp>

#include "pelmo/config/ordered_map.hpp"

namespace pelmo::config {

class ScopeValue {
 public:
  enum class Kind { Null, Boolean, Number, Text, List, Map };
  using Number = std::variant<std::int64_t, double>;
  using List = std::vector<ScopeValue>;
  using Map = OrderedMap<std::string, ScopeValue>;

  ScopeValue() = default;  // null
  static ScopeValue boolean(bool value);
  static ScopeValue integer(std::int64_t value);
  // Throws std::domain_error for a value that is not finite: it has no JSON form.
  static ScopeValue floating(double value);
  static ScopeValue text(std::string value);
  static ScopeValue list(List values);
  static ScopeValue map(Map entries);

  Kind kind() const noexcept { return static_cast<Kind>(value_.index()); }
  bool as_boolean() const { return std::get<bool>(value_); }
  const Number& as_number() const { return std::get<Number>(value_); }
  const std::string& as_text() const { return std::get<std::string>(value_); }
  const List& as_list() const { return std::get<List>(value_); }
  const Map& as_map() const { return std::get<Map>(value_); }

 private:
  std::variant<std::monostate, bool, Number, std::string, List, Map> value_;
};

// The JSON value of the same shape: lists become arrays, maps objects; an
// integer becomes an unsigned JSON integer unless it is negative.
void to_json(webframe::Json& json, const ScopeValue& value);

}  // namespace pelmo::config
