// Moving a file to a name in another folder without ever replacing what is
// at that name, on every file system that can hold the file.
#pragma once

#include <string>
#include <string_view>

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
// the file renamed over that empty placeholder; a note in `from_dir` says so
// meanwhile, for finish_claimed_move(). 0, or the errno: EEXIST when
// anything is at the name, a symbolic link (dangling or not) included; what
// is there stays as it was.
int move_no_replace(int from_dir, int to_dir, const std::string& name, const NoReplaceSteps& steps = kSystemSteps);

// The note of a claim in progress, and the name it is written under first.
inline constexpr std::string_view kClaimNote = ".pelmotravine-claim";
inline constexpr std::string_view kClaimNoteDraft = ".pelmotravine-claim-draft";

// For a move by claim that a process killed meanwhile left half done, as
// `from_dir`'s note tells: where the claimed name in `to_dir` still holds
// the empty placeholder that process made, the file is renamed over it (it
// had passed its checks before the claim) or, where the file is no longer
// in `from_dir`, the placeholder goes. Anything else at the name stays, and
// so does everything where the note, the placeholder or the file belongs to
// another user than this process's effective one.
//
// The placeholder is told by its emptiness, its type and its modification
// time, which the note keeps: unlike its inode number, which FUSE file
// systems (exFAT, FAT) number afresh once the kernel forgets the file, and
// unlike its device, which differs from mount to mount, that time reads the
// same through every mount and after a remount. A note written before the
// placeholder was made keeps no time: an empty file at the name not older
// than the note is taken for it then.
void finish_claimed_move(int from_dir, int to_dir);

}  // namespace pelmo::conversion
