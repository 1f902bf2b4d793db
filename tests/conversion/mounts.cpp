#include "mounts.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "driver.hpp"

namespace pelmo::test {

std::string fuse_unavailable() {
  if (::geteuid() != 0) return "mounting needs root";
  const int fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fuse < 0) return std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
  ::close(fuse);
  if (!std::ifstream("/proc/self/mountinfo")) return "/proc/self/mountinfo cannot be read";
  return {};
}

std::string find_tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(std::string(path ? path : "") + ":/usr/sbin:/sbin:/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  }
  return {};
}

bool is_mount_point(const std::filesystem::path& dir) {
  std::ifstream info("/proc/self/mountinfo");
  for (std::string line; std::getline(info, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    if (point == dir.string()) return true;
  }
  return false;
}

bool wait_mounted(const std::filesystem::path& dir) {
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1); !is_mount_point(dir);) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void unmount(const std::filesystem::path& dir) {
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);;) {
    if (::umount2(dir.c_str(), 0) == 0 || errno != EBUSY) return;
    if (std::chrono::steady_clock::now() > deadline) {
      ::umount2(dir.c_str(), MNT_DETACH);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TwoMounts::TwoMounts(const std::filesystem::path& work) : share_(work / "share"), a_(work / "A"), b_(work / "B") {
  if (skipped_ = fuse_unavailable(); !skipped_.empty()) return;
  const std::string bindfs = find_tool("bindfs");
  if (bindfs.empty()) {
    skipped_ = "bindfs is not installed (scripts/install-deps.sh installs it)";
    return;
  }
  for (const auto& dir : {share_, a_, b_}) std::filesystem::create_directories(dir);
  const std::filesystem::path log = work / "bindfs.log";
  for (const auto& dir : {a_, b_}) {
    const std::string command = shell_quote(bindfs) + " " + shell_quote(share_.string()) + " " +
                                shell_quote(dir.string()) + " >" + shell_quote(log.string()) + " 2>&1";
    if (std::system(command.c_str()) != 0) {
      skipped_ = "bindfs cannot mount here: " + read_file(log);
      return;
    }
    if (!wait_mounted(dir)) {
      failed_ = dir.string() + " never seen mounted";
      return;
    }
    mounted_.push_back(dir);
  }
}

TwoMounts::~TwoMounts() {
  for (const auto& dir : mounted_) unmount(dir);
}

}  // namespace pelmo::test
