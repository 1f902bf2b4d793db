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

Json exists(const Call& c) {
  const auto path = c.path();
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

template <bool FollowLinks>
Json stat_path(const Call& c) {
  const auto path = c.path();
  struct stat st {};
  const int rc = FollowLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) os_failure("get information of", path);
  return file_info(st);
}

// A file's size, or the sum of the regular files below a folder.
Json size(const Call& c) {
  const auto path = c.path();
  std::error_code ec;
  if (!stdfs::is_directory(path, ec)) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) os_failure("get the size of", path);
    return static_cast<std::uint64_t>(st.st_size);
  }
  std::uint64_t total = 0;
  for (auto it = stdfs::recursive_directory_iterator(path, ec); !ec && it != stdfs::end(it); it.increment(ec)) {
    if (it->is_regular_file(ec)) total += it->file_size(ec);
  }
  if (ec) refuse("failed to get the size of `" + path + "`: " + ec.message());
  return total;
}

Json read_dir(const Call& c) {
  const auto path = c.path();
  struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
  };
  std::unique_ptr<DIR, DirCloser> dir(opendir(path.c_str()));
  if (!dir) os_failure("read the folder", path);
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
Json read_file(const Call& c) {
  const auto path = c.path();
  std::ifstream in(path, std::ios::binary);
  if (!in) os_failure("read", path);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) os_failure("read", path);
  if (As == Content::Text) return data;
  return Json(std::vector<std::uint8_t>(data.begin(), data.end()));
}

// Writes all of `data`, retrying interrupted writes; closes the file.
void write_all(int fd, const std::string& data, const std::string& path) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      errno = err;
      os_failure("write", path);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) os_failure("write", path);
}

template <Content As>
Json write_file(const Call& c) {
  const auto path = c.path();
  std::string data;
  if (As == Content::Text) {
    data = text_arg(c.args, "data");
  } else {
    const auto bytes = bytes_arg(c.args, "data");
    data.assign(bytes.begin(), bytes.end());
  }
  int flags = O_WRONLY | O_CLOEXEC | (option(c.args, "append") ? O_APPEND : O_TRUNC);
  if (option(c.args, "create", true)) flags |= O_CREAT;
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) os_failure("write", path);
  write_all(fd, data, path);
  return nullptr;
}

Json truncate(const Call& c) {
  const auto path = c.path();
  const std::uint64_t len = c.args.contains("len") ? number_arg(c.args, "len") : 0;
  if (::truncate(path.c_str(), static_cast<off_t>(len)) != 0) os_failure("truncate", path);
  return nullptr;
}

// ---- folders and names

Json mkdir(const Call& c) {
  const auto path = c.path();
  std::error_code ec;
  if (option(c.args, "recursive")) {
    stdfs::create_directories(path, ec);
    if (ec) refuse("failed to create the folder `" + path + "`: " + ec.message());
  } else if (::mkdir(path.c_str(), 0777) != 0) {
    os_failure("create the folder", path);
  }
  return nullptr;
}

Json remove(const Call& c) {
  const auto path = c.path();
  std::error_code ec;
  if (option(c.args, "recursive")) {
    stdfs::remove_all(path, ec);
    if (ec) refuse("failed to remove `" + path + "`: " + ec.message());
  } else if (::remove(path.c_str()) != 0) {
    os_failure("remove", path);
  }
  return nullptr;
}

Json rename(const Call& c) {
  const auto from = c.path("oldPath");
  const auto to = c.path("newPath");
  if (::rename(from.c_str(), to.c_str()) != 0) os_failure("rename", from);
  return nullptr;
}

Json copy_file(const Call& c) {
  const auto from = c.path("fromPath");
  const auto to = c.path("toPath");
  std::error_code ec;
  stdfs::copy_file(from, to, stdfs::copy_options::overwrite_existing, ec);
  if (ec) refuse("failed to copy `" + from + "` to `" + to + "`: " + ec.message());
  return nullptr;
}

// ---- open files and line readers, by resource id

Json open_with(const Call& c, const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) os_failure("open", path);
  auto r = std::make_unique<Resource>();
  r->fd = fd;
  r->path = path;
  return c.resources.add(std::move(r));
}

Json create(const Call& c) {
  const auto path = c.path();
  return open_with(c, path, O_CLOEXEC | O_RDWR | O_CREAT | O_TRUNC);
}

