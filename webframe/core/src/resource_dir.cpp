/*
 * Locates the folder of the running executable by resolving /proc/self/exe with links followed,
 * giving its parent or an error text. It also formats system errors with their number.
 */
#include "webframe/resource_dir.hpp"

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

Result<std::string> resource_dir() {
  std::unique_ptr<char, decltype(&std::free)> exe(realpath("/proc/self/exe", nullptr), &std::free);
  if (!exe) return Error{os_error_text(errno)};
  std::string path(exe.get());
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return Error{"executable path has no parent: " + path};
  // An executable at /app gives slash 0, so the folder stays "/"; /opt/x/app gives /opt/x.
  path.resize(slash == 0 ? 1 : slash);
  return path;
}

}  // namespace webframe
