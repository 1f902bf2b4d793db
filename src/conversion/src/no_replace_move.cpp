#include "no_replace_move.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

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

// The note's text: its first line "claiming" before the claim, or
// "claimed SECONDS NANOSECONDS" with the placeholder's modification time,
// then the name to the end.
std::string claim_text(const std::string& name, const struct stat* placeholder) {
  if (!placeholder) return "claiming\n" + name;
  return "claimed " + std::to_string(placeholder->st_mtim.tv_sec) + " " + std::to_string(placeholder->st_mtim.tv_nsec) +
         "\n" + name;
}

// Writes the note whole under another name first, so that a reader finds
// either a whole note or the one before.
void write_note(int dir, const std::string& text) {
  const std::string draft(kClaimNoteDraft);
  ::unlinkat(dir, draft.c_str(), 0);
  if (write_new_file(dir, draft, text) != 0) return;
  if (::renameat(dir, draft.c_str(), dir, std::string(kClaimNote).c_str()) != 0) ::unlinkat(dir, draft.c_str(), 0);
}

void drop_note(int dir) { ::unlinkat(dir, std::string(kClaimNote).c_str(), 0); }

// The name claimed by an exclusive create, then the file renamed over the
// placeholder: nothing that was there is replaced. The note tells a later
// run what is at the name should this process be killed meanwhile. It is
// not needed for the move itself: where it cannot be written (a full disk
// still has room for an empty file) the move goes on without it.
int claim_and_rename(int from_dir, int to_dir, const std::string& name, const NoReplaceSteps& steps) {
  const char* n = name.c_str();
  write_note(from_dir, claim_text(name, nullptr));
  const UniqueFd placeholder(steps.claim(to_dir, n));
  if (placeholder.get() < 0) {
    const int err = errno;
    drop_note(from_dir);
    return err;
  }
  if (struct stat made; ::fstat(placeholder.get(), &made) == 0) write_note(from_dir, claim_text(name, &made));
  if (steps.rename(from_dir, n, to_dir, n) == 0) {
    drop_note(from_dir);
    return 0;
  }
  const int err = errno;
  // The placeholder goes, but not a file that took its name meanwhile.
  if (names_file(to_dir, name, placeholder.get())) steps.unlink(to_dir, n);
  drop_note(from_dir);
  return err;
}

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }
bool not_older(const timespec& a, const timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec);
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

void finish_claimed_move(int from_dir, int to_dir) {
  std::string text;
  struct stat note;
  const std::string note_name(kClaimNote);
  if (read_small_file(from_dir, note_name.c_str(), text) != 0 ||
      ::fstatat(from_dir, note_name.c_str(), &note, AT_SYMLINK_NOFOLLOW) != 0 || note.st_uid != ::geteuid()) {
    return;
  }
  const auto end = text.find('\n');
  if (end == std::string::npos) return;
  const std::string state = text.substr(0, end);
  const std::string name = text.substr(end + 1);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return;
  // The file first, the placeholder after: a run finishing this same move
  // meanwhile has then always replaced the placeholder already.
  struct stat file;
  const bool file_there = ::fstatat(from_dir, name.c_str(), &file, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(file.st_mode);
  struct stat at;
  if (::fstatat(to_dir, name.c_str(), &at, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(at.st_mode) || at.st_size != 0 ||
      at.st_uid != ::geteuid() || (file_there && file.st_uid != ::geteuid())) {
    return;
  }
  if (state == "claiming") {
    if (!not_older(at.st_mtim, note.st_mtim)) return;
  } else {
    long long seconds = 0;
    long nanoseconds = 0;
    char extra = 0;
    if (std::sscanf(state.c_str(), "claimed %lld %ld%c", &seconds, &nanoseconds, &extra) != 2 ||
        !same_time(at.st_mtim, timespec{static_cast<time_t>(seconds), nanoseconds})) {
      return;
    }
  }
  if (file_there) {
    ::renameat(from_dir, name.c_str(), to_dir, name.c_str());
  } else {
    ::unlinkat(to_dir, name.c_str(), 0);
  }
}

}  // namespace pelmo::conversion
