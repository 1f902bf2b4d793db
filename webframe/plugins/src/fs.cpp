#include "webframe/plugins/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "webframe/app_handle.hpp"

namespace webframe::plugins {

namespace {

namespace stdfs = std::filesystem;

// The page's fault: answered as a rejection with this text.
struct Refusal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void refuse(const std::string& text) { throw Refusal(text); }
[[noreturn]] void os_failure(const std::string& what, const std::string& path) {
  refuse("failed to " + what + " `" + path + "`: " + os_error_text(errno));
}

const Json& field(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end()) refuse(std::string("missing required key `") + key + "`");
  return *it;
}

std::string text_arg(const Json& args, const char* key) {
  const Json& v = field(args, key);
  if (!v.is_string()) refuse(std::string("`") + key + "` must be a string");
  return v.get<std::string>();
}

std::uint64_t number_arg(const Json& args, const char* key) {
  const Json& v = field(args, key);
  if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
    refuse(std::string("`") + key + "` must be a non-negative integer");
  }
  return v.get<std::uint64_t>();
}

bool option(const Json& args, const char* key, bool fallback = false) {
  auto o = args.find("options");
  if (o == args.end() || !o->is_object()) return fallback;
  auto it = o->find(key);
  if (it == o->end() || it->is_null()) return fallback;
  if (!it->is_boolean()) refuse(std::string("option `") + key + "` must be a boolean");
  return it->get<bool>();
}

std::vector<std::uint8_t> bytes_arg(const Json& args, const char* key) {
  const Json& v = field(args, key);
  if (!v.is_array()) refuse(std::string("`") + key + "` must be a list of bytes");
  std::vector<std::uint8_t> out;
  out.reserve(v.size());
  for (const auto& b : v) {
    if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255) {
      refuse(std::string("`") + key + "` must be a list of bytes");
    }
    out.push_back(static_cast<std::uint8_t>(b.get<int>()));
  }
  return out;
}

class FsPlugin {
 public:
  bool handle(std::string_view command, CallRecord& record, PluginHost& host);

 private:
  struct Resource {
    int fd = -1;
    std::string path;
    std::unique_ptr<std::ifstream> lines;  // for read_text_file_lines
    ~Resource() {
      if (fd >= 0) ::close(fd);
    }
  };

  // The path, normalised, once the scope admits it (and the file it leads to).
  std::string scoped(const Json& args, const char* key, const CallRecord& record, PluginHost& host) const;
  Resource& resource(const Json& args);
  std::uint32_t add(std::unique_ptr<Resource> r) {
    const auto id = next_id_++;
    resources_[id] = std::move(r);
    return id;
  }
  Json run(std::string_view command, const Json& args, const CallRecord& record, PluginHost& host);

  std::map<std::uint32_t, std::unique_ptr<Resource>> resources_;
  std::uint32_t next_id_ = 1;
};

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

std::string FsPlugin::scoped(const Json& args, const char* key, const CallRecord& record, PluginHost& host) const {
  const std::string given = text_arg(args, key);
  auto path = normalize_absolute(given);
  if (!path) refuse("forbidden path: `" + given + "` is not an absolute path");
  auto admitted = [&](const std::string& p) {
    return host.scope_allows && host.scope_allows("fs", p, record.permissions);
  };
  if (!admitted(*path)) refuse("forbidden path: " + *path + " is outside the fs plug-in's scope");
  // A link inside the scope must not lead outside it.
  std::unique_ptr<char, decltype(&std::free)> real(realpath(path->c_str(), nullptr), &std::free);
  if (real && !admitted(real.get())) {
    refuse("forbidden path: " + *path + " leads to " + real.get() + ", outside the fs plug-in's scope");
  }
  return *path;
}

FsPlugin::Resource& FsPlugin::resource(const Json& args) {
  const auto id = number_arg(args, "rid");
  auto it = resources_.find(static_cast<std::uint32_t>(id));
  if (id > UINT32_MAX || it == resources_.end()) refuse("resource id " + std::to_string(id) + " is not open");
  return *it->second;
}

