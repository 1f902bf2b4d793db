/*
 * Carries out the test mounting helpers: checking that FUSE mounting is possible, finding tools in
 * PATH and the system folders, and polling /proc/self/mountinfo until a mount appears. TwoMounts,
 * FuseMount and SftpShare put a reason the machine cannot mount in skipped_, or a fault found
 * after the tools were there in failed_, and unmount only what they recorded as mounted. Mount
 * tools run through the shell with their output sent to a log, whose text goes into those reasons.
 * SmallDisk and ReadOnlyBind call mount(2) directly and keep the errno text in why_not_.
 */
#include "mounts.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// Opening /dev/fuse read-write and closing it at once shows the device is present and usable;
// mountinfo is required because wait_mounted reads it.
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
  // The system folders come after PATH, so a tool found in PATH wins; an unset PATH leaves an
  // empty first entry, which the empty check skips.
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
    // The fifth field of a mountinfo line is the mount point; it is compared with dir's text as
    // is, so a relative or non-canonical dir never matches.
    fields >> id >> parent >> device >> root >> point;
    if (point == dir.string()) return true;
  }
  return false;
}

bool wait_mounted(const std::filesystem::path& dir) {
  // Polls every 10 ms until the mount is listed or a minute has passed.
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1); !is_mount_point(dir);) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void unmount(const std::filesystem::path& dir) {
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);;) {
    // Any result but EBUSY ends the loop, errors included (such as a folder that was not mounted);
    // only a busy mount is retried, every 20 ms.
    if (::umount2(dir.c_str(), 0) == 0 || errno != EBUSY) return;
    if (std::chrono::steady_clock::now() > deadline) {
      ::umount2(dir.c_str(), MNT_DETACH);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TwoMounts::TwoMounts(const std::filesystem::path& work) : share_(work / "share"), a_(work / "A"), b_(work / "B") {
  // Setup stops at the first missing need with skipped_ set and mounted_ empty, so the destructor
  // then unmounts nothing.
  if (skipped_ = fuse_unavailable(); !skipped_.empty()) return;
  const std::string bindfs = find_tool("bindfs");
  if (bindfs.empty()) {
    skipped_ = "bindfs is not installed (scripts/install-deps.sh installs it)";
    return;
  }
  for (const auto& dir : {share_, a_, b_}) std::filesystem::create_directories(dir);
  const std::filesystem::path log = work / "bindfs.log";
  for (const auto& dir : {a_, b_}) {
    // Mounts share_ over A, then over B; each run overwrites the one log, so a failure message
    // shows only the last run's output.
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
    // Only mounts seen in mountinfo are recorded, so if B fails, A is still unmounted by the
    // destructor.
    mounted_.push_back(dir);
  }
}

TwoMounts::~TwoMounts() {
  for (const auto& dir : mounted_) unmount(dir);
}

namespace {

// Runs a shell command with its output into `log`: whether it exited with 0.
bool run_logged(const std::string& command, const fs::path& log) {
  return std::system((command + " >" + shell_quote(log.string()) + " 2>&1").c_str()) == 0;
}

}  // namespace

void FuseMount::mount(const FuseKind& kind, const fs::path& work, std::uintmax_t image_size) {
  if (const std::string why = fuse_unavailable(); !why.empty()) return skip(why);
  // Each name is replaced by its full path, so tools[0] is the formatter, tools[1] the mounter and
  // tools[2] losetup where a loop device is used.
  std::vector<std::string> tools{kind.format, kind.mounter};
  if (kind.on_loop_device) tools.emplace_back("losetup");
  for (auto& tool : tools) {
    const std::string found = find_tool(tool);
    if (found.empty()) return skip(tool + " is not installed (scripts/install-deps.sh installs it)");
    tool = found;
  }

  const fs::path image = work / (kind.name + ".img");
  const fs::path log = work / (kind.name + ".log");
  std::ofstream(image).close();
  // Creates or empties the image, then sets its length to image_size bytes.
  fs::resize_file(image, image_size);
  std::string format = shell_quote(tools[0]);
  for (const auto& option : kind.format_options) format += " " + option;
  if (!run_logged(format + " " + shell_quote(image.string()), log)) return fail("cannot format", log);
  std::string source = image.string();
  if (kind.on_loop_device) {
    losetup_ = tools[2];
    // losetup -f --show attaches a free loop device and prints its name followed by a newline; the
    // newline is stripped, and an empty result means no device was attached.
    loop_ = capture(shell_quote(losetup_) + " -f --show " + shell_quote(image.string()) + " 2>" +
                    shell_quote(log.string()));
    while (!loop_.empty() && loop_.back() == '\n') loop_.pop_back();
    if (loop_.empty()) return skip("no loop device: " + read_file(log));
    source = loop_;
  }
  fs::create_directories(dir_);
  std::string command = shell_quote(tools[1]);
  for (const auto& option : kind.mount_options) command += " " + option;
  if (!run_logged(command + " " + shell_quote(source) + " " + shell_quote(dir_.string()), log)) {
    // A mounter that fails is a skip, not a fault: the machine may not let it mount.
    return skip(kind.mounter + " cannot mount here: " + read_file(log));
  }
  // The program returns once mounted; the mount is waited for all the same.
  if (!wait_mounted(dir_)) return fail("never seen mounted", log);
  // Set only once the mount is listed, so unmount skips the unmount for a partial setup but still
  // lets go of the loop device.
  mounted_ = true;
}

void FuseMount::unmount() {
  if (mounted_) test::unmount(dir_);
  mounted_ = false;
  // A device still held by the FUSE program is let go once it closes it.
  if (!loop_.empty()) std::system((shell_quote(losetup_) + " -d " + shell_quote(loop_) + " >/dev/null 2>&1").c_str());
  loop_.clear();
}

void leave_room(const fs::path& dir, std::uintmax_t room) {
  const fs::path filler = dir / "filler";
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // Large pieces first, then smaller ones: some file systems refuse a whole
  // write that does not fit (exfat-fuse), some fail it after a part (fusefat).
  const std::string block(1u << 20, 'x');
  // Each piece size is written until a write fails or writes nothing; the smaller sizes then take
  // up what the larger could not.
  for (std::size_t piece : {std::size_t{1} << 20, std::size_t{4096}, std::size_t{512}}) {
    while (::write(fd, block.data(), piece) > 0) {
    }
  }
  // fusefat refuses even a truncation to the same size once it is full.
  struct stat st;
  if (room > 0 && ::fstat(fd, &st) == 0) {
    const auto size = static_cast<std::uintmax_t>(st.st_size);
    // Cuts room bytes off the end: a 30 MiB filler with room 1 MiB becomes 29 MiB, and a room
    // larger than the file empties it; room 0 skips truncation, as SmallDisk::fill uses.
    if (::ftruncate(fd, static_cast<off_t>(size > room ? size - room : 0)) != 0) std::perror("ftruncate");
  }
  ::fsync(fd);
  ::close(fd);
}

SmallDisk::SmallDisk(fs::path at, const std::string& size) : at_(std::move(at)) {
  fs::create_directories(at_);
  // The size is a tmpfs option, "512k" giving "size=512k"; on failure the errno text goes into
  // why_not_.
  if (::mount("tmpfs", at_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0) {
    mounted_ = true;
  } else {
    why_not_ = std::strerror(errno);
  }
}

SmallDisk::~SmallDisk() {
  if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
}

SftpShare::SftpShare(const fs::path& served, const fs::path& work) : dir_(work / "mnt") {
  if (skipped_ = fuse_unavailable(); !skipped_.empty()) return;
  const std::string sshfs = find_tool("sshfs");
  const std::string server = "/usr/lib/openssh/sftp-server";
  if (sshfs.empty() || ::access(server.c_str(), X_OK) != 0) {
    skipped_ = "sshfs or sftp-server is not installed (scripts/install-deps.sh installs them)";
    return;
  }
  fs::create_directories(dir_);
  int pair[2];
  // With close-on-exec on both ends, a child keeps only the end that dup2 puts on its standard
  // input and output.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    failed_ = std::string("socketpair: ") + std::strerror(errno);
    return;
  }
  // Each program talks through its end on its standard input and output.
  auto spawn = [](int end, std::vector<std::string> args) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, end, 0);
    posix_spawn_file_actions_adddup2(&actions, end, 1);
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // argv[0] is taken as a path with no PATH search, which is why full paths are passed;
    // posix_spawn reports failure by its return value.
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  };
  server_ = spawn(pair[0], {server, "-d", served.string()});
  // Passive mode makes sshfs speak SFTP on its standard input and output instead of starting ssh;
  // -f keeps it in the foreground, so client_ is the process serving the mount.
  client_ = spawn(pair[1], {sshfs, "-f", "-o", "passive", ":" + served.string(), dir_.string()});
  ::close(pair[0]);
  ::close(pair[1]);
  // Both ends were closed above, so a child that did start sees its peer's end close if the other
  // failed.
  if (server_ < 0 || client_ < 0) {
    failed_ = "cannot start sftp-server or sshfs";
    return;
  }
  mounted_ = wait_mounted(dir_);
  if (!mounted_) failed_ = dir_.string() + " never seen mounted";
}

SftpShare::~SftpShare() {
  if (mounted_) unmount(dir_);
  // sshfs ends once unmounted, and the server once sshfs has gone.
  for (const pid_t pid : {client_, server_}) {
    if (pid < 0) continue;
    // Unless the share was mounted and has just been unmounted, the programs may still be running,
    // so they are stopped before being waited for.
    if (!mounted_) ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
}

ReadOnlyBind::ReadOnlyBind(const fs::path& source, fs::path at) : at_(std::move(at)) {
  fs::create_directories(at_);
  if (::mount(source.c_str(), at_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    why_not_ = std::strerror(errno);
    return;
  }
  mounted_ = true;
  // Read-only needs a second call that remounts the bind; mounted_ is already set, so the
  // destructor still removes the bind if this fails, while why_not_ then holds the error.
  if (::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    why_not_ = std::strerror(errno);
  }
}

ReadOnlyBind::~ReadOnlyBind() {
  if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
}


}  // namespace pelmo::test
