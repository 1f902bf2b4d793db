// Working on folders through their descriptors: a folder renamed or moved
// since it was opened is still the one worked on, and no symbolic link is
// ever followed.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

namespace pelmo::conversion {

// The names in the folder open as `dir`, without "." and "..". 0 or the errno.
int entry_names(int dir, std::vector<std::string>& names);

// Whether `name` in the folder open as `parent` is the file open as `fd`.
bool names_file(int parent, const std::string& name, int fd);

// Reads the file `name` in the folder open as `dir` (AT_FDCWD: a path), a
// small one, not through a symbolic link. 0 or the errno (EFBIG past 64 KiB).
int read_small_file(int dir, const char* name, std::string& text);
// The same for the file open as `fd`, from where it stands.
int read_open_file(int fd, std::string& text);

// Whether the folder open as `dir`, found inside the folder open as
// `parent`, is on the same mount of the same file system: no other file
// system and no bind mount is mounted on it.
bool on_same_mount(int parent, int dir);

// Makes the file `name` in the folder open as `dir`, where nothing may be
// yet, holding `text`. 0 or the errno; a file that could not be written
// whole goes again.
int write_new_file(int dir, const std::string& name, const std::string& text);

// unlinkat(2), or a stand-in that tests put in.
using UnlinkStep = int (*)(int dir, const char* name, int flags);

// Removes everything in the folder open as `dir`, folders in it with what
// they hold; a symbolic link is removed, never followed, and a folder that
// another mount is mounted on is left with all it holds, as
// `rm --one-file-system` leaves it. The entry `last` goes last, and only
// once nothing else is left: a removal cut short keeps it. What cannot be
// removed stays.
void remove_contents(int dir, std::string_view last = {}, UnlinkStep unlink = ::unlinkat);

// Removes the folder open as `dir` with everything in it, as
// remove_contents(); its entry `name` in `parent` goes only while it still
// names that folder.
void remove_folder(int parent, const std::string& name, int dir, std::string_view last = {},
                   UnlinkStep unlink = ::unlinkat);

}  // namespace pelmo::conversion
