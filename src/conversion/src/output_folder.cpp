#include "output_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "disk_room.hpp"
#include "quoted.hpp"
#include "webframe/resource_dir.hpp"

namespace pelmo::conversion {

namespace {

bool is_dir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder above path, or "" when there is none.
std::string parent_of(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return path.substr(0, slash == 0 ? 1 : slash);
}

// Makes the one folder path; 0 or the errno. A file system may refuse a
// folder and make it all the same (fusefat without a free cluster): what the
// failed call made goes again, if it is empty, so nothing stays of a failure.
int make_dir(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return 0;
  const int err = errno;
  if (err != EEXIST && is_dir(path)) ::rmdir(path.c_str());
  return err;
}

// Tries of a name that mkdir says exists where nothing is: sshfs answers so
// for a folder it may not make (a full disk, a read-only one).
constexpr int kPhantomAttempts = 3;

// Makes the one folder path in `parent`; 0 or the errno. A mkdir that keeps
// saying the folder exists though nothing is there is asked no more: what
// making a file there answers is the reason.
int make_dir_in(const std::string& path, const std::string& parent) {
  int err = 0;
  for (int attempt = 0; attempt < kPhantomAttempts; ++attempt) {
    err = make_dir(path);
    struct stat st;
    if (err != EEXIST || ::lstat(path.c_str(), &st) == 0 || errno != ENOENT) return err;
  }
  const std::string where = parent.empty() ? "/" : parent;
  bool made = false;
  const int probed = probe_write(where, made);
  if (probed == 0) return err;
  return means_no_room(probed, where, kFfmpegWrite) ? ENOSPC : probed;
}

// Returns 0 or the errno of the step that failed; `made` tells whether path
// itself was made, `failed_in` the folder in which a mkdir failed.
int create_dir_all(const std::string& path, bool& made, std::string& failed_in) {
  made = false;
  // A folder there already is left alone, whatever mkdir would say of it.
  if (path.empty() || is_dir(path)) return 0;
  const std::string parent = parent_of(path);
  failed_in = parent.empty() ? "/" : parent;
  int err = make_dir_in(path, parent);
  if (err == ENOENT) {
    if (parent.empty() || parent == path) return err;
    bool parent_made = false;
    if (int parent_err = create_dir_all(parent, parent_made, failed_in)) return parent_err;
    failed_in = parent;
    err = make_dir_in(path, parent);
  }
  made = err == 0;
  // Made meanwhile by someone else: there all the same.
  if (err == EEXIST && is_dir(path)) return 0;
  return err;
}

}  // namespace

webframe::Result<bool> create_output_folder(const std::string& path) {
  bool made = false;
  std::string failed_in;
  if (int err = create_dir_all(path, made, failed_in)) {
    // A folder needs a little room; fusefat says EPERM where it has none.
    if (means_no_room(err, failed_in, 1)) {
      return webframe::Error{"Conversion failed: " + std::string(kDiskFull) + "could not create the output folder " +
                             quoted_form(path) + ": " + webframe::os_error_text(ENOSPC)};
    }
    return webframe::Error{"Failed to create output folder: " + webframe::os_error_text(err)};
  }
  return made;
}

}  // namespace pelmo::conversion
