#include "output_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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

// Returns 0 or the errno of the step that failed; `made` tells whether path
// itself was made.
int create_dir_all(const std::string& path, bool& made) {
  made = false;
  // A folder there already is left alone, whatever mkdir would say of it.
  if (path.empty() || is_dir(path)) return 0;
  int err = make_dir(path);
  if (err == ENOENT) {
    const std::string parent = parent_of(path);
    if (parent.empty() || parent == path) return err;
    bool parent_made = false;
    if (int parent_err = create_dir_all(parent, parent_made)) return parent_err;
    err = make_dir(path);
  }
  made = err == 0;
  // Made meanwhile by someone else: there all the same.
  if (err == EEXIST && is_dir(path)) return 0;
  return err;
}

}  // namespace

webframe::Result<bool> create_output_folder(const std::string& path) {
  bool made = false;
  if (int err = create_dir_all(path, made)) {
    return webframe::Error{"Failed to create output folder: " + webframe::os_error_text(err)};
  }
  return made;
}

}  // namespace pelmo::conversion
