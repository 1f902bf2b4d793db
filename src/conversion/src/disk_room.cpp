#include "disk_room.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>

#include "child_process.hpp"

namespace pelmo::conversion {

bool reports_no_room(const std::string& folder, std::uint64_t need) {
  struct statvfs st;
  if (::statvfs(folder.c_str(), &st) != 0) return false;
  if (st.f_files > 0 && st.f_ffree == 0) return true;
  if (st.f_blocks == 0) return false;
  // The blocks free beyond those kept back: ext4 keeps some even from root.
  return std::uint64_t{st.f_bavail} * std::uint64_t{st.f_frsize} < need;
}

bool means_no_room(int err, const std::string& folder, std::uint64_t need) {
  if (err == ENOSPC || err == EDQUOT) return true;
  return (err == EPERM || err == EIO) && reports_no_room(folder, need);
}

int probe_write(const std::string& folder, bool& made) {
  thread_local std::minstd_rand names{std::random_device{}()};
  const std::string path = folder + "/.room-probe-" + std::to_string(names());
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  made = fd.get() >= 0;
  if (!made) {
    const int err = errno;
    if (err != EEXIST) ::unlink(path.c_str());
    return err;
  }
  // Bytes that do not compress, as FFmpeg's output does not.
  std::string piece(kFfmpegWrite, '\0');
  std::minstd_rand bits;
  std::ranges::generate(piece, [&] { return static_cast<char>(bits()); });
  int err = 0;
  for (std::size_t done = 0; done < piece.size() && err == 0;) {
    const ssize_t n = ::write(fd.get(), piece.data() + done, piece.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      err = ENOSPC;  // nothing more taken
    } else if (errno != EINTR) {
      err = errno;
    }
  }
  if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
  // sshfs reports a refused write as late as the close.
  if (::close(fd.release()) != 0 && err == 0 && errno != EINTR) err = errno;
  ::unlink(path.c_str());
  return err;
}

bool refuses_the_probe(const std::string& folder) {
  bool made = false;
  const int err = probe_write(folder, made);
  if (err == 0) return false;
  // fusefat refuses a write to a file it has just made when it has no room.
  if (made && err == EPERM) return true;
  return means_no_room(err, folder, kFfmpegWrite);
}

}  // namespace pelmo::conversion