Json FsPlugin::run(std::string_view command, const Json& args, const CallRecord& record, PluginHost& host) {
  struct stat st {};
  if (command == "exists") {
    const auto path = scoped(args, "path", record, host);
    return ::lstat(path.c_str(), &st) == 0;
  }
  if (command == "stat" || command == "lstat") {
    const auto path = scoped(args, "path", record, host);
    const int rc = command == "stat" ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) os_failure("get information of", path);
    return file_info(st);
  }
  if (command == "size") {
    const auto path = scoped(args, "path", record, host);
    std::error_code ec;
    if (!stdfs::is_directory(path, ec)) {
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
  if (command == "read_file" || command == "read_text_file") {
    const auto path = scoped(args, "path", record, host);
    std::ifstream in(path, std::ios::binary);
    if (!in) os_failure("read", path);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) os_failure("read", path);
    if (command == "read_text_file") return data;
    return Json(std::vector<std::uint8_t>(data.begin(), data.end()));
  }
  if (command == "read_text_file_lines") {
    const auto path = scoped(args, "path", record, host);
    auto r = std::make_unique<Resource>();
    r->path = path;
    r->lines = std::make_unique<std::ifstream>(path, std::ios::binary);
    if (!*r->lines) os_failure("read", path);
    return add(std::move(r));
  }
  if (command == "read_text_file_lines_next") {
    Resource& r = resource(args);
    if (!r.lines) refuse("resource is not a line reader");
    std::string line;
    if (!std::getline(*r.lines, line)) {
      resources_.erase(static_cast<std::uint32_t>(number_arg(args, "rid")));
      return nullptr;  // the end: the reader is closed
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }
  if (command == "read_dir") {
    const auto path = scoped(args, "path", record, host);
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
  if (command == "mkdir") {
    const auto path = scoped(args, "path", record, host);
    std::error_code ec;
    if (option(args, "recursive")) {
      stdfs::create_directories(path, ec);
      if (ec) refuse("failed to create the folder `" + path + "`: " + ec.message());
    } else if (::mkdir(path.c_str(), 0777) != 0) {
      os_failure("create the folder", path);
    }
    return nullptr;
  }
  if (command == "create" || command == "open") {
    const auto path = scoped(args, "path", record, host);
    int flags = O_CLOEXEC;
    if (command == "create") {
      flags |= O_RDWR | O_CREAT | O_TRUNC;
    } else {
      const bool append = option(args, "append");
      const bool write = option(args, "write") || append;
      const bool read = option(args, "read", !write);
      flags |= read && write ? O_RDWR : (write ? O_WRONLY : O_RDONLY);
      if (append) flags |= O_APPEND;
      if (option(args, "truncate")) flags |= O_TRUNC;
      if (option(args, "create")) flags |= O_CREAT;
      if (option(args, "createNew")) flags |= O_CREAT | O_EXCL;
    }
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) os_failure("open", path);
    auto r = std::make_unique<Resource>();
    r->fd = fd;
    r->path = path;
    return add(std::move(r));
  }
  if (command == "read") {
    Resource& r = resource(args);
    const auto len = std::min<std::uint64_t>(number_arg(args, "len"), 64u << 20);
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(len));
    const ssize_t n = ::read(r.fd, buf.data(), buf.size());
    if (n < 0) os_failure("read", r.path);
    buf.resize(static_cast<std::size_t>(n));
    return Json(buf);
  }
  if (command == "write") {
    Resource& r = resource(args);
    const auto data = bytes_arg(args, "data");
    const ssize_t n = ::write(r.fd, data.data(), data.size());
    if (n < 0) os_failure("write", r.path);
    return n;
  }
  if (command == "seek") {
    Resource& r = resource(args);
    const Json& off = field(args, "offset");
    if (!off.is_number_integer()) refuse("`offset` must be an integer");
    const auto whence_n = number_arg(args, "whence");
    if (whence_n > 2) refuse("`whence` must be 0 (start), 1 (current) or 2 (end)");
    const int whence = whence_n == 0 ? SEEK_SET : (whence_n == 1 ? SEEK_CUR : SEEK_END);
    const off_t pos = ::lseek(r.fd, static_cast<off_t>(off.get<std::int64_t>()), whence);
    if (pos < 0) os_failure("seek in", r.path);
    return static_cast<std::uint64_t>(pos);
  }
  if (command == "fstat") {
    Resource& r = resource(args);
    if (::fstat(r.fd, &st) != 0) os_failure("get information of", r.path);
    return file_info(st);
  }
  if (command == "ftruncate") {
    Resource& r = resource(args);
    if (::ftruncate(r.fd, static_cast<off_t>(args.contains("len") ? number_arg(args, "len") : 0)) != 0) {
      os_failure("truncate", r.path);
    }
    return nullptr;
  }
  if (command == "close") {
    resource(args);
    resources_.erase(static_cast<std::uint32_t>(number_arg(args, "rid")));
    return nullptr;
  }
  if (command == "write_file" || command == "write_text_file") {
    const auto path = scoped(args, "path", record, host);
    std::string data;
    if (command == "write_text_file") {
      data = text_arg(args, "data");
    } else {
      const auto bytes = bytes_arg(args, "data");
      data.assign(bytes.begin(), bytes.end());
    }
    int flags = O_WRONLY | O_CLOEXEC | (option(args, "append") ? O_APPEND : O_TRUNC);
    if (option(args, "create", true)) flags |= O_CREAT;
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0) os_failure("write", path);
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
    return nullptr;
  }
  if (command == "remove") {
    const auto path = scoped(args, "path", record, host);
    std::error_code ec;
    if (option(args, "recursive")) {
      stdfs::remove_all(path, ec);
      if (ec) refuse("failed to remove `" + path + "`: " + ec.message());
    } else if (::remove(path.c_str()) != 0) {
      os_failure("remove", path);
    }
    return nullptr;
  }
  if (command == "rename" || command == "copy_file") {
    const char* from_key = command == "rename" ? "oldPath" : "fromPath";
    const char* to_key = command == "rename" ? "newPath" : "toPath";
    const auto from = scoped(args, from_key, record, host);
    const auto to = scoped(args, to_key, record, host);
    if (command == "rename") {
      if (::rename(from.c_str(), to.c_str()) != 0) os_failure("rename", from);
      return nullptr;
    }
    std::error_code ec;
    stdfs::copy_file(from, to, stdfs::copy_options::overwrite_existing, ec);
    if (ec) refuse("failed to copy `" + from + "` to `" + to + "`: " + ec.message());
    return nullptr;
  }
  if (command == "truncate") {
    const auto path = scoped(args, "path", record, host);
    const std::uint64_t len = args.contains("len") ? number_arg(args, "len") : 0;
    if (::truncate(path.c_str(), static_cast<off_t>(len)) != 0) os_failure("truncate", path);
    return nullptr;
  }
  if (command == "watch") {
    const Json& paths = field(args, "paths");
    if (!paths.is_array()) refuse("`paths` must be a list");
    for (std::size_t i = 0; i < paths.size(); ++i) scoped(Json{{"path", paths[i]}}, "path", record, host);
    refuse("watching files is not available in this application");
  }
  if (command == "unwatch") {
    number_arg(args, "rid");
    refuse("watching files is not available in this application");
  }
  throw std::out_of_range("unknown");
}

bool FsPlugin::handle(std::string_view command, CallRecord& record, PluginHost& host) {
  const Json* args = std::get_if<Json>(&record.message.payload);
  try {
    if (!args || !args->is_object()) refuse("the arguments must be an object");
    record.answer.resolve(run(command, *args, record, host));
  } catch (const Refusal& r) {
    record.answer.reject("fs." + std::string(command) + ": " + r.what());
  } catch (const std::out_of_range&) {
    return false;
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
  auto state = std::make_shared<FsPlugin>();
  return Plugin{"fs", "", [state](std::string_view command, CallRecord record, PluginHost& host) {
                  return state->handle(command, record, host);
                }};
}

}  // namespace webframe::plugins
