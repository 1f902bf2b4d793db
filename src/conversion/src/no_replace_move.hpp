// Moving a file to a name in another folder without ever replacing what is
// at that name, on every file system that can hold the file.
#pragma once

#include <string>

namespace pelmo::conversion {

// The file operations the move is made of, each as its system call returns
// (-1 with errno on failure); tests put failing ones in.
struct NoReplaceSteps {
  // renameat2 with RENAME_NOREPLACE.
  int (*rename_noreplace)(int from_dir, const char* from, int to_dir, const char* to);
  // linkat: a hard link, which cannot replace either.
  int (*link)(int from_dir, const char* from, int to_dir, const char* to);
  // An exclusive create that counts a symbolic link as there: a descriptor.
  int (*claim)(int dir, const char* name);
  // renameat, which replaces.
  int (*rename)(int from_dir, const char* from, int to_dir, const char* to);
  // unlinkat of a file.
  int (*unlink)(int dir, const char* name);
};

// The system's own.
extern const NoReplaceSteps kSystemSteps;

// Moves the file `name` in the folder open as `from_dir` to the same name in
// the folder open as `to_dir`. Where the file system has neither the
// no-replace rename nor hard links (FUSE without rename flags, exFAT and FAT,
// network shares), the name is first claimed with an exclusive create and
// the file renamed over that placeholder. 0, or the errno: EEXIST when
// anything is at the name, a symbolic link (dangling or not) included; what
// is there stays as it was.
int move_no_replace(int from_dir, int to_dir, const std::string& name, const NoReplaceSteps& steps = kSystemSteps);

}  // namespace pelmo::conversion
