// The wait at shutdown for WebKit's network process, the one that writes local
// storage. Releasing the web context ends its storage session there: the
// process writes what the page stored last, then exits on its own. On a busy
// disk that takes longer than the app's own exit, and a process the app leaves
// behind can be ended with the session that started it before it has written,
// or be overtaken by the next start of the app, which then reads the old
// value. WebKitGTK has no call that answers once local storage is on disk, so
// the app watches that child process end instead.
#include <dirent.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "running_app.hpp"

namespace webframe::gtk {

namespace {

constexpr const char* kStorageWriterExecutable = "WebKitNetworkProcess";

// Through the system call: Debian 12's C library declares pidfd_open without
// C linkage for C++.
int open_process(long pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// The parent's id in /proc/<pid>/stat; 0 when the process is gone.
long parent_of(const std::string& pid) {
  std::ifstream file("/proc/" + pid + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The process's name comes first, in parentheses, and may hold spaces or ')'.
  const auto name_end = stat.rfind(')');
  if (name_end == std::string::npos) return 0;
  std::istringstream rest(stat.substr(name_end + 1));
  std::string state;
  long parent = 0;
  rest >> state >> parent;
  return parent;
}

// The file name of the program the process runs; empty once it has exited.
std::string program_of(const std::string& pid) {
  std::string target(4096, '\0');
  const ssize_t n = readlink(("/proc/" + pid + "/exe").c_str(), target.data(), target.size());
  if (n <= 0) return {};
  target.resize(static_cast<std::size_t>(n));
  return target.substr(target.rfind('/') + 1);
}

}  // namespace

StorageWriters::~StorageWriters() {
  for (const int fd : fds_) close(fd);
}

StorageWriters find_storage_writers() {
  StorageWriters writers;
  DIR* proc = opendir("/proc");
  if (!proc) return writers;
  const long self = getpid();
  while (const dirent* entry = readdir(proc)) {
    const std::string pid = entry->d_name;
    if (pid.empty() || !std::ranges::all_of(pid, [](char c) { return c >= '0' && c <= '9'; })) continue;
    // Opened first, then checked: the descriptor then surely names the
    // process that was checked, even if this id is reused meanwhile.
    const int fd = open_process(std::strtol(pid.c_str(), nullptr, 10));
    if (fd < 0) continue;
    if (parent_of(pid) == self && program_of(pid) == kStorageWriterExecutable) {
      writers.fds_.push_back(fd);
    } else {
      close(fd);
    }
  }
  closedir(proc);
  return writers;
}

void StorageWriters::wait(std::chrono::milliseconds bound) const {
  std::vector<pollfd> running;
  running.reserve(fds_.size());
  for (const int fd : fds_) running.push_back({fd, POLLIN, 0});
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!running.empty()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      std::fprintf(stderr, "local storage may not be written: WebKit's network process did not end within %lld ms\n",
                   static_cast<long long>(bound.count()));
      return;
    }
    if (poll(running.data(), running.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) return;
    // A process descriptor is readable once its process has exited.
    std::erase_if(running, [](const pollfd& p) { return p.revents != 0; });
  }
}

}  // namespace webframe::gtk
