#include "partial_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <utility>
#include <vector>

#include "child_process.hpp"
#include "paths.hpp"
#include "webframe/resource_dir.hpp"

namespace pelmo::conversion {

namespace {

// Closes a directory stream at the end of the scope.
struct DirCloser {
  DIR* dir;
  ~DirCloser() {
    if (dir) ::closedir(dir);
  }
};

}  // namespace

webframe::Result<PartialFolder> PartialFolder::make(const std::string& parent) {
  std::string name = output_path(parent, kPartialPrefix, "XXXXXX", kNativePathStyle);
  if (!::mkdtemp(name.data())) return webframe::Error{webframe::os_error_text(errno)};
  return PartialFolder(std::move(name));
}

PartialFolder::PartialFolder(PartialFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})), made_(std::exchange(other.made_, {})), moved_out_(other.moved_out_) {}

PartialFolder::~PartialFolder() {
  if (path_.empty()) return;
  // Not following links: a link FFmpeg was made to write is removed, never
  // what it points at.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  if (!moved_out_ && !made_.empty()) ::rmdir(made_.c_str());
}

std::string PartialFolder::file(std::string_view name) const { return path_ + "/" + std::string(name); }

std::string PartialFolder::as_placed(std::string text) const {
  const std::string own = path_.substr(path_.rfind('/'));  // "/" and the folder's name
  for (auto at = text.find(own); at != std::string::npos; at = text.find(own, at)) text.erase(at, own.size());
  return text;
}

int PartialFolder::move_new(std::string_view name, const std::string& to) {
  const std::string from = file(name);
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    moved_out_ = true;
    return 0;
  }
  if (errno != EINVAL) return errno;
  // A file system without the no-replace rename: a hard link is just as
  // unable to replace what exists.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  moved_out_ = true;
  ::unlink(from.c_str());
  return 0;
}

int PartialFolder::move_all(const std::string& folder, std::string_view last, std::string& failed) {
  const DirCloser source{::opendir(path_.c_str())};
  if (!source.dir) return errno;
  const UniqueFd target(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (target.get() < 0) return errno;
  std::vector<std::string> names;
  bool has_last = false;
  errno = 0;
  while (const dirent* entry = ::readdir(source.dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!last.empty() && name == last) {
      has_last = true;
    } else {
      names.emplace_back(name);
    }
  }
  if (errno != 0) return errno;
  if (has_last) names.emplace_back(last);
  for (const auto& name : names) {
    if (::renameat(::dirfd(source.dir), name.c_str(), target.get(), name.c_str()) != 0) {
      failed = name;
      return errno;
    }
    moved_out_ = true;
  }
  return 0;
}

}  // namespace pelmo::conversion
