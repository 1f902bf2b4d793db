// Moving a single output into place without replacing anything, step by
// step with failures put in; which hidden partial folders a sweep removes;
// a partial folder made while others sweep.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "driver.hpp"
#include "no_replace_move.hpp"
#include "partial_folder.hpp"

namespace pelmo::conversion {
namespace {

namespace fs = std::filesystem;

// A fresh temporary folder, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string templ = (fs::temp_directory_path() / "pelmo-placing-XXXXXX").string();
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// What is at path: "" for nothing, "-> target" for a symbolic link, else the bytes.
std::string state(const fs::path& path) {
  std::error_code ec;
  if (fs::is_symlink(path, ec)) return "-> " + fs::read_symlink(path).string();
  return fs::exists(path, ec) ? test::read_file(path) : "";
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

template <int Err>
int fails(int, const char*, int, const char*) {
  errno = Err;
  return -1;
}
template <int Err>
int claim_fails(int, const char*) {
  errno = Err;
  return -1;
}
// A rename over the placeholder that fails after another program put a file
// of its own at that name.
int fails_after_a_file_took_the_name(int, const char*, int to_dir, const char* to) {
  const int fd = ::openat(to_dir, "theirs.tmp", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    if (::write(fd, "theirs", 6) != 6) ADD_FAILURE() << "cannot write";
    ::close(fd);
  }
  ::renameat(to_dir, "theirs.tmp", to_dir, to);
  errno = EIO;
  return -1;
}

// Each step of the move, with what each earlier step of it answered put in:
// the file lands only where nothing is at its name, and nothing there is
// ever replaced; a step failing for another reason ends the move with its
// error; a placeholder left by a failed last step goes, and only it.
TEST(PartialFolderMove, EachFallbackStep) {
  using Steps = NoReplaceSteps;
  const Steps sys = kSystemSteps;
  const Steps no_rename2{fails<EINVAL>, sys.link, sys.claim, sys.rename, sys.unlink};
  // FUSE mounts of exFAT and FAT: EINVAL for the rename, EPERM for the link.
  const Steps fuse{fails<EINVAL>, fails<EPERM>, sys.claim, sys.rename, sys.unlink};
  const Steps other_fs{fails<ENOSYS>, fails<EOPNOTSUPP>, sys.claim, sys.rename, sys.unlink};
  const Steps rename_fails{fails<EIO>, sys.link, sys.claim, sys.rename, sys.unlink};
  const Steps link_fails{fails<EINVAL>, fails<EIO>, sys.claim, sys.rename, sys.unlink};
  const Steps claim_refused{fails<EINVAL>, fails<EPERM>, claim_fails<EACCES>, sys.rename, sys.unlink};
  const Steps last_rename_fails{fails<EINVAL>, fails<EPERM>, sys.claim, fails<EIO>, sys.unlink};
  const Steps name_taken_then_fails{fails<EINVAL>, fails<EPERM>, sys.claim, fails_after_a_file_took_the_name,
                                    sys.unlink};
  enum class There { Nothing, File, DanglingLink };
  struct Case {
    const char* what;
    Steps steps;
    There there;
    int result;
    std::string after;  // at the name afterwards
  };
  const Case cases[] = {
      {"the no-replace rename", sys, There::Nothing, 0, "new"},
      {"a hard link where that rename is missing", no_rename2, There::Nothing, 0, "new"},
      {"a claimed name where both are missing", fuse, There::Nothing, 0, "new"},
      {"a claimed name where both are unsupported", other_fs, There::Nothing, 0, "new"},
      {"a file refused by the rename", sys, There::File, EEXIST, "mine"},
      {"a file refused by the link", no_rename2, There::File, EEXIST, "mine"},
      {"a file refused by the claim", fuse, There::File, EEXIST, "mine"},
      {"a dangling link refused by the claim", fuse, There::DanglingLink, EEXIST, "-> nowhere"},
      {"the rename failing otherwise", rename_fails, There::Nothing, EIO, ""},
      {"the link failing otherwise", link_fails, There::Nothing, EIO, ""},
      {"the claim failing", claim_refused, There::Nothing, EACCES, ""},
      {"the rename over the placeholder failing", last_rename_fails, There::Nothing, EIO, ""},
      {"a file taking the placeholder's name before that", name_taken_then_fails, There::Nothing, EIO, "theirs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    const fs::path from = dir.path() / "from";
    const fs::path to = dir.path() / "to";
    fs::create_directories(from);
    fs::create_directories(to);
    std::ofstream(from / "out.jpg") << "new";
    if (c.there == There::File) std::ofstream(to / "out.jpg") << "mine";
    if (c.there == There::DanglingLink) fs::create_symlink("nowhere", to / "out.jpg");
    const UniqueFd from_fd(::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const UniqueFd to_fd(::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    EXPECT_EQ(move_no_replace(from_fd.get(), to_fd.get(), "out.jpg", c.steps), c.result);
    EXPECT_EQ(state(to / "out.jpg"), c.after);
    // Nothing else is left at the target; the file is either there or still where it was.
    EXPECT_EQ(names_in(to), c.after.empty() ? std::set<std::string>{} : std::set<std::string>{"out.jpg"});
    EXPECT_EQ(state(from / "out.jpg"), c.result == 0 ? "" : "new");
  }
}

// Stand-ins for flock in the sweep.
int held_elsewhere(int, int) {
  errno = EWOULDBLOCK;
  return -1;
}
int no_locks_here(int, int) {
  errno = ENOLCK;
  return -1;
}

// A sweep removes the partial folders whose lock it gets at once, with all
// they hold, and never follows a link out of them; it leaves one a live
// process holds, everything else named like one, and everything where the
// file system has no locks.
TEST(PartialFolderSweep, RemovesOnlyFoldersNobodyHolds) {
  const std::string prefix(kPartialPrefix);
  struct Case {
    const char* what;
    FolderLock lock;
    bool dead_goes;
  };
  const Case cases[] = {
      {"locks", ::flock, true},
      {"every lock held elsewhere", held_elsewhere, false},
      {"no locks on the file system", no_locks_here, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    const fs::path folder = dir.path() / "out";
    const fs::path elsewhere = dir.path() / "elsewhere";
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "keep") << "keep";
    const fs::path dead = folder / (prefix + "Dead01");
    fs::create_directories(dead / "inner");
    std::ofstream(dead / "a.webp") << "half";
    std::ofstream(dead / "inner" / "b") << "b";
    fs::create_directory_symlink(elsewhere, dead / "link");
    fs::create_directories(folder / (prefix + "Live01"));
    fs::create_directory_symlink(elsewhere, folder / (prefix + "Link01"));
    std::ofstream(folder / (prefix + "File01")) << "a file";
    fs::create_directories(folder / (prefix + "other"));
    std::ofstream(folder / "keep.txt") << "keep";
    // Held by this process through a descriptor of its own, as a running
    // conversion holds its folder.
    const UniqueFd live(::open((folder / (prefix + "Live01")).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(live.get(), LOCK_EX), 0);
    auto all = names_in(folder);

    const UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    sweep_partial_folders(folder_fd.get(), c.lock);
    if (c.dead_goes) all.erase(prefix + "Dead01");
    EXPECT_EQ(names_in(folder), all);
    EXPECT_EQ(names_in(elsewhere), std::set<std::string>{"keep"});
  }
}

// Partial folders made while another thread sweeps the same folder over and
// over: each one handed out exists and stays until it goes itself, though a
// sweep may take the lock of a new folder before its maker does.
TEST(PartialFolderSweep, NewFoldersSurviveSweepsAtTheSameTime) {
  const TempDir dir;
  const UniqueFd folder_fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const std::jthread sweeper([&](const std::stop_token& stop) {
    while (!stop.stop_requested()) sweep_partial_folders(folder_fd.get(), ::flock);
  });
  for (int i = 0; i < 1000; ++i) {
    auto partial = PartialFolder::make(dir.path().string());
    ASSERT_TRUE(partial) << partial.error().text;
    std::ofstream(partial->file("a")) << "a";
    std::this_thread::yield();
    ASSERT_EQ(test::read_file(partial->file("a")), "a") << "removed while in use, round " << i;
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace pelmo::conversion
