// Mounting in tests: whether the machine allows it, the tools, and
// unmounting however a test ends.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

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

// One folder, share, mounted twice with bindfs, at A and at B, as two
// machines see one network share: a lock taken through one mount is not
// seen through the other. Unmounted when this goes.
class TwoMounts {
 public:
  explicit TwoMounts(const std::filesystem::path& work);
  ~TwoMounts();
  TwoMounts(const TwoMounts&) = delete;
  TwoMounts& operator=(const TwoMounts&) = delete;

  const std::filesystem::path& share() const { return share_; }
  const std::filesystem::path& a() const { return a_; }
  const std::filesystem::path& b() const { return b_; }
  // Why nothing was mounted: where the machine does not allow it.
  const std::string& skipped() const { return skipped_; }
  // What went wrong though the machine has all it needs.
  const std::string& failed() const { return failed_; }

 private:
  std::filesystem::path share_, a_, b_;
  std::vector<std::filesystem::path> mounted_;
  std::string skipped_, failed_;
};

}  // namespace pelmo::test
