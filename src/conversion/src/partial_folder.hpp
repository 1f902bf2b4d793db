// The hidden folder FFmpeg writes a command's output into, beside where the
// output goes (so on the same file system). Its files are moved into place
// only once FFmpeg has succeeded and they pass the checks; whatever way the
// command ends, the folder goes with anything still in it, so a failed or
// stopped conversion leaves nothing under the output's names.
#pragma once

#include <string>
#include <string_view>

#include "webframe/result.hpp"

namespace pelmo::conversion {

// Names start with this; the rest is mkdtemp's. Nothing reads such a folder
// as an input or an output, so one left by a power cut is only litter.
inline constexpr std::string_view kPartialPrefix = ".pelmotravine-partial-";

class PartialFolder {
 public:
  // Made inside `parent` (the text "" is the root, as output names read it).
  // The error is the system's text.
  static webframe::Result<PartialFolder> make(const std::string& parent);

  PartialFolder(PartialFolder&& other) noexcept;
  PartialFolder& operator=(PartialFolder&&) = delete;
  PartialFolder(const PartialFolder&) = delete;
  ~PartialFolder();

  const std::string& path() const { return path_; }
  // The path of `name` inside the folder.
  std::string file(std::string_view name) const;
  // The text with every path into this folder turned into the path the file
  // gets once moved into the folder above.
  std::string as_placed(std::string text) const;

  // Removes `made` too when the folder goes and nothing was moved out of it,
  // if it is empty then: a folder the command made for this output alone.
  void remove_with(std::string made) { made_ = std::move(made); }

  // Moves the file `name` to `to`, never replacing anything there, a
  // symbolic link included. 0 or the errno (EEXIST when `to` exists).
  int move_new(std::string_view name, const std::string& to);
  // Moves every file into `folder`, each replacing the entry of its name
  // there (a link is replaced, never written through); `last` is moved after
  // the others. 0, or the errno of the first move that failed and the name in
  // `failed`.
  int move_all(const std::string& folder, std::string_view last, std::string& failed);

 private:
  explicit PartialFolder(std::string path) : path_(std::move(path)) {}

  std::string path_;  // empty once moved from
  std::string made_;
  bool moved_out_ = false;
};

}  // namespace pelmo::conversion
