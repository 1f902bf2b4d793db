#include "folder_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "child_process.hpp"

namespace pelmo::conversion {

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

bool names_file(int parent, const std::string& name, int fd) {
  struct stat named, open;
  return ::fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0 &&
         named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

int read_small_file(int dir, const char* name, std::string& text) {
  const UniqueFd fd(::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return errno;
  constexpr std::size_t kLimit = std::size_t{64} * 1024;
  text.clear();
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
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
  const UniqueFd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return errno;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      if (names_file(dir, name, fd.get())) ::unlinkat(dir, name.c_str(), 0);
      return err;
    }
    done += std::size_t(n);
  }
  return 0;
}

void remove_contents(int dir) {
  std::vector<std::string> names;
  entry_names(dir, names);
  for (const auto& name : names) {
    if (::unlinkat(dir, name.c_str(), 0) == 0 || errno != EISDIR) continue;
    const UniqueFd inner(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (inner.get() >= 0) remove_folder(dir, name, inner.get());
  }
}

void remove_folder(int parent, const std::string& name, int dir) {
  remove_contents(dir);
  if (names_file(parent, name, dir)) ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

}  // namespace pelmo::conversion
