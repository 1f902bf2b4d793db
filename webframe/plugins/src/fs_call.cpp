/*
 * Helpers the fs commands use to read and check their arguments, keep open resources by id, and
 * describe a stat result as JSON. Call::path is the gate for every path: it normalizes the given
 * path by its text alone, asks host.scope_allows about the result, then asks again about the
 * realpath so that a link cannot lead outside the scope.
 */
#include "fs_call.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "webframe/resource_dir.hpp"

namespace webframe::plugins::fs_call {

// errno is read here, so this must be called right after the failing OS call, before anything else
// can change it.
Error os_failure(const std::string& what, const std::string& path) {
  return Error{"failed to " + what + " `" + path + "`: " + os_error_text(errno)};
}

Result<const Json*> field(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end()) return Error{std::string("missing required key `") + key + "`"};
  return &*it;
}

Result<std::string> text_arg(const Json& args, const char* key) {
  auto v = field(args, key);
  if (!v) return v.error();
  if (!(*v)->is_string()) return Error{std::string("`") + key + "` must be a string"};
  return (*v)->get<std::string>();
}

// Accepts unsigned numbers and signed ones at or above zero; floats and negative numbers are
// refused.
Result<std::uint64_t> number_arg(const Json& args, const char* key) {
  auto v = field(args, key);
  if (!v) return v.error();
  const Json& n = **v;
  if (!n.is_number_unsigned() && !(n.is_number_integer() && n.get<std::int64_t>() >= 0)) {
    return Error{std::string("`") + key + "` must be a non-negative integer"};
  }
  return n.get<std::uint64_t>();
}

// A missing or non-object options, or a missing or null key in it, gives the fallback.
Result<bool> option(const Json& args, const char* key, bool fallback) {
  auto o = args.find("options");
  if (o == args.end() || !o->is_object()) return fallback;
  auto it = o->find(key);
  if (it == o->end() || it->is_null()) return fallback;
  if (!it->is_boolean()) return Error{std::string("option `") + key + "` must be a boolean"};
  return it->get<bool>();
}

// One element that is not an integer from 0 to 255, such as 256 or -1, refuses the whole list.
Result<std::vector<std::uint8_t>> bytes_arg(const Json& args, const char* key) {
  auto v = field(args, key);
  if (!v) return v.error();
  const Error refused{std::string("`") + key + "` must be a list of bytes"};
  if (!(*v)->is_array()) return refused;
  std::vector<std::uint8_t> out;
  out.reserve((*v)->size());
  for (const auto& b : **v) {
    if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255) return refused;
    out.push_back(static_cast<std::uint8_t>(b.get<int>()));
  }
  return out;
}

// Purely textual, with no file-system access: "/a//b/./c/../d" becomes "/a/b/d", ".." at the root
// stays at the root ("/../x" gives "/x"), and relative paths or paths with a NUL give nullopt.
std::optional<std::string> normalize_absolute(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    const auto end = path.find('/', i);
    const auto part = path.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    i = end == std::string_view::npos ? path.size() : end;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (auto p : parts) {
    out += '/';
    out += p;
  }
  return out.empty() ? "/" : out;
}

Result<Resources::Resource*> Resources::get(const Json& args) {
  const auto id = number_arg(args, "rid");
  if (!id) return id.error();
  auto it = resources_.find(static_cast<std::uint32_t>(*id));
  // Example: rid 7 with no open resource 7 gives "resource id 7 is not open".
  if (*id > UINT32_MAX || it == resources_.end()) {
    return Error{"resource id " + std::to_string(*id) + " is not open"};
  }
  return it->second.get();
}

// Closing an id that is not open does nothing and still succeeds.
Result<void> Resources::close(const Json& args) {
  const auto id = number_arg(args, "rid");
  if (!id) return id.error();
  resources_.erase(static_cast<std::uint32_t>(*id));
  return {};
}

Result<std::string> Call::path(const char* key) const {
  auto given = text_arg(args, key);
  if (!given) return given;
  auto path = normalize_absolute(*given);
  if (!path) return Error{"forbidden path: `" + *given + "` is not an absolute path"};
  auto admitted = [&](const std::string& p) {
    // An unset scope_allows admits nothing.
    return host.scope_allows && host.scope_allows("fs", p, record.permissions);
  };
  if (!admitted(*path)) return Error{"forbidden path: " + *path + " is outside the fs plug-in's scope"};
  // A link inside the scope must not lead outside it.
  std::unique_ptr<char, decltype(&std::free)> real(realpath(path->c_str(), nullptr), &std::free);
  // realpath fails for a path that does not exist yet, so the second check is skipped and the
  // lexical path, already admitted, is returned.
  if (real && !admitted(real.get())) {
    return Error{"forbidden path: " + *path + " leads to " + real.get() + ", outside the fs plug-in's scope"};
  }
  return *path;
}

// A missing len means zero.
Result<std::uint64_t> length_arg(const Json& args) {
  if (!args.contains("len")) return std::uint64_t{0};
  return number_arg(args, "len");
}

Json file_info(const struct stat& st) {
  // Milliseconds since the epoch: 2 s and 500000000 ns give 2500.
  auto ms = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000; };
  return Json{{"isFile", S_ISREG(st.st_mode)},
              {"isDirectory", S_ISDIR(st.st_mode)},
              {"isSymlink", S_ISLNK(st.st_mode)},
              {"size", static_cast<std::uint64_t>(st.st_size)},
              {"mtime", ms(st.st_mtim)},
              {"atime", ms(st.st_atim)},
              {"ctime", ms(st.st_ctim)},
              {"readonly", (st.st_mode & 0222) == 0},
              {"mode", st.st_mode},
              {"uid", st.st_uid},
              {"gid", st.st_gid},
              {"nlink", st.st_nlink},
              {"ino", st.st_ino},
              {"dev", st.st_dev}};
}

}  // namespace webframe::plugins::fs_call
