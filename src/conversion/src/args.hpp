// Reads a command's named arguments from the call's payload, with the
// framework argument reader's texts for a missing or unreadable argument.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "webframe/result.hpp"
#include "webframe/call.hpp"

namespace pelmo::conversion {

class ArgumentReader {
 public:
  // Both are borrowed and must outlive the reader.
  ArgumentReader(std::string_view command, const webframe::Payload& payload)
      : command_(command), payload_(payload) {}

  // A JSON string, taken unchanged.
  webframe::Result<std::string> text(std::string_view key) const;
  // A whole JSON number from 0 to 4294967295, written without fraction or exponent.
  webframe::Result<std::uint32_t> u32(std::string_view key) const;

 private:
  // The value under key, or the failure for an absent key or a bytes payload.
  webframe::Result<const webframe::Json*> find(std::string_view key) const;
  webframe::Error failure(std::string_view key, const std::string& reason) const;

  std::string_view command_;
  const webframe::Payload& payload_;
};

// How a found JSON value is named in a wrong-type or wrong-value reason,
// for example: string "80", integer `-1`, floating point `10.0`, null, map.
std::string describe_json_value(const webframe::Json& value);

}  // namespace pelmo::conversion
