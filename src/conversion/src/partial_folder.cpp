#include "partial_folder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <utility>
#include <vector>

#include "disk_room.hpp"
#include "folder_fd.hpp"
#include "no_replace_move.hpp"
#include "partial_owner.hpp"
#include "paths.hpp"
#include "webframe/resource_dir.hpp"

namespace pelmo::conversion {

namespace {

constexpr std::string_view kNameChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kRandomPart = 6;

bool is_partial_name(std::string_view name) {
  return name.size() == kPartialPrefix.size() + kRandomPart && name.starts_with(kPartialPrefix) &&
         std::all_of(name.begin() + kPartialPrefix.size(), name.end(),
                     [](char c) { return kNameChars.find(c) != std::string_view::npos; });
}

bool owned_by_this_user(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid();
}

std::string random_name() {
  thread_local std::mt19937_64 bits{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kNameChars.size() - 1);
  std::string name(kPartialPrefix);
  for (std::size_t i = 0; i < kRandomPart; ++i) name += kNameChars[pick(bits)];
  return name;
}

// The last name in a folder path, for removing that folder from its parent;
// empty where there is none that could be removed.
std::string last_name(std::string path) {
  while (!path.empty() && path.back() == '/') path.pop_back();
  std::string name = path.substr(path.rfind('/') + 1);
  return name == "." || name == ".." ? std::string() : name;
}

}  // namespace

namespace {

// Tries of names that mkdir says exist where nothing has that name: sshfs
// answers so for a folder it may not make, for a full disk or a read-only one.
constexpr int kPhantomAttempts = 3;

// Why a folder cannot be made in `parent` when mkdir gives no true reason:
// what making a file there answers, a full disk included. EEXIST when a
// file can be made and written there.
int reason_for_refused_folder(const std::string& parent) {
  bool made = false;
  const int err = probe_write(parent.empty() ? "/" : parent, made);
  if (err == 0) return EEXIST;
  return means_no_room(err, parent.empty() ? "/" : parent, kFfmpegWrite) ? ENOSPC : err;
}

}  // namespace

webframe::Result<PartialFolder> PartialFolder::make(const std::string& parent) {
  UniqueFd above(::open(parent.empty() ? "/" : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (above.get() < 0) return webframe::Error{webframe::os_error_text(errno)};
  // As mkdtemp(3) tries names, but made and opened relative to the folder.
  constexpr int kAttempts = 100;
  int err = EEXIST;
  int phantoms = 0;
  for (int attempt = 0; attempt < kAttempts && err == EEXIST; ++attempt) {
    std::string name = random_name();
    if (::mkdirat(above.get(), name.c_str(), 0700) != 0) {
      err = errno;
      // A full FAT disk through FUSE answers EPERM yet makes the folder.
      if (err != EEXIST) ::unlinkat(above.get(), name.c_str(), AT_REMOVEDIR);
      struct stat st;
      if (err == EEXIST && ::fstatat(above.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT &&
          ++phantoms == kPhantomAttempts) {
        err = reason_for_refused_folder(parent);
        break;
      }
      continue;
    }
    UniqueFd own(::openat(above.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (own.get() < 0) {
      err = errno;
      ::unlinkat(above.get(), name.c_str(), AT_REMOVEDIR);
      break;
    }
    // Until the owner is written a sweep leaves the folder alone; a lock
    // that a sweep holds while it looks is waited for. On a full disk the
    // record may not be written: the conversion goes on and fails for the
    // disk, and should this process die the folder is only litter.
    while (::flock(own.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    write_owner(own.get());
    std::string path = output_path(parent, name, "", kNativePathStyle);
    return PartialFolder(std::move(path), std::move(name), last_name(parent), std::move(above), std::move(own));
  }
  // A folder needs a little room; fusefat says EPERM where it has none.
  if (means_no_room(err, parent.empty() ? "/" : parent, 1)) {
    return webframe::Error{std::string(kDiskFull) + webframe::os_error_text(ENOSPC)};
  }
  return webframe::Error{webframe::os_error_text(err)};
}

PartialFolder::~PartialFolder() {
  if (own_.get() < 0) return;
  // Removed while still locked, then the lock goes with the descriptor. Not
  // following links: a link FFmpeg was made to write is removed, never what
  // it points at. The record last, as a sweep removes it.
  remove_folder(parent_.get(), name_, own_.get(), kOwnerRecord);
  if (remove_parent_ && !moved_out_ && !parent_name_.empty()) {
    // Wherever the folder above is now, if it still has its name there.
    const UniqueFd grandparent(::openat(parent_.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (grandparent.get() >= 0 && names_file(grandparent.get(), parent_name_, parent_.get())) {
      ::unlinkat(grandparent.get(), parent_name_.c_str(), AT_REMOVEDIR);
    }
  }
}

std::string PartialFolder::file(std::string_view name) const { return path_ + "/" + std::string(name); }

std::string PartialFolder::as_placed(std::string text) const {
  const std::string own = "/" + name_;
  for (auto at = text.find(own); at != std::string::npos; at = text.find(own, at)) text.erase(at, own.size());
  return text;
}

int PartialFolder::move_new(std::string_view name, const NoReplaceSteps& steps) {
  const int err = move_no_replace(own_.get(), parent_.get(), std::string(name), steps);
  if (err == 0) moved_out_ = true;
  return err;
}

int PartialFolder::move_all(std::string_view last, std::string& failed, const ReplaceSteps& steps) {
  std::vector<std::string> names;
  if (const int err = entry_names(own_.get(), names)) return err;
  std::erase(names, std::string(kOwnerRecord));
  // In name order, whatever order the file system lists them in.
  std::ranges::sort(names);
  if (const auto at = std::ranges::find(names, last); !last.empty() && at != names.end()) {
    std::rotate(at, at + 1, names.end());
  }
  const int err = move_all_replacing(own_.get(), parent_.get(), names, failed, steps);
  if (err == 0 && !names.empty()) moved_out_ = true;
  return err;
}

void sweep_partial_folders(int folder, FolderLock lock, UnlinkStep unlink) {
  std::vector<std::string> names;
  entry_names(folder, names);
  for (const auto& name : names) {
    if (!is_partial_name(name)) continue;
    const UniqueFd dir(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) continue;  // not a folder (a link named like one included), or gone
    // Only the folders of this user's own runs are judged (another user's
    // record and notes tell nothing this user may act on), and none that
    // another file system is mounted on.
    if (!owned_by_this_user(dir.get()) || !on_same_mount(folder, dir.get())) continue;
    // A lock held is a live owner. One granted tells nothing more where
    // locks are not shared between mounts or machines: the owner decides.
    if (lock(dir.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) continue;
    if (!folder_owner_is_dead(dir.get())) continue;
    finish_claimed_move(dir.get(), folder);
    // The record last: a sweep cut short leaves it, and the next one finishes.
    remove_folder(folder, name, dir.get(), kOwnerRecord, unlink);
  }
}

void sweep_partial_folders(const std::string& parent) {
  const UniqueFd folder(::open(parent.empty() ? "/" : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) sweep_partial_folders(folder.get(), ::flock);
}

}  // namespace pelmo::conversion
