// Moving a single output into place without replacing anything, step by
// step with failures put in; which hidden partial folders a sweep removes;
// a partial folder made while others sweep.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "driver.hpp"
#include "mounts.hpp"
#include "no_replace_move.hpp"
#include "partial_folder.hpp"
#include "partial_owner.hpp"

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

// A process that has ended, as its owner record named it while it ran: its
// zombie is read before it is reaped.
Owner dead_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  Owner owner = this_process();
  owner.pid = std::to_string(child);
  siginfo_t info;
  ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
  std::ifstream stat("/proc/" + owner.pid + "/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream fields(line.substr(line.rfind(')') + 1));
  for (int number = 3; number <= 22; ++number) fields >> owner.start;
  ::waitpid(child, nullptr, 0);
  return owner;
}

// A time by the wall clock before this machine's boot: 2001.
const std::string kBeforeThisBoot = "1000000000";
void set_made_before_this_boot(const fs::path& file) {
  const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Whom a record names, told apart: only an owner surely gone is judged
// dead; whatever cannot be told is kept.
TEST(PartialOwner, OnlyASurelyDeadOwnerIsJudgedDead) {
  const Owner self = this_process();
  ASSERT_FALSE(self.machine.empty() || self.boot.empty() || self.pid_ns.empty() || self.start.empty());
  auto with = [&](Owner owner, std::string Owner::* field, std::string value) {
    owner.*field = std::move(value);
    return owner;
  };
  const Owner dead = dead_process();
  Owner parent = self;
  parent.pid = std::to_string(::getppid());
  std::ifstream stat("/proc/" + parent.pid + "/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream fields(line.substr(line.rfind(')') + 1));
  for (int number = 3; number <= 22; ++number) fields >> parent.start;
  const Owner earlier_boot =
      with(with(dead, &Owner::boot, "0f0f0f0f-0000-0000-0000-000000000000"), &Owner::made, kBeforeThisBoot);
  struct Case {
    const char* what;
    std::string record;
    bool dead;
  };
  const Case cases[] = {
      {"this process", owner_text(self), false},
      {"another live process", owner_text(parent), false},
      {"a process that has ended", owner_text(dead), true},
      {"this pid when another process had it", owner_text(with(self, &Owner::start, self.start + "0")), true},
      {"another pid's process started since", owner_text(with(parent, &Owner::start, parent.start + "0")), true},
      {"this machine before this boot", owner_text(earlier_boot), true},
      {"another machine", owner_text(with(earlier_boot, &Owner::machine, "0123456789abcdef0123456789abcdef")), false},
      {"another host with this machine id", owner_text(with(earlier_boot, &Owner::host, self.host + "-clone")), false},
      {"no machine id, another boot", owner_text(with(with(earlier_boot, &Owner::machine, ""), &Owner::boot, "x")),
       false},
      {"another pid namespace", owner_text(with(dead, &Owner::pid_ns, "pid:[1]")), false},
      {"no start time", owner_text(with(dead, &Owner::start, "")), false},
      {"no record", "", false},
      {"a record cut short", owner_text(dead).substr(0, owner_text(dead).size() - 3), false},
      {"garbage",
       "\x7f"
       "ELF\x02\x01\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(owner_is_dead(parse_owner(c.record), self), c.dead);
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

// A sweep removes the partial folders whose owner is surely dead, with all
// they hold, and never follows a link out of them; a lock held keeps one
// where the file system has locks. Folders of live owners, of owners that
// cannot be told, and everything else named like one stay.
TEST(PartialFolderSweep, RemovesOnlyFoldersOfDeadOwners) {
  const std::string prefix(kPartialPrefix);
  const Owner self = this_process();
  Owner earlier_boot = dead_process();
  earlier_boot.boot = "0f0f0f0f-0000-0000-0000-000000000000";
  earlier_boot.made = kBeforeThisBoot;
  Owner other_machine = earlier_boot;
  other_machine.machine = "0123456789abcdef0123456789abcdef";
  struct Case {
    const char* what;
    FolderLock lock;
    std::set<std::string> going;
  };
  const Case cases[] = {
      {"locks", ::flock, {"Dead01", "Boot01"}},
      {"every lock held elsewhere", held_elsewhere, {}},
      {"no locks on the file system", no_locks_here, {"Dead01", "Boot01", "Held01"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    const fs::path folder = dir.path() / "out";
    const fs::path elsewhere = dir.path() / "elsewhere";
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "keep") << "keep";
    auto partial = [&](const std::string& name, const std::string& record) {
      fs::create_directories(folder / (prefix + name));
      if (!record.empty()) std::ofstream(folder / (prefix + name) / kOwnerRecord) << record;
      return folder / (prefix + name);
    };
    const fs::path dead = partial("Dead01", owner_text(dead_process()));
    fs::create_directories(dead / "inner");
    std::ofstream(dead / "a.webp") << "half";
    std::ofstream(dead / "inner" / "b") << "b";
    fs::create_directory_symlink(elsewhere, dead / "link");
    set_made_before_this_boot(partial("Boot01", owner_text(earlier_boot)) / kOwnerRecord);
    partial("Live01", owner_text(self));
    partial("Held01", owner_text(dead_process()));
    partial("Host01", owner_text(other_machine));
    partial("None01", "");
    partial("Junk01", "junk");
    fs::create_directory_symlink(elsewhere, folder / (prefix + "Link01"));
    std::ofstream(folder / (prefix + "File01")) << "a file";
    partial("other", owner_text(dead_process()));
    std::ofstream(folder / "keep.txt") << "keep";
    // Held by this process through a descriptor of its own, as a running
    // conversion holds its folder.
    const UniqueFd held(::open((folder / (prefix + "Held01")).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    auto all = names_in(folder);

    const UniqueFd folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    sweep_partial_folders(folder_fd.get(), c.lock);
    for (const auto& name : c.going) all.erase(prefix + name);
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

// The move's last steps on a file system with neither the no-replace rename
// nor hard links, ending the process at a chosen point as a kill would.
int claim_then_killed(int dir, const char* name) {
  if (kSystemSteps.claim(dir, name) >= 0) ::raise(SIGKILL);
  return -1;
}
int killed(int, const char*, int, const char*) {
  ::raise(SIGKILL);
  return -1;
}
const NoReplaceSteps kKilledAfterTheClaim{fails<EINVAL>, fails<EPERM>, claim_then_killed, kSystemSteps.rename,
                                          kSystemSteps.unlink};
const NoReplaceSteps kKilledBeforeTheRename{fails<EINVAL>, fails<EPERM>, kSystemSteps.claim, killed,
                                            kSystemSteps.unlink};

// A conversion into `folder` that has written `bytes` as `name` and is killed
// during the move into place: its hidden folder stays, and so does the empty
// placeholder at the name.
void killed_while_moving(const fs::path& folder, const std::string& name, const std::string& bytes,
                         const NoReplaceSteps& steps) {
  const pid_t child = ::fork();
  if (child == 0) {
    auto partial = PartialFolder::make(folder.string());
    if (!partial) ::_exit(1);
    std::ofstream(partial->file(name), std::ios::binary) << bytes;
    partial->move_new(name, steps);
    ::_exit(2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  ASSERT_TRUE(fs::is_regular_file(folder / name));
  ASSERT_EQ(fs::file_size(folder / name), 0u);
}

// The hidden partial folder in `folder`, the only one.
fs::path the_partial_folder(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(kPartialPrefix)) return entry.path();
  }
  return {};
}

// A run killed between claiming its output's name and renaming the output
// over the placeholder: the next conversion into the folder finishes that
// move (the output had passed its checks) or, the output gone, removes the
// placeholder. Converting the same file again then answers by what is
// really there, and no empty file is ever left at the name.
TEST(PartialFolderClaim, AKilledRunsClaimIsFinishedOrUndone) {
  const std::string webp("RIFF\x0c\0\0\0WEBPVP8L\0\0\0\0", 20);
  const std::string fake_webp = "RIFF\\x0c\\x00\\x00\\x00WEBPVP8L\\x00\\x00\\x00\\x01";
  struct Case {
    const char* what;
    const NoReplaceSteps& steps;
    bool output_gone;  // taken out of the dead run's folder before the next conversion
    bool converted;    // the next conversion of the same file lands its own output
  };
  const Case cases[] = {
      {"killed before the rename over the placeholder", kKilledBeforeTheRename, false, false},
      {"killed before the claim was noted", kKilledAfterTheClaim, false, false},
      {"killed before the rename, the output gone since", kKilledBeforeTheRename, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::Sandbox box;
    box.place_fake(box.ffmpeg_in_dir());
    const fs::path out = fs::canonical(box.dir()) / "out";
    fs::create_directories(out);
    killed_while_moving(out, "pic.webp", webp, c.steps);
    if (c.output_gone) fs::remove(the_partial_folder(out) / "pic.webp");

    const auto run = box.run_script("convert_image_to_webp",
                                    {{"inputPath", "/i/pic.png"}, {"outputFolder", out.string()}, {"quality", 5}},
                                    "output " + fake_webp + "\n");
    if (c.converted) {
      EXPECT_EQ(run.value, "Conversion successful! Output: " + (out / "pic.webp").string());
      EXPECT_EQ(test::read_file(out / "pic.webp"), webp.substr(0, 19) + "\x01");
    } else {
      EXPECT_EQ(run.value, "Conversion failed: the output file \"" + (out / "pic.webp").string() + "\" already exists");
      EXPECT_EQ(test::read_file(out / "pic.webp"), webp);
    }
    EXPECT_EQ(names_in(out), std::set<std::string>{"pic.webp"});
  }
}

// The same seen through another mount of the folder, where the placeholder
// is another device's file: the claim is finished all the same.
TEST(PartialFolderClaim, AKilledRunsClaimIsFinishedThroughAnotherMount) {
  test::Sandbox box;
  box.place_fake(box.ffmpeg_in_dir());
  const test::TwoMounts mounts(fs::canonical(box.dir()));
  if (!mounts.skipped().empty()) GTEST_SKIP() << "one folder mounted twice: " << mounts.skipped();
  ASSERT_EQ(mounts.failed(), "");
  fs::create_directories(mounts.share() / "out");
  const std::string webp("RIFF\x0c\0\0\0WEBPVP8L\0\0\0\0", 20);
  killed_while_moving(mounts.a() / "out", "pic.webp", webp, kKilledBeforeTheRename);

  const fs::path out = mounts.b() / "out";
  const auto run =
      box.run_script("convert_image_to_webp",
                     {{"inputPath", "/i/pic.png"}, {"outputFolder", out.string()}, {"quality", 5}}, "output x\n");
  EXPECT_EQ(run.value, "Conversion failed: the output file \"" + (out / "pic.webp").string() + "\" already exists");
  EXPECT_EQ(test::read_file(out / "pic.webp"), webp);
  EXPECT_EQ(names_in(out), std::set<std::string>{"pic.webp"});
}

// What the note of a claim names is left alone where it is not that
// placeholder: a file put at the name since, empty or not, and an empty file
// older than the note of a claim that never got its placeholder made.
TEST(PartialFolderClaim, OnlyTheClaimsOwnPlaceholderIsTouched) {
  struct Case {
    const char* what;
    std::string note;
    std::string at_name;  // written at the name after the note
    bool empty_before;    // an empty file at the name before the note
  };
  const Case cases[] = {
      {"a file put at the name since", "claimed 1 0\nout.jpg", "theirs", false},
      {"an empty file with another time", "claimed 1 0\nout.jpg", "", false},
      {"an empty file made before the note", "claiming\nout.jpg", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    const fs::path from = dir.path() / "from";
    const fs::path to = dir.path() / "to";
    fs::create_directories(from);
    fs::create_directories(to);
    std::ofstream(from / "out.jpg") << "new";
    if (c.empty_before) {
      std::ofstream(to / "out.jpg").close();
      fs::last_write_time(to / "out.jpg", fs::last_write_time(to / "out.jpg") - std::chrono::seconds(10));
    }
    std::ofstream(from / kClaimNote) << c.note;
    if (!c.empty_before) std::ofstream(to / "out.jpg") << c.at_name;
    const UniqueFd from_fd(::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const UniqueFd to_fd(::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    finish_claimed_move(from_fd.get(), to_fd.get());
    EXPECT_EQ(state(to / "out.jpg"), c.at_name);
    EXPECT_EQ(state(from / "out.jpg"), "new");
  }
}

}  // namespace
}  // namespace pelmo::conversion
