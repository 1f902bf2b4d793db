/*
 * Lists, reads, writes and removes files through open folder descriptors, never by following a
 * symbolic link. remove_folder() empties a folder through remove_contents(), which calls
 * remove_folder() again for each subfolder on the same mount, so a whole tree is removed depth
 * first. Each removal of an entry by name is guarded by names_file(), so a name swapped for
 * another file since it was opened is left alone. Every removal goes through the given unlink
 * step, passed down the recursion.
 */
#include "folder_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "child_process.hpp"

namespace pelmo::conversion {

// Appends to `names` without clearing it; on a read error the names gathered so far stay and the
// errno is returned.
int entry_names(int dir, std::vector<std::string>& names) {
  // A descriptor of its own: reading must not move the position of `dir`.
  const int own = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return errno;
  DIR* stream = ::fdopendir(own);
  if (!stream) {
    const int err = errno;
    ::close(own);
    return err;
  }
  int err = 0;
  for (;;) {
    // readdir() returns null both at the end and on an error, so only a cleared errno tells them
    // apart.
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (!entry) {
      err = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(stream);
  return err;
}

// Compares device and inode; AT_SYMLINK_NOFOLLOW means a symbolic link never matches what it
// points to, and a failing stat of either side gives false.
bool names_file(int parent, const std::string& name, int fd) {
  struct stat named, open;
  return ::fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0 &&
         named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

int read_small_file(int dir, const char* name, std::string& text) {
  const UniqueFd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return errno;
  return read_open_file(fd.get(), text);
}

// Clears `text`, then reads 4096 bytes at a time, retrying on EINTR. A file of exactly 65536 bytes
// is read whole; one of 65537 gives EFBIG after the seventeenth read.
int read_open_file(int fd, std::string& text) {
  constexpr std::size_t kLimit = std::size_t{64} * 1024;
  text.clear();
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.append(buf, std::size_t(n));
    if (text.size() > kLimit) return EFBIG;
  }
}

int write_new_file(int dir, const std::string& name, const std::string& text) {
  // O_EXCL with O_NOFOLLOW fails with EEXIST if any entry, even a dangling link, already has the
  // name.
  const UniqueFd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return errno;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as EIO, so the loop cannot repeat without progress.
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      // The partial file goes only while the name still names the file written.
      if (names_file(dir, name, fd.get())) ::unlinkat(dir, name.c_str(), 0);
      return err;
    }
    done += std::size_t(n);
  }
  return 0;
}

bool on_same_mount(int parent, int dir) {
  struct statx above{}, below{};
  constexpr unsigned kFlags = AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC;
  // Both calls use AT_EMPTY_PATH, so each descriptor is examined itself; if either fails, equal
  // devices alone decide.
  if (::statx(parent, "", kFlags, STATX_TYPE, &above) != 0 || ::statx(dir, "", kFlags, STATX_TYPE, &below) != 0) {
    // No statx (before Linux 4.11): the device alone, as rm tells file systems apart.
    struct stat a, b;
    return ::fstat(parent, &a) == 0 && ::fstat(dir, &b) == 0 && a.st_dev == b.st_dev;
  }
  if (above.stx_dev_major != below.stx_dev_major || above.stx_dev_minor != below.stx_dev_minor) return false;
  // A bind mount of a folder of the same file system has its device: only
  // the mount root flag (Linux 5.8) tells it, where the kernel reports it.
  return (below.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0 ||
         (below.stx_attributes & STATX_ATTR_MOUNT_ROOT) == 0;
}

void remove_contents(int dir, std::string_view last, UnlinkStep unlink) {
  std::vector<std::string> names;
  // The listing's error is ignored: whatever names were read are still removed.
  entry_names(dir, names);
  for (const auto& name : names) {
    // Every entry is first unlinked as a file, so a symbolic link to a folder goes as a link; only
    // EISDIR leads to opening it as a folder, and other failures leave it.
    if (name == last || unlink(dir, name.c_str(), 0) == 0 || errno != EISDIR) continue;
    const UniqueFd inner(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (inner.get() >= 0 && on_same_mount(dir, inner.get())) remove_folder(dir, name, inner.get(), {}, unlink);
  }
  // The entry `last` goes only when a fresh listing succeeds and shows it alone, so any leftover
  // keeps it.
  if (last.empty()) return;
  names.clear();
  if (entry_names(dir, names) == 0 && names.size() == 1 && names.front() == last) {
    unlink(dir, std::string(last).c_str(), 0);
  }
}

void remove_folder(int parent, const std::string& name, int dir, std::string_view last, UnlinkStep unlink) {
  remove_contents(dir, last, unlink);
  // AT_REMOVEDIR fails while the folder still holds anything, leaving it as it is.
  if (names_file(parent, name, dir)) unlink(parent, name.c_str(), AT_REMOVEDIR);
}

}  // namespace pelmo::conversion
