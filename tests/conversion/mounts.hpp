// Mounting in tests: whether the machine allows it, the tools, and
// unmounting however a test ends.
#pragma once

#include <filesystem>
#include <string>

namespace pelmo::test {

// Why FUSE file systems cannot be mounted here (not root, no /dev/fuse, no
// /proc/self/mountinfo); empty where they can.
std::string fuse_unavailable();

// The program's full path, looked for in PATH and the system folders; "" if none.
std::string find_tool(const std::string& name);

// Whether the kernel lists a mount at dir.
bool is_mount_point(const std::filesystem::path& dir);

// Waits until dir is a mount point, a minute at most: whether it became one.
bool wait_mounted(const std::filesystem::path& dir);

// Unmounts dir: busy only while a process still has a file open there, which
// is waited out for 30 s; then it is detached, so that nothing stays mounted.
void unmount(const std::filesystem::path& dir);

}  // namespace pelmo::test
