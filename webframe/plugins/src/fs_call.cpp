#include "fs_call.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "webframe/plugins/fs.hpp"
#include "webframe/resource_dir.hpp"

namespace webframe::plugins::fs_call {

[[noreturn]] void refuse(const std::string& text) { throw Refusal(text); }
[[noreturn]] void os_failure(const std::string& what, const std::string& path) {
  refuse("failed to " + what + " `" + path + "`: " + os_error_text(errno));
}

const Json& field(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end()) refuse(std::string("missing required key `") + key + "`");
  return *it;
}

std::string text_arg(const Json& args, const char* key) {
  const Json& v = field(args, key);
  if (!v.is_string()) refuse(std::string("`") + key + "` must be a string");
  return v.get<std::string>();
}

std::uint64_t number_arg(const Json& args, const char* key) {
  const Json& v = field(args, key);
  if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
    refuse(std::string("`") + key + "` must be a non-negative integer");
  }
  return v.get<std::uint64_t>();
}

bool option(const Json& args, const char* key, bool fallback) {
  auto o = args.find("options");
  if (o == args.end() || !o->is_object()) return fallback;
  auto it = o->find(key);
  if (it == o->end() || it->is_null()) return fallback;
  if (!it->is_boolean()) refuse(std::string("option `") + key + "` must be a boolean");
  return it->get<bool>();
}

std::vector<std::uint8_t> bytes_arg(const Json& args, const char* key) {
  const Json& v = field(args, key);
  if (!v.is_array()) refuse(std::string("`") + key + "` must be a list of bytes");
  std::vector<std::uint8_t> out;
  out.reserve(v.size());
  for (const auto& b : v) {
    if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255) {
      refuse(std::string("`") + key + "` must be a list of bytes");
    }
    out.push_back(static_cast<std::uint8_t>(b.get<int>()));
  }
  return out;
}

Resources::Resource& Resources::get(const Json& args) {
  const auto id = number_arg(args, "rid");
  auto it = resources_.find(static_cast<std::uint32_t>(id));
  if (id > UINT32_MAX || it == resources_.end()) refuse("resource id " + std::to_string(id) + " is not open");
  return *it->second;
}

std::string Call::path(const char* key) const {
  const std::string given = text_arg(args, key);
  auto path = normalize_absolute(given);
  if (!path) refuse("forbidden path: `" + given + "` is not an absolute path");
  auto admitted = [&](const std::string& p) {
    return host.scope_allows && host.scope_allows("fs", p, record.permissions);
  };
  if (!admitted(*path)) refuse("forbidden path: " + *path + " is outside the fs plug-in's scope");
  // A link inside the scope must not lead outside it.
  std::unique_ptr<char, decltype(&std::free)> real(realpath(path->c_str(), nullptr), &std::free);
  if (real && !admitted(real.get())) {
    refuse("forbidden path: " + *path + " leads to " + real.get() + ", outside the fs plug-in's scope");
  }
  return *path;
}

}  // namespace webframe::plugins::fs_call
