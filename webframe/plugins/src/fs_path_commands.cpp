// The fs plug-in's commands that act on paths.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fs_commands.hpp"

namespace webframe::plugins::fs_commands {

namespace stdfs = std::filesystem;

using namespace fs_call;

// ---- information about paths

Result<Json> exists(const Call& c) {
  // lstat does not follow links, so a dangling symlink counts as existing. Any failure, including
  // lack of permission, gives false rather than a refusal.
  const auto path = c.path();
  if (!path) return path.error();
  struct stat st {};
  return Json(::lstat(path->c_str(), &st) == 0);
}

namespace {

template <bool FollowLinks>
Result<Json> stat_path(const Call& c) {
  const auto path = c.path();
  if (!path) return path.error();
  struct stat st {};
  // stat follows symlinks to their target, while lstat describes the link itself.
  const int rc = FollowLinks ? ::stat(path->c_str(), &st) : ::lstat(path->c_str(), &st);
  if (rc != 0) return os_failure("get information of", *path);
  return file_info(st);
}

}  // namespace

// A file's size, or the sum of the regular files below a folder.
Result<Json> size(const Call& c) {
  const auto path = c.path();
  if (!path) return path.error();
  std::error_code ec;
  // A path that is not a folder, or whose type cannot be read, is sized with stat, which follows
  // links and reports the error itself.
  if (!stdfs::is_directory(*path, ec)) {
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0) return os_failure("get the size of", *path);
    return Json(static_cast<std::uint64_t>(st.st_size));
  }
  std::uint64_t total = 0;
  // Only regular files are added, and the iterator does not descend into symlinked folders by
  // default. The first error ends the loop and is reported instead of a partial total.
  for (auto it = stdfs::recursive_directory_iterator(*path, ec); !ec && it != stdfs::end(it); it.increment(ec)) {
    if (it->is_regular_file(ec)) total += it->file_size(ec);
  }
  if (ec) return Error{"failed to get the size of `" + *path + "`: " + ec.message()};
  return Json(total);
}

Result<Json> read_dir(const Call& c) {
  const auto path = c.path();
  if (!path) return path.error();
  // The deleter closes the folder on every return, including the early ones.
  struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
  };
  std::unique_ptr<DIR, DirCloser> dir(opendir(path->c_str()));
  if (!dir) return os_failure("read the folder", *path);
  Json entries = Json::array();
  while (dirent* e = readdir(dir.get())) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat est {};
    // Looks up each entry relative to the open folder without following links. When that fails,
    // the entry is still listed, with all three flags false.
    const bool known = ::fstatat(dirfd(dir.get()), e->d_name, &est, AT_SYMLINK_NOFOLLOW) == 0;
    entries.push_back({{"name", name},
                       {"isDirectory", known && S_ISDIR(est.st_mode)},
                       {"isFile", known && S_ISREG(est.st_mode)},
                       {"isSymlink", known && S_ISLNK(est.st_mode)}});
  }
  return entries;
}

// ---- whole files by path

namespace {

enum class Content { Bytes, Text };

template <Content As>
Result<Json> read_whole(const Call& c) {
  const auto path = c.path();
  if (!path) return path.error();
  std::ifstream in(*path, std::ios::binary);
  if (!in) return os_failure("read", *path);
  // Reads the whole file into memory in one pass.
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only bad() is an error here; eof and fail are the normal end of the stream iterator.
  if (in.bad()) return os_failure("read", *path);
  if (As == Content::Text) return Json(data);
  return Json(std::vector<std::uint8_t>(data.begin(), data.end()));
}

// Writes all of `data`, retrying interrupted writes; closes the file.
Result<void> write_all(int fd, const std::string& data, const std::string& path) {
  // A partial write advances `done`, and the loop writes the rest. An interrupted call is retried
  // without counting any bytes.
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // errno is saved across the close so os_failure reports the write's error, not the close's.
      const int err = errno;
      ::close(fd);
      errno = err;
      return os_failure("write", path);
    }
    done += static_cast<std::size_t>(n);
  }
  // A failing close is also reported as a failed write, since the data may not have reached the
  // file.
  if (::close(fd) != 0) return os_failure("write", path);
  return {};
}

// The "data" of a write call as the bytes to write.
template <Content As>
Result<std::string> data_arg(const Json& args) {
  if (As == Content::Text) return text_arg(args, "data");
  const auto bytes = bytes_arg(args, "data");
  if (!bytes) return bytes.error();
  return std::string(bytes->begin(), bytes->end());
}

