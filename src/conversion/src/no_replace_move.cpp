#include "no_replace_move.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "child_process.hpp"
#include "folder_fd.hpp"

namespace pelmo::conversion {

namespace {

int system_rename_noreplace(int from_dir, const char* from, int to_dir, const char* to) {
  return ::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE);
}
int system_link(int from_dir, const char* from, int to_dir, const char* to) {
  return ::linkat(from_dir, from, to_dir, to, 0);
}
// O_EXCL alone refuses a link too; O_NOFOLLOW says so.
int system_claim(int dir, const char* name) {
  return ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}
int system_rename(int from_dir, const char* from, int to_dir, const char* to) {
  return ::renameat(from_dir, from, to_dir, to);
}
int system_unlink(int dir, const char* name) { return ::unlinkat(dir, name, 0); }

// What a file system says when it lacks the operation rather than refusing
// this move: FUSE without rename flags gives EINVAL, exFAT and FAT give
// EPERM for a hard link, others ENOSYS or EOPNOTSUPP (ENOTSUP on Linux).
bool unsupported(int err) { return err == EINVAL || err == EPERM || err == ENOSYS || err == EOPNOTSUPP; }

// The name claimed by an exclusive create, then the file renamed over the
// placeholder: nothing that was there is replaced.
int claim_and_rename(int from_dir, int to_dir, const std::string& name, const NoReplaceSteps& steps) {
  const char* n = name.c_str();
  const UniqueFd placeholder(steps.claim(to_dir, n));
  if (placeholder.get() < 0) return errno;
  if (steps.rename(from_dir, n, to_dir, n) == 0) return 0;
  const int err = errno;
  // The placeholder goes, but not a file that took its name meanwhile.
  if (names_file(to_dir, name, placeholder.get())) steps.unlink(to_dir, n);
  return err;
}

}  // namespace

const NoReplaceSteps kSystemSteps{system_rename_noreplace, system_link, system_claim, system_rename, system_unlink};

int move_no_replace(int from_dir, int to_dir, const std::string& name, const NoReplaceSteps& steps) {
  const char* n = name.c_str();
  if (steps.rename_noreplace(from_dir, n, to_dir, n) == 0) return 0;
  if (const int err = errno; !unsupported(err)) return err;
  if (steps.link(from_dir, n, to_dir, n) == 0) {
    // The file's other name, inside the folder it came from, goes with that folder otherwise.
    steps.unlink(from_dir, n);
    return 0;
  }
  if (const int err = errno; !unsupported(err)) return err;
  return claim_and_rename(from_dir, to_dir, name, steps);
}

}  // namespace pelmo::conversion
