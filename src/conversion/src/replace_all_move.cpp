#include "replace_all_move.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <utility>

namespace pelmo::conversion {

namespace {

int system_exchange(int from_dir, const char* from, int to_dir, const char* to) {
  return ::renameat2(from_dir, from, to_dir, to, RENAME_EXCHANGE);
}
int system_rename(int from_dir, const char* from, int to_dir, const char* to) {
  return ::renameat(from_dir, from, to_dir, to);
}

// What a file system says when it cannot swap names rather than refusing
// this move: FUSE without rename flags (exFAT, FAT, SFTP shares) and kernel
// file systems without the swap give EINVAL, others ENOSYS or EOPNOTSUPP
// (ENOTSUP on Linux). EPERM is a refusal here, as in a sticky folder.
bool cannot_swap(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

// How one file came to its name, for taking it back.
enum class How {
  New,      // nothing was there
  Swapped,  // the entry there took the file's name in the folder it came from
  Aside,    // the entry there was moved aside under `aside` first
};

struct Placed {
  std::string name;
  std::string aside;
  How how = How::New;
};

// Moves one file to its name, replacing what is there. 0 or the errno; what
// was there is back at its name on failure.
int place(int from_dir, int to_dir, Placed& file, const ReplaceSteps& steps) {
  const char* name = file.name.c_str();
  const char* aside = file.aside.c_str();
  int err = ENOENT;
  // An entry that comes or goes at the name meanwhile is looked at again:
  // one made meanwhile is replaced as the earlier one would have been, so
  // that it too comes back should a later file fail.
  for (int look = 0; look < 3; ++look) {
    struct stat there;
    if (::fstatat(to_dir, name, &there, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return errno;
      err = move_no_replace(from_dir, to_dir, file.name, *steps.no_replace);
      if (err != EEXIST) {
        file.how = How::New;
        return err;
      }
      continue;
    }
    // As a rename over a folder answers: its contents would go with ours.
    if (S_ISDIR(there.st_mode)) return EISDIR;
    if (steps.exchange(from_dir, name, to_dir, name) == 0) {
      file.how = How::Swapped;
      return 0;
    }
    err = errno;
    if (err == ENOENT) continue;
    if (!cannot_swap(err)) return err;
    if (steps.rename(to_dir, name, from_dir, aside) != 0) {
      err = errno;
      if (err == ENOENT) continue;
      return err;
    }
    if (steps.rename(from_dir, name, to_dir, name) == 0) {
      file.how = How::Aside;
      return 0;
    }
    err = errno;
    steps.rename(from_dir, aside, to_dir, name);
    return err;
  }
  return err;
}

// Takes a placed file back into `from_dir` and puts what it replaced back at
// its name. Best effort: a step that fails leaves the rest to be tried.
void take_back(int from_dir, int to_dir, const Placed& file, const ReplaceSteps& steps) {
  const char* name = file.name.c_str();
  switch (file.how) {
    case How::New:
      steps.rename(to_dir, name, from_dir, name);
      break;
    case How::Swapped:
      steps.exchange(from_dir, name, to_dir, name);
      break;
    case How::Aside:
      // The earlier entry comes back even where the new file could not leave.
      steps.rename(to_dir, name, from_dir, name);
      steps.rename(from_dir, file.aside.c_str(), to_dir, name);
      break;
  }
}

}  // namespace

const ReplaceSteps kSystemReplaceSteps{system_exchange, system_rename, &kSystemSteps};

int move_all_replacing(int from_dir, int to_dir, const std::vector<std::string>& names, std::string& failed,
                       const ReplaceSteps& steps) {
  std::vector<Placed> placed;
  placed.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    Placed file{names[i], std::string(kEarlierPrefix) + std::to_string(i)};
    if (const int err = place(from_dir, to_dir, file, steps); err != 0) {
      failed = names[i];
      for (auto it = placed.rbegin(); it != placed.rend(); ++it) take_back(from_dir, to_dir, *it, steps);
      return err;
    }
    placed.push_back(std::move(file));
  }
  return 0;
}

}  // namespace pelmo::conversion
