// The fs plug-in's commands on open files and line readers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fs_commands.hpp"

namespace webframe::plugins::fs_commands {

using namespace fs_call;

namespace {

Result<Json> open_with(const Call& c, const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return os_failure("open", path);
  auto r = std::make_unique<Resource>();
  r->fd = fd;
  r->path = path;
  return Json(c.resources.add(std::move(r)));
}

}  // namespace

// An existing file is emptied and opened for reading and writing; a new one is created with mode
// 0666, less the umask.
Result<Json> create(const Call& c) {
  const auto path = c.path();
  if (!path) return path.error();
  return open_with(c, *path, O_CLOEXEC | O_RDWR | O_CREAT | O_TRUNC);
}

namespace {

// The open flags that the call's options ask for.
Result<int> open_flags(const Json& args) {
  // "read" defaults to true only when neither "write" nor "append" is set: {} opens read-only, and
  // {append: true} opens write-only with O_APPEND.
  const auto append = option(args, "append");
  if (!append) return append.error();
  const auto write = option(args, "write");
  if (!write) return write.error();
  const bool writes = *write || *append;
  const auto read = option(args, "read", !writes);
  if (!read) return read.error();
  int flags = O_CLOEXEC;
  flags |= *read && writes ? O_RDWR : (writes ? O_WRONLY : O_RDONLY);
  if (*append) flags |= O_APPEND;
  // "createNew" adds O_EXCL to O_CREAT, so the open fails when the file already exists.
  const std::pair<const char*, int> more_flags[] = {{"truncate", O_TRUNC}, {"create", O_CREAT},
                                                    {"createNew", O_CREAT | O_EXCL}};
  for (const auto& [key, more] : more_flags) {
    const auto on = option(args, key);
    if (!on) return on.error();
    if (*on) flags |= more;
  }
  return flags;
}

}  // namespace

Result<Json> open(const Call& c) {
  const auto path = c.path();
  if (!path) return path.error();
  const auto flags = open_flags(c.args);
  if (!flags) return flags.error();
  return open_with(c, *path, *flags);
}

Result<Json> read(const Call& c) {
  const auto r = c.resource();
  if (!r) return r.error();
  const auto asked = number_arg(c.args, "len");
  if (!asked) return asked.error();
  // Caps a single read at 64 MiB (64 << 20 bytes) however large "len" is. The buffer is then cut
  // to the bytes actually read, which gives an empty list at end of file.
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min<std::uint64_t>(*asked, 64u << 20)));
  const ssize_t n = ::read((*r)->fd, buf.data(), buf.size());
  if (n < 0) return os_failure("read", (*r)->path);
  buf.resize(static_cast<std::size_t>(n));
  return Json(buf);
}

Result<Json> write(const Call& c) {
  const auto r = c.resource();
  if (!r) return r.error();
  const auto data = bytes_arg(c.args, "data");
  if (!data) return data.error();
  // A short write is returned as its count, without retrying the rest.
  const ssize_t n = ::write((*r)->fd, data->data(), data->size());
  if (n < 0) return os_failure("write", (*r)->path);
  return Json(n);
}

Result<Json> seek(const Call& c) {
  const auto r = c.resource();
  if (!r) return r.error();
  const auto off = field(c.args, "offset");
  if (!off) return off.error();
  // The offset is checked as an integer but may be negative, for seeking back from the current
  // position or the end.
  if (!(*off)->is_number_integer()) return Error{"`offset` must be an integer"};
  const auto whence_n = number_arg(c.args, "whence");
  if (!whence_n) return whence_n.error();
  if (*whence_n > 2) return Error{"`whence` must be 0 (start), 1 (current) or 2 (end)"};
  const int whence = *whence_n == 0 ? SEEK_SET : (*whence_n == 1 ? SEEK_CUR : SEEK_END);
  const off_t pos = ::lseek((*r)->fd, static_cast<off_t>((*off)->get<std::int64_t>()), whence);
  if (pos < 0) return os_failure("seek in", (*r)->path);
  // The new position, counted from the start of the file.
  return Json(static_cast<std::uint64_t>(pos));
}

Result<Json> fstat(const Call& c) {
  const auto r = c.resource();
  if (!r) return r.error();
  struct stat st {};
  if (::fstat((*r)->fd, &st) != 0) return os_failure("get information of", (*r)->path);
  return file_info(st);
}

Result<Json> ftruncate(const Call& c) {
  const auto r = c.resource();
  if (!r) return r.error();
  const auto len = length_arg(c.args);
  if (!len) return len.error();
  if (::ftruncate((*r)->fd, static_cast<off_t>(*len)) != 0) return os_failure("truncate", (*r)->path);
  return Json();
}

Result<Json> close(const Call& c) {
  // The lookup runs first so that an unknown rid gets get's refusal before the close is attempted.
  if (const auto r = c.resource(); !r) return r.error();
  if (auto closed = c.resources.close(c.args); !closed) return closed.error();
  return Json();
}

Result<Json> read_text_file_lines(const Call& c) {
  const auto path = c.path();
  if (!path) return path.error();
  auto r = std::make_unique<Resource>();
  r->path = *path;
  // Opened in binary mode so line endings arrive unchanged; a trailing "\r" is stripped per line
  // below.
  r->lines = std::make_unique<std::ifstream>(*path, std::ios::binary);
  if (!*r->lines) return os_failure("read", *path);
  return Json(c.resources.add(std::move(r)));
}

Result<Json> read_text_file_lines_next(const Call& c) {
  const auto r = c.resource();
  if (!r) return r.error();
  // Resources from "open" or "create" hold only a file descriptor and have no line stream.
  if (!(*r)->lines) return Error{"resource is not a line reader"};
  std::string line;
  if (!std::getline(*(*r)->lines, line)) {
    // At end of file or on a read error, the reader is removed, so a later call with this rid is
    // refused by the lookup.
    if (auto closed = c.resources.close(c.args); !closed) return closed.error();
    return Json();  // the end: the reader is closed
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return Json(line);
}

}  // namespace webframe::plugins::fs_commands
