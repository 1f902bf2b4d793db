/*
 * Builds ScopeValue variants through one named constructor per kind and writes them out as JSON.
 * floating throws std::domain_error for NaN or infinity, so every stored number converts to a JSON
 * number. to_json recurses through lists and maps by constructing a Json from each item.
 */
#include "pelmo/config/scope_value.hpp"

#include <cmath>
#include <stdexcept>

namespace pelmo::config {

ScopeValue ScopeValue::boolean(bool value) {
  ScopeValue v;
  v.value_ = value;
  return v;
}

ScopeValue ScopeValue::integer(std::int64_t value) {
  ScopeValue v;
  v.value_ = Number(value);
  return v;
}

ScopeValue ScopeValue::floating(double value) {
  // NaN and the infinities have no JSON form, so they are refused when the value is built, not
  // later when it is written.
  if (!std::isfinite(value)) throw std::domain_error("a scope number must be finite");
  ScopeValue v;
  v.value_ = Number(value);
  return v;
}

ScopeValue ScopeValue::text(std::string value) {
  ScopeValue v;
  v.value_ = std::move(value);
  return v;
}

ScopeValue ScopeValue::list(List values) {
  ScopeValue v;
  v.value_ = std::move(values);
  return v;
}

ScopeValue ScopeValue::map(Map entries) {
  ScopeValue v;
  v.value_ = std::move(entries);
  return v;
}

void to_json(webframe::Json& json, const ScopeValue& value) {
  switch (value.kind()) {
    case ScopeValue::Kind::Null:
      json = nullptr;
      return;
    case ScopeValue::Kind::Boolean:
      json = value.as_boolean();
      return;
    case ScopeValue::Kind::Number:
      if (const auto* integer = std::get_if<std::int64_t>(&value.as_number())) {
        // Non-negative integers are stored as unsigned, so they take the JSON library's unsigned
        // number type, and negative ones take the signed type; for example, 5 becomes unsigned 5
        // and -5 stays signed.
        if (*integer >= 0) {
          json = static_cast<std::uint64_t>(*integer);
        } else {
          json = *integer;
        }
      } else {
        json = std::get<double>(value.as_number());
      }
      return;
    case ScopeValue::Kind::Text:
      json = value.as_text();
      return;
    case ScopeValue::Kind::List:
      json = webframe::Json::array();
      for (const ScopeValue& item : value.as_list()) json.push_back(webframe::Json(item));
      return;
    case ScopeValue::Kind::Map:
      json = webframe::Json::object();
      // Keys are taken in the map's own iteration order, and a repeated key would overwrite the
      // earlier value in the JSON object.
      for (const auto& [key, item] : value.as_map()) json[key] = webframe::Json(item);
      return;
  }
}

}  // namespace pelmo::config
