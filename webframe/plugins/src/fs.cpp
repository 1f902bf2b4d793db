#include "webframe/plugins/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string_view>
#include <vector>

#include "fs_call.hpp"

namespace webframe::plugins {

namespace {

namespace stdfs = std::filesystem;

using namespace fs_call;

Json file_info(const struct stat& st) {
  auto ms = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000; };
  return Json{{"isFile", S_ISREG(st.st_mode)},
              {"isDirectory", S_ISDIR(st.st_mode)},
              {"isSymlink", S_ISLNK(st.st_mode)},
              {"size", static_cast<std::uint64_t>(st.st_size)},
              {"mtime", ms(st.st_mtim)},
              {"atime", ms(st.st_atim)},
              {"ctime", ms(st.st_ctim)},
              {"readonly", (st.st_mode & 0222) == 0},
              {"mode", st.st_mode},
              {"uid", st.st_uid},
              {"gid", st.st_gid},
              {"nlink", st.st_nlink},
              {"ino", st.st_ino},
              {"dev", st.st_dev}};
}

// ---- information about paths

Result<Json> exists(const Call& c) {
  const auto path = c.path();
  if (!path) return path.error();
  struct stat st {};
  return Json(::lstat(path->c_str(), &st) == 0);
}

template <bool FollowLinks>
Result<Json> stat_path(const Call& c) {
  const auto path = c.path();
  if (!path) return path.error();
  struct stat st {};
  const int rc = FollowLinks ? ::stat(path->c_str(), &st) : ::lstat(path->c_str(), &st);
  if (rc != 0) return os_failure("get information of", *path);
  return file_info(st);
}

// A file's size, or the sum of the regular files below a folder.
Result<Json> size(const Call& c) {
  const auto path = c.path();
  if (!path) return path.error();
  std::error_code ec;
  if (!stdfs::is_directory(*path, ec)) {
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0) return os_failure("get the size of", *path);
    return Json(static_cast<std::uint64_t>(st.st_size));
  }
  std::uint64_t total = 0;
  for (auto it = stdfs::recursive_directory_iterator(*path, ec); !ec && it != stdfs::end(it); it.increment(ec)) {
    if (it->is_regular_file(ec)) total += it->file_size(ec);
  }
  if (ec) return Error{"failed to get the size of `" + *path + "`: " + ec.message()};
  return Json(total);
}

Result<Json> read_dir(const Call& c) {
  const auto path = c.path();
  if (!path) return path.error();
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
    const bool known = ::fstatat(dirfd(dir.get()), e->d_name, &est, AT_SYMLINK_NOFOLLOW) == 0;
    entries.push_back({{"name", name},
                       {"isDirectory", known && S_ISDIR(est.st_mode)},
                       {"isFile", known && S_ISREG(est.st_mode)},
                       {"isSymlink", known && S_ISLNK(est.st_mode)}});
  }
  return entries;
}

// ---- whole files by path

enum class Content { Bytes, Text };

template <Content As>
Result<Json> read_file(const Call& c) {
  const auto path = c.path();
  if (!path) return path.error();
  std::ifstream in(*path, std::ios::binary);
  if (!in) return os_failure("read", *path);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return os_failure("read", *path);
  if (As == Content::Text) return Json(data);
  return Json(std::vector<std::uint8_t>(data.begin(), data.end()));
}

// Writes all of `data`, retrying interrupted writes; closes the file.
Result<void> write_all(int fd, const std::string& data, const std::string& path) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      errno = err;
      return os_failure("write", path);
    }
    done += static_cast<std::size_t>(n);
  }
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
Result<Json> write_file(const Call& c) {
  const auto path = c.path();
  if (!path) return path.error();
  const auto data = data_arg<As>(c.args);
  if (!data) return data.error();
  const auto append = option(c.args, "append");
  if (!append) return append.error();
  const auto create = option(c.args, "create", true);
  if (!create) return create.error();
  int flags = O_WRONLY | O_CLOEXEC | (*append ? O_APPEND : O_TRUNC);
  if (*create) flags |= O_CREAT;
  const int fd = ::open(path->c_str(), flags, 0666);
  if (fd < 0) return os_failure("write", *path);
  if (auto written = write_all(fd, *data, *path); !written) return written.error();
  return Json();
}

// The call's "len", 0 when absent.
Result<std::uint64_t> length_arg(const Json& args) {
  if (!args.contains("len")) return std::uint64_t{0};
  return number_arg(args, "len");
}

Result<Json> truncate(const Call& c) {
  const auto path = c.path();
  if (!path) return path.error();
  const auto len = length_arg(c.args);
  if (!len) return len.error();
  if (::truncate(path->c_str(), static_cast<off_t>(*len)) != 0) return os_failure("truncate", *path);
  return Json();
}

// ---- folders and names

using PlainStep = int (*)(const char*);
using TreeStep = void (*)(const stdfs::path&, std::error_code&);

