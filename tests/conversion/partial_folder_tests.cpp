// Which hidden partial folders a sweep removes; a partial folder made while
// others sweep.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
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

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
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
  for (int i = 0; i < 2000; ++i) {
    auto partial = PartialFolder::make(dir.path().string());
    ASSERT_TRUE(partial) << partial.error().text;
    std::ofstream(partial->file("a")) << "a";
    std::this_thread::yield();
    ASSERT_EQ(read(partial->file("a")), "a") << "removed while in use, round " << i;
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace pelmo::conversion