template <Content As>
Result<Json> write_whole(const Call& c) {
  const auto path = c.path();
  if (!path) return path.error();
  const auto data = data_arg<As>(c.args);
  if (!data) return data.error();
  const auto append = option(c.args, "append");
  if (!append) return append.error();
  const auto create = option(c.args, "create", true);
  if (!create) return create.error();
  // Without "append" the file is emptied first. "create" defaults to true, so a missing file is
  // made with mode 0666, less the umask.
  int flags = O_WRONLY | O_CLOEXEC | (*append ? O_APPEND : O_TRUNC);
  if (*create) flags |= O_CREAT;
  const int fd = ::open(path->c_str(), flags, 0666);
  if (fd < 0) return os_failure("write", *path);
  if (auto written = write_all(fd, *data, *path); !written) return written.error();
  return Json();
}

}  // namespace

Result<Json> truncate(const Call& c) {
  const auto path = c.path();
  if (!path) return path.error();
  const auto len = length_arg(c.args);
  if (!len) return len.error();
  if (::truncate(path->c_str(), static_cast<off_t>(*len)) != 0) return os_failure("truncate", *path);
  return Json();
}

// ---- folders and names

namespace {

using PlainStep = int (*)(const char*);
using TreeStep = void (*)(const stdfs::path&, std::error_code&);

// mkdir and remove: the "recursive" option picks the whole-tree form.
Result<Json> folder_step(const Call& c, const std::string& verb, PlainStep plain, TreeStep tree) {
  // The "recursive" option picks the filesystem tree step, whose error_code holds the message;
  // otherwise the plain call's errno is reported through os_failure.
  const auto path = c.path();
  if (!path) return path.error();
  const auto recursive = option(c.args, "recursive");
  if (!recursive) return recursive.error();
  if (*recursive) {
    std::error_code ec;
    tree(*path, ec);
    if (ec) return Error{"failed to " + verb + " `" + *path + "`: " + ec.message()};
  } else if (plain(path->c_str()) != 0) {
    return os_failure(verb, *path);
  }
  return Json();
}

}  // namespace

Result<Json> mkdir(const Call& c) {
  // The plain form creates one folder and fails when its parent is missing or the folder exists;
  // the tree form also creates missing parents and accepts an existing folder.
  return folder_step(
      c, "create the folder", [](const char* path) { return ::mkdir(path, 0777); },
      [](const stdfs::path& path, std::error_code& ec) { stdfs::create_directories(path, ec); });
}

Result<Json> remove(const Call& c) {
  // The plain form removes a file or an empty folder; the tree form removes a folder with
  // everything below it.
  return folder_step(
      c, "remove", [](const char* path) { return ::remove(path); },
      [](const stdfs::path& path, std::error_code& ec) { stdfs::remove_all(path, ec); });
}

Result<Json> rename(const Call& c) {
  // Both paths pass the scope check before anything is renamed, and the refusal names only the old
  // path.
  const auto from = c.path("oldPath");
  if (!from) return from.error();
  const auto to = c.path("newPath");
  if (!to) return to.error();
  if (::rename(from->c_str(), to->c_str()) != 0) return os_failure("rename", *from);
  return Json();
}

Result<Json> copy_file(const Call& c) {
  const auto from = c.path("fromPath");
  if (!from) return from.error();
  const auto to = c.path("toPath");
  if (!to) return to.error();
  std::error_code ec;
  // An existing destination is replaced rather than causing a refusal.
  stdfs::copy_file(*from, *to, stdfs::copy_options::overwrite_existing, ec);
  if (ec) return Error{"failed to copy `" + *from + "` to `" + *to + "`: " + ec.message()};
  return Json();
}

// ---- watching: refused after the scope check, as no watcher is built in

namespace {

const Error kNoWatching{"watching files is not available in this application"};

}  // namespace

Result<Json> watch(const Call& c) {
  const auto paths = field(c.args, "paths");
  if (!paths) return paths.error();
  if (!(*paths)->is_array()) return Error{"`paths` must be a list"};
  for (const auto& path : **paths) {
    // Each listed path is wrapped in a one-key call so that it passes the same scope check as any
    // "path" argument. The first refused path ends the call with that refusal.
    const auto admitted = Call{Json{{"path", path}}, c.record, c.host, c.resources}.path();
    if (!admitted) return admitted.error();
  }
  // Even when every path is admitted, the call is refused.
  return kNoWatching;
}

Result<Json> unwatch(const Call& c) {
  // Only the rid's form is checked; no resource is looked up.
  if (const auto rid = number_arg(c.args, "rid"); !rid) return rid.error();
  return kNoWatching;
}

// ---- the commands the templates above serve

Result<Json> stat(const Call& c) { return stat_path<true>(c); }
Result<Json> lstat(const Call& c) { return stat_path<false>(c); }
Result<Json> read_file(const Call& c) { return read_whole<Content::Bytes>(c); }
Result<Json> read_text_file(const Call& c) { return read_whole<Content::Text>(c); }
Result<Json> write_file(const Call& c) { return write_whole<Content::Bytes>(c); }
Result<Json> write_text_file(const Call& c) { return write_whole<Content::Text>(c); }

}  // namespace webframe::plugins::fs_commands
