// Mounting in tests: whether the machine allows it, the tools, unmounting
// however a test ends, and the file systems tests mount: tmpfs, two bindfs
// mounts of one folder, and FUSE file systems on a fresh image, exFAT
// through exfat-fuse (on a loop device) and FAT32 through fusefat. Needs
// root, /dev/fuse, loop devices for exFAT and the tools that
// scripts/install-deps.sh installs; where one is missing nothing is mounted
// and skipped() says why.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "driver.hpp"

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

struct FuseKind {
  std::string name;
  bool on_loop_device;  // exfat-fuse mounts block devices only
  std::string format;   // the tool that makes the file system on an image
  std::vector<std::string> format_options;
  std::string mounter;  // the FUSE program, given the source and the folder
  std::vector<std::string> mount_options;
  std::uintmax_t least_image;  // the smallest image the format makes
};

inline void PrintTo(const FuseKind& kind, std::ostream* os) { *os << kind.name; }

inline const FuseKind kExfat{"exfat", true, "mkfs.exfat", {}, "mount.exfat-fuse", {}, 8u << 20};
// FAT32 needs 65525 clusters at the least: 512-byte clusters then.
inline const FuseKind kFat32{"fat32", false, "mkfs.vfat", {"-F", "32"}, "fusefat", {"-o", "rw+"}, 34u << 20};
// Not FUSE: ext4 mounted by the kernel from the image, mount(8) setting up a
// loop device that goes when it is unmounted. No blocks kept for root.
inline const FuseKind kExt4{"ext4", false, "mkfs.ext4", {"-q", "-F", "-m", "0"}, "mount", {"-o", "loop"}, 8u << 20};

// A fresh image of the file system mounted at `at` (`work`/mnt when empty);
// unmounted, and its loop device let go, when this goes.
class FuseMount {
 public:
  FuseMount(const FuseKind& kind, const fs::path& work, std::uintmax_t image_size = 64u << 20, fs::path at = {})
      : dir_(at.empty() ? work / "mnt" : std::move(at)) {
    mount(kind, work, image_size);
  }
  ~FuseMount() { unmount(); }
  FuseMount(const FuseMount&) = delete;
  FuseMount& operator=(const FuseMount&) = delete;

  const fs::path& dir() const { return dir_; }
  // Why nothing was mounted: where the machine does not allow it. Empty once mounted.
  const std::string& skipped() const { return skipped_; }
  // What went wrong though the machine has all it needs.
  const std::string& failed() const { return failed_; }

 private:
  void mount(const FuseKind& kind, const fs::path& work, std::uintmax_t image_size);
  void unmount();
  void skip(std::string why) { skipped_ = std::move(why); }
  void fail(const std::string& what, const fs::path& log) { failed_ = what + ": " + read_file(log); }

  fs::path dir_;
  std::string losetup_, loop_;
  bool mounted_ = false;
  std::string skipped_, failed_;
};

// Fills the file system holding `dir` with the file dir/filler, written
// until the file system takes no more, then cut short by `room` bytes: about
// that much is left then, in whole units of the file system's allocation.
// Once only on a fusefat mount: it loses count of its free clusters when full.
void leave_room(const fs::path& dir, std::uintmax_t room);

// A tmpfs of the given size ("512k") mounted at `at`, gone with this.
class SmallDisk {
 public:
  SmallDisk(fs::path at, const std::string& size);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }
  // Writes a file until the file system has no room left.
  void fill() const { leave_room(at_, 0); }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string why_not_;
};

// A folder served over SFTP and mounted with sshfs at `work`/mnt, as a
// network share is: sshfs in passive mode talks over a socket pair to
// OpenSSH's sftp-server, so no ssh server runs. The served folder is
// `served` (a small tmpfs for a full share, a read-only bind mount for a
// read-only one). Unmounted, and both programs reaped, when this goes.
class SftpShare {
 public:
  SftpShare(const fs::path& served, const fs::path& work);
  ~SftpShare();
  SftpShare(const SftpShare&) = delete;
  SftpShare& operator=(const SftpShare&) = delete;

  const fs::path& dir() const { return dir_; }
  // Why nothing was mounted: where the machine does not allow it.
  const std::string& skipped() const { return skipped_; }
  // What went wrong though the machine has all it needs.
  const std::string& failed() const { return failed_; }

 private:
  fs::path dir_;
  pid_t server_ = -1, client_ = -1;
  bool mounted_ = false;
  std::string skipped_, failed_;
};

// A read-only view of `source` bind-mounted at `at`, gone with this.
class ReadOnlyBind {
 public:
  ReadOnlyBind(const fs::path& source, fs::path at);
  ~ReadOnlyBind();
  ReadOnlyBind(const ReadOnlyBind&) = delete;
  ReadOnlyBind& operator=(const ReadOnlyBind&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }

 private:
  fs::path at_;
  bool mounted_ = false;
  std::string why_not_;
};


}  // namespace pelmo::test
