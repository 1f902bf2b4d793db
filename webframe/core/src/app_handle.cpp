/*
 * Finds the folder of the running executable by resolving /proc/self/exe, and formats system
 * errors with their number. Path and error are both strings, so the variant's index alone tells
 * them apart: 0 holds the path, 1 the error text.
 */
#include "webframe/app_handle.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace webframe {

std::string os_error_text(int errnum) {
  char buf[256];
  // GNU strerror_r may return a static string rather than fill buf.
  const char* text = strerror_r(errnum, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(errnum) + ")";
}

PathOrError AppHandle::resource_dir() const {
  std::unique_ptr<char, decltype(&std::free)> exe(realpath("/proc/self/exe", nullptr), &std::free);
  if (!exe) return {std::variant<std::string, std::string>(std::in_place_index<1>, os_error_text(errno))};
  std::string path(exe.get());
  auto slash = path.rfind('/');
  if (slash == std::string::npos) {
    return {std::variant<std::string, std::string>(std::in_place_index<1>, "executable path has no parent: " + path)};
  }
  // An executable at /app gives slash 0, so the folder stays "/" rather than becoming empty;
  // /opt/x/app gives /opt/x.
  path.resize(slash == 0 ? 1 : slash);
  return {std::variant<std::string, std::string>(std::in_place_index<0>, std::move(path))};
}

}  // namespace webframe
