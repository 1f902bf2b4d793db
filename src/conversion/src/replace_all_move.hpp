// Moving a set of files into another folder as one step: each replaces the
// entry of its name there, and should any of them fail to move, the ones
// moved already go back and every entry they replaced is back at its name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "no_replace_move.hpp"

namespace pelmo::conversion {

// The file operations the move is made of, each as its system call returns
// (-1 with errno on failure); tests put failing ones in.
struct ReplaceSteps {
  // renameat2 with RENAME_EXCHANGE: the two names swap their files.
  int (*exchange)(int from_dir, const char* from, int to_dir, const char* to);
  // renameat, which replaces.
  int (*rename)(int from_dir, const char* from, int to_dir, const char* to);
  // For a name where nothing is yet.
  const NoReplaceSteps* no_replace;
};

// The system's own.
extern const ReplaceSteps kSystemReplaceSteps;

// What an entry the move replaced is named while it waits in `from_dir`,
// where the file system cannot swap two names: this and a number. No file
// moved is named so.
inline constexpr std::string_view kEarlierPrefix = ".pelmotravine-earlier-";

// Moves the files `names` (in that order) from the folder open as `from_dir`
// to the same names in the folder open as `to_dir`, each replacing what is
// there, a symbolic link replaced and never written through. Every entry
// replaced ends in `from_dir`, under the name of the file that replaced it
// or under kEarlierPrefix; it goes with that folder. No new room is needed
// where the file system swaps names; elsewhere each entry is moved aside
// first. A folder at a name is never replaced (EISDIR).
//
// 0, or the errno of the first file that could not be moved and its name in
// `failed`; then the files moved already are back in `from_dir` and every
// entry replaced is back at its name, as far as the file system allows.
int move_all_replacing(int from_dir, int to_dir, const std::vector<std::string>& names, std::string& failed,
                       const ReplaceSteps& steps = kSystemReplaceSteps);

}  // namespace pelmo::conversion
