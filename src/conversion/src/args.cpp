#include "args.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace pelmo::conversion {

namespace {

std::string format_float(double value) {
  if (!std::isfinite(value)) return std::to_string(value);
  // Shortest text that reads back as the same value; whole numbers keep ".0"
  // so that 10.0 is not mistaken for the integer 10.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  std::string text(buf, ec == std::errc() ? end : buf);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string describe_json_value(const webframe::Json& value) {
  using T = webframe::Json::value_t;
  switch (value.type()) {
    case T::null:
      return "null";
    case T::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case T::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case T::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case T::number_float:
      return "floating point `" + format_float(value.get<double>()) + "`";
    case T::string:
      return "string " + value.dump(-1, ' ', false, webframe::Json::error_handler_t::replace);
    case T::array:
      return "sequence";
    case T::object:
      return "map";
    case T::binary:
      return "byte array";
    case T::discarded:
      break;
  }
  return "unknown value";
}

webframe::Error ArgumentReader::failure(std::string_view key, const std::string& reason) const {
  return webframe::Error{"invalid args `" + std::string(key) + "` for command `" +
                         std::string(command_) + "`: " + reason};
}

webframe::Result<const webframe::Json*> ArgumentReader::find(std::string_view key) const {
  if (const auto* json = std::get_if<webframe::Json>(&payload_)) {
    if (json->is_object()) {
      auto it = json->find(key);
      if (it != json->end()) return &*it;
    }
    return failure(key, "command " + std::string(command_) + " missing required key " +
                            std::string(key));
  }
  return failure(key, "command " + std::string(command_) + " expected a value for key " +
                          std::string(key) + " but the IPC call used a bytes payload");
}

webframe::Result<std::string> ArgumentReader::text(std::string_view key) const {
  auto found = find(key);
  if (!found) return found.error();
  const webframe::Json& value = **found;
  if (!value.is_string()) {
    return failure(key, "invalid type: " + describe_json_value(value) + ", expected a string");
  }
  return value.get<std::string>();
}

webframe::Result<std::uint32_t> ArgumentReader::u32(std::string_view key) const {
  auto found = find(key);
  if (!found) return found.error();
  const webframe::Json& value = **found;
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n <= kMax) return static_cast<std::uint32_t>(n);
  } else if (value.is_number_integer()) {
    auto n = value.get<std::int64_t>();
    if (n >= 0 && static_cast<std::uint64_t>(n) <= kMax) return static_cast<std::uint32_t>(n);
  } else {
    return failure(key, "invalid type: " + describe_json_value(value) + ", expected u32");
  }
  return failure(key, "invalid value: " + describe_json_value(value) + ", expected u32");
}

}  // namespace pelmo::conversion