// The open flags that the call's options ask for.
int open_flags(const Json& args) {
  int flags = O_CLOEXEC;
  const bool append = option(args, "append");
  const bool write = option(args, "write") || append;
  const bool read = option(args, "read", !write);
  flags |= read && write ? O_RDWR : (write ? O_WRONLY : O_RDONLY);
  if (append) flags |= O_APPEND;
  if (option(args, "truncate")) flags |= O_TRUNC;
  if (option(args, "create")) flags |= O_CREAT;
  if (option(args, "createNew")) flags |= O_CREAT | O_EXCL;
  return flags;
}

Json open(const Call& c) {
  const auto path = c.path();
  return open_with(c, path, open_flags(c.args));
}

Json read(const Call& c) {
  Resource& r = c.resource();
  const auto len = std::min<std::uint64_t>(number_arg(c.args, "len"), 64u << 20);
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(len));
  const ssize_t n = ::read(r.fd, buf.data(), buf.size());
  if (n < 0) os_failure("read", r.path);
  buf.resize(static_cast<std::size_t>(n));
  return Json(buf);
}

Json write(const Call& c) {
  Resource& r = c.resource();
  const auto data = bytes_arg(c.args, "data");
  const ssize_t n = ::write(r.fd, data.data(), data.size());
  if (n < 0) os_failure("write", r.path);
  return n;
}

Json seek(const Call& c) {
  Resource& r = c.resource();
  const Json& off = field(c.args, "offset");
  if (!off.is_number_integer()) refuse("`offset` must be an integer");
  const auto whence_n = number_arg(c.args, "whence");
  if (whence_n > 2) refuse("`whence` must be 0 (start), 1 (current) or 2 (end)");
  const int whence = whence_n == 0 ? SEEK_SET : (whence_n == 1 ? SEEK_CUR : SEEK_END);
  const off_t pos = ::lseek(r.fd, static_cast<off_t>(off.get<std::int64_t>()), whence);
  if (pos < 0) os_failure("seek in", r.path);
  return static_cast<std::uint64_t>(pos);
}

Json fstat(const Call& c) {
  Resource& r = c.resource();
  struct stat st {};
  if (::fstat(r.fd, &st) != 0) os_failure("get information of", r.path);
  return file_info(st);
}

Json ftruncate(const Call& c) {
  Resource& r = c.resource();
  if (::ftruncate(r.fd, static_cast<off_t>(c.args.contains("len") ? number_arg(c.args, "len") : 0)) != 0) {
    os_failure("truncate", r.path);
  }
  return nullptr;
}

Json close(const Call& c) {
  c.resource();
  c.resources.close(c.args);
  return nullptr;
}

Json read_text_file_lines(const Call& c) {
  const auto path = c.path();
  auto r = std::make_unique<Resource>();
  r->path = path;
  r->lines = std::make_unique<std::ifstream>(path, std::ios::binary);
  if (!*r->lines) os_failure("read", path);
  return c.resources.add(std::move(r));
}

Json read_text_file_lines_next(const Call& c) {
  Resource& r = c.resource();
  if (!r.lines) refuse("resource is not a line reader");
  std::string line;
  if (!std::getline(*r.lines, line)) {
    c.resources.close(c.args);
    return nullptr;  // the end: the reader is closed
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// ---- watching: refused after the scope check, as no watcher is built in

Json watch(const Call& c) {
  const Json& paths = field(c.args, "paths");
  if (!paths.is_array()) refuse("`paths` must be a list");
  for (std::size_t i = 0; i < paths.size(); ++i) {
    Call{Json{{"path", paths[i]}}, c.record, c.host, c.resources}.path();
  }
  refuse("watching files is not available in this application");
}

Json unwatch(const Call& c) {
  number_arg(c.args, "rid");
  refuse("watching files is not available in this application");
}

using Command = Json (*)(const Call&);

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
  try {
    if (!args || !args->is_object()) refuse("the arguments must be an object");
    const Command command = command_named(name);
    if (command == nullptr) return false;
    record.answer.resolve(command(Call{*args, record, host, resources}));
  } catch (const Refusal& r) {
    record.answer.reject("fs." + std::string(name) + ": " + r.what());
  }
  return true;
}

}  // namespace

std::optional<std::string> normalize_absolute(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    const auto end = path.find('/', i);
    const auto part = path.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
    i = end == std::string_view::npos ? path.size() : end;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (auto p : parts) {
    out += '/';
    out += p;
  }
  return out.empty() ? "/" : out;
}

Plugin fs() {
  auto resources = std::make_shared<Resources>();
  return Plugin{"fs", "", [resources](std::string_view command, CallRecord record, PluginHost& host) {
                  return handle(*resources, command, record, host);
                }};
}

}  // namespace webframe::plugins