// mkdir and remove: the "recursive" option picks the whole-tree form.
Result<Json> folder_step(const Call& c, const std::string& verb, PlainStep plain, TreeStep tree) {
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

Result<Json> mkdir(const Call& c) {
  return folder_step(
      c, "create the folder", [](const char* path) { return ::mkdir(path, 0777); },
      [](const stdfs::path& path, std::error_code& ec) { stdfs::create_directories(path, ec); });
}

Result<Json> remove(const Call& c) {
  return folder_step(
      c, "remove", [](const char* path) { return ::remove(path); },
      [](const stdfs::path& path, std::error_code& ec) { stdfs::remove_all(path, ec); });
}

Result<Json> rename(const Call& c) {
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
  stdfs::copy_file(*from, *to, stdfs::copy_options::overwrite_existing, ec);
  if (ec) return Error{"failed to copy `" + *from + "` to `" + *to + "`: " + ec.message()};
  return Json();
}

// ---- open files and line readers, by resource id

Result<Json> open_with(const Call& c, const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return os_failure("open", path);
  auto r = std::make_unique<Resource>();
  r->fd = fd;
  r->path = path;
  return Json(c.resources.add(std::move(r)));
}

Result<Json> create(const Call& c) {
  const auto path = c.path();
  if (!path) return path.error();
  return open_with(c, *path, O_CLOEXEC | O_RDWR | O_CREAT | O_TRUNC);
}

// The open flags that the call's options ask for.
Result<int> open_flags(const Json& args) {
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
  const std::pair<const char*, int> more_flags[] = {{"truncate", O_TRUNC}, {"create", O_CREAT},
                                                    {"createNew", O_CREAT | O_EXCL}};
  for (const auto& [key, more] : more_flags) {
    const auto on = option(args, key);
    if (!on) return on.error();
    if (*on) flags |= more;
  }
  return flags;
}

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
  const ssize_t n = ::write((*r)->fd, data->data(), data->size());
  if (n < 0) return os_failure("write", (*r)->path);
  return Json(n);
}

Result<Json> seek(const Call& c) {
  const auto r = c.resource();
  if (!r) return r.error();
  const auto off = field(c.args, "offset");
  if (!off) return off.error();
  if (!(*off)->is_number_integer()) return Error{"`offset` must be an integer"};
  const auto whence_n = number_arg(c.args, "whence");
  if (!whence_n) return whence_n.error();
  if (*whence_n > 2) return Error{"`whence` must be 0 (start), 1 (current) or 2 (end)"};
  const int whence = *whence_n == 0 ? SEEK_SET : (*whence_n == 1 ? SEEK_CUR : SEEK_END);
  const off_t pos = ::lseek((*r)->fd, static_cast<off_t>((*off)->get<std::int64_t>()), whence);
  if (pos < 0) return os_failure("seek in", (*r)->path);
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
  if (const auto r = c.resource(); !r) return r.error();
  if (auto closed = c.resources.close(c.args); !closed) return closed.error();
  return Json();
}

Result<Json> read_text_file_lines(const Call& c) {
  const auto path = c.path();
  if (!path) return path.error();
  auto r = std::make_unique<Resource>();
  r->path = *path;
  r->lines = std::make_unique<std::ifstream>(*path, std::ios::binary);
  if (!*r->lines) return os_failure("read", *path);
  return Json(c.resources.add(std::move(r)));
}

Result<Json> read_text_file_lines_next(const Call& c) {
  const auto r = c.resource();
  if (!r) return r.error();
  if (!(*r)->lines) return Error{"resource is not a line reader"};
  std::string line;
  if (!std::getline(*(*r)->lines, line)) {
    if (auto closed = c.resources.close(c.args); !closed) return closed.error();
    return Json();  // the end: the reader is closed
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return Json(line);
}

// ---- watching: refused after the scope check, as no watcher is built in

const Error kNoWatching{"watching files is not available in this application"};

Result<Json> watch(const Call& c) {
  const auto paths = field(c.args, "paths");
  if (!paths) return paths.error();
  if (!(*paths)->is_array()) return Error{"`paths` must be a list"};
  for (const auto& path : **paths) {
    const auto admitted = Call{Json{{"path", path}}, c.record, c.host, c.resources}.path();
    if (!admitted) return admitted.error();
  }
  return kNoWatching;
}

Result<Json> unwatch(const Call& c) {
  if (const auto rid = number_arg(c.args, "rid"); !rid) return rid.error();
  return kNoWatching;
}

using Command = Result<Json> (*)(const Call&);

// Every command the plug-in carries out, in byte order.
constexpr std::pair<std::string_view, Command> kCommands[] = {
    {"close", close},
    {"copy_file", copy_file},
    {"create", create},
    {"exists", exists},
    {"fstat", fstat},
    {"ftruncate", ftruncate},
    {"lstat", stat_path<false>},
    {"mkdir", mkdir},
    {"open", open},
    {"read", read},
    {"read_dir", read_dir},
    {"read_file", read_file<Content::Bytes>},
    {"read_text_file", read_file<Content::Text>},
    {"read_text_file_lines", read_text_file_lines},
    {"read_text_file_lines_next", read_text_file_lines_next},
    {"remove", remove},
    {"rename", rename},
    {"seek", seek},
    {"size", size},
    {"stat", stat_path<true>},
    {"truncate", truncate},
    {"unwatch", unwatch},
    {"watch", watch},
    {"write", write},
    {"write_file", write_file<Content::Bytes>},
    {"write_text_file", write_file<Content::Text>},
};

Command command_named(std::string_view name) {
  for (const auto& [key, command] : kCommands) {
    if (key == name) return command;
  }
  return nullptr;
}

// Answers the call and takes it, or leaves an unknown command to the framework.
bool handle(Resources& resources, std::string_view name, CallRecord& record, PluginHost& host) {
  const Json* args = std::get_if<Json>(&record.message.payload);
  const Command command = command_named(name);
  Result<Json> answer = Error{"the arguments must be an object"};
  if (args && args->is_object()) {
    if (command == nullptr) return false;
    answer = command(Call{*args, record, host, resources});
  }
  if (!answer) {
    record.answer.reject("fs." + std::string(name) + ": " + answer.error().text);
  } else {
    record.answer.resolve(std::move(answer).value());
  }
  return true;
}

}  // namespace

Plugin fs() {
  auto resources = std::make_shared<Resources>();
  return Plugin{"fs", "", [resources](std::string_view command, CallRecord record, PluginHost& host) {
                  return handle(*resources, command, record, host);
                }};
}

}  // namespace webframe::plugins
