// The hidden folder FFmpeg writes a command's output into, beside where the
// output goes (so on the same file system). Its files are moved into place
// only once FFmpeg has succeeded and they pass the checks; whatever way the
// command ends, the folder goes with anything still in it, so a failed or
// stopped conversion leaves nothing under the output's names.
//
// The folder names the process that made it (partial_owner.hpp) and is held
// open, and locked (flock) where the file system has locks, for as long as
// it is in use. One whose owner is surely dead goes with the next conversion
// into its folder, through any mount of it, after the move its owner left
// half done is finished or undone. It is removed through its descriptors,
// so it goes even when the folder above was renamed meanwhile.
#pragma once

#include <string>
#include <string_view>

#include "child_process.hpp"
#include "folder_fd.hpp"
#include "no_replace_move.hpp"
#include "replace_all_move.hpp"
#include "webframe/result.hpp"

namespace pelmo::conversion {

// Names start with this; the rest is six letters or digits. Nothing reads
// such a folder as an input or an output, so one left behind is only litter.
inline constexpr std::string_view kPartialPrefix = ".pelmotravine-partial-";

class PartialFolder {
 public:
  // Made inside `parent` (the text "" is the root, as output names read it),
  // its owner written into it. The error is the system's text; for a disk
  // without room, kDiskFull and ENOSPC's text. Where mkdir says a name
  // exists that is not there, the reason is asked of a file made there.
  static webframe::Result<PartialFolder> make(const std::string& parent);

  PartialFolder(PartialFolder&& other) noexcept = default;
  PartialFolder& operator=(PartialFolder&&) = delete;
  PartialFolder(const PartialFolder&) = delete;
  ~PartialFolder();

  const std::string& path() const { return path_; }
  // The path of `name` inside the folder.
  std::string file(std::string_view name) const;
  // The text with every path into this folder turned into the path the file
  // gets once moved into the folder above.
  std::string as_placed(std::string text) const;

  // The folder above was made for this output alone: it goes too when this
  // one goes and nothing was moved out of it, if it is empty then.
  void remove_parent_too() { remove_parent_ = true; }

  // Moves the file `name` into the folder above under the same name, never
  // replacing anything there, a symbolic link included. 0 or the errno
  // (EEXIST when the name is taken).
  int move_new(std::string_view name, const NoReplaceSteps& steps = kSystemSteps);
  // Moves every file into the folder above (the owner record stays), each
  // replacing the entry of its name there (a link is replaced, never written
  // through); `last` is moved after the others. As one step: 0, or the errno
  // of the first move that failed and the name in `failed`, everything back
  // as it was (replace_all_move.hpp).
  int move_all(std::string_view last, std::string& failed, const ReplaceSteps& steps = kSystemReplaceSteps);

 private:
  PartialFolder(std::string path, std::string name, std::string parent_name, UniqueFd parent, UniqueFd own)
      : path_(std::move(path)),
        name_(std::move(name)),
        parent_name_(std::move(parent_name)),
        parent_(std::move(parent)),
        own_(std::move(own)) {}

  std::string path_;
  std::string name_;         // its name in the folder above
  std::string parent_name_;  // the folder above's name in its own parent; empty for none
  UniqueFd parent_;          // the folder above
  UniqueFd own_;             // this folder, locked; -1 once moved from
  bool remove_parent_ = false;
  bool moved_out_ = false;
};

// Removes the partial folders in the folder open as `folder` that no live
// process holds: those of this process's effective user, folder and owner
// record alike, whose lock `lock` (flock or a stand-in) does not find held
// and whose owner is surely dead. A claimed move the owner left half done is
// finished or undone first (no_replace_move.hpp). A symbolic link named like
// one is never followed, nor a mount inside one crossed; the owner record
// goes last, so that a sweep cut short is finished by the next. Failures are
// skipped. `unlink` removes each entry (tests stop a sweep part way with it).
using FolderLock = int (*)(int fd, int operation);
void sweep_partial_folders(int folder, FolderLock lock, UnlinkStep unlink = ::unlinkat);
// The same in the folder at `parent`, with flock.
void sweep_partial_folders(const std::string& parent);

}  // namespace pelmo::conversion
