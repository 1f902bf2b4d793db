// How far a sweep of hidden partial folders reaches: only into folders of
// this user's own runs, never into another file system mounted inside one;
// whose owner counts as gone (a zombie) and whose does not (a clone of this
// machine, a process in another time namespace); and a sweep cut short is
// finished by the next.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "driver.hpp"
#include "held_runs.hpp"
#include "mounts.hpp"
#include "no_replace_move.hpp"
#include "partial_folder.hpp"
#include "partial_owner.hpp"

namespace pelmo::conversion {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A WebP file that passes the checks made after FFmpeg exits with 0, in the
// fake's escapes, and its bytes.
const std::string kWebp = "RIFF\\x0c\\x00\\x00\\x00WEBPVP8L\\x00\\x00\\x00\\x00";
const std::string kWebpBytes("RIFF\x0c\0\0\0WEBPVP8L\0\0\0\0", 20);

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

// The hidden partial folders in dir.
std::set<std::string> partial_folders(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& name : names_in(dir)) {
    if (name.starts_with(kPartialPrefix)) names.insert(name);
  }
  return names;
}

// Field 22 of /proc/PID/stat as this process reads it.
std::string start_of(pid_t pid) {
  const std::string line = test::read_file("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(line.substr(line.rfind(')') + 1));
  std::string field;
  for (int number = 3; number <= 22; ++number) fields >> field;
  return field;
}

// The record of a process of this machine that has ended and been reaped.
std::string ended_owner_record() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  Owner owner = this_process();
  owner.pid = std::to_string(child);
  siginfo_t info;
  ::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT);
  owner.start = start_of(child);
  ::waitpid(child, nullptr, 0);
  return owner_text(owner);
}

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A driver that runs the sandbox's invoke_command through `prefix` (a
// command line that ends with the program to run and its arguments).
fs::path driver_through(const test::Sandbox& box, const std::string& name, const std::string& prefix) {
  const fs::path path = box.dir() / name;
  write(path, "#!/bin/sh\nexec " + prefix + " " + test::shell_quote(box.driver().string()) + " \"$@\"\n");
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  return path;
}

json image_call(const std::string& stem, const fs::path& folder) {
  return {{"inputPath", "/i/" + stem + ".png"}, {"outputFolder", folder.string()}, {"quality", 5}};
}

// The app's user and another, on a folder shared by both (mode 1777).
constexpr uid_t kUser = 23456;
constexpr uid_t kOther = 12345;

// In a shared sticky folder the app's user converts while another user's
// hidden folder, whose record names an ended process, lies there with a
// claim note naming the user's empty notes.txt: nothing of the other user's
// is touched and notes.txt keeps its content and owner. A folder or a
// placeholder that is not the user's own is never judged or replaced; the
// user's own dead folder still goes, its claim finished.
TEST(PartialFolderSweepOfOtherUsers, OnlyTheUsersOwnFoldersAreJudged) {
  if (::geteuid() != 0) GTEST_SKIP() << "files of other users are made as root";
  const std::string setpriv = test::find_tool("setpriv");
  if (setpriv.empty()) GTEST_SKIP() << "setpriv is not installed";
  struct Case {
    const char* what;
    uid_t folder, record, placeholder;  // owners
    bool folder_goes;
    std::string notes;  // notes.txt afterwards
    uid_t notes_owner;
  };
  const Case cases[] = {
      {"another user's folder and record", kOther, kOther, kUser, false, "", kUser},
      {"the user's folder with another user's record", kUser, kOther, kUser, false, "", kUser},
      {"the user's own folder and record", kUser, kUser, kUser, true, "planted", kUser},
      {"the user's own folder claiming another user's empty file", kUser, kUser, kOther, true, "", kOther},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::Sandbox box;
    box.place_fake(box.ffmpeg_in_dir());
    fs::permissions(box.dir(), fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write));
    const fs::path shared = box.dir() / "shared";
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    const fs::path notes = shared / "notes.txt";
    write(notes, "");
    ASSERT_EQ(::chown(notes.c_str(), c.placeholder, c.placeholder), 0);
    struct stat placeholder;
    ASSERT_EQ(::stat(notes.c_str(), &placeholder), 0);
    // Open to all, as the other user would leave it to let the files be taken.
    const fs::path hidden = shared / (std::string(kPartialPrefix) + "Other1");
    fs::create_directories(hidden);
    fs::permissions(hidden, fs::perms::all);
    const std::set<std::string> held{std::string(kOwnerRecord), std::string(kClaimNote), "notes.txt"};
    write(hidden / kOwnerRecord, ended_owner_record());
    write(hidden / kClaimNote, "claimed " + std::to_string(placeholder.st_mtim.tv_sec) + " " +
                                   std::to_string(placeholder.st_mtim.tv_nsec) + "\nnotes.txt");
    write(hidden / "notes.txt", "planted");
    for (const auto& name : held) {
      fs::permissions(hidden / name, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                         fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
      const uid_t owner = name == kOwnerRecord ? c.record : c.folder;
      ASSERT_EQ(::chown((hidden / name).c_str(), owner, owner), 0);
    }
    ASSERT_EQ(::chown(hidden.c_str(), c.folder, c.folder), 0);

    test::Sandbox::Options as_user;
    as_user.driver = driver_through(box, "as-user",
                                    test::shell_quote(setpriv) + " --reuid=" + std::to_string(kUser) +
                                        " --regid=" + std::to_string(kUser) + " --clear-groups");
    as_user.env["FAKE_FFMPEG_SCRIPT"] = box.script("output " + kWebp + "\n").string();
    const auto run = box.run("convert_image_to_webp", image_call("pic", shared).dump(), as_user);
    EXPECT_EQ(run.value, "Conversion successful! Output: " + (shared / "pic.webp").string());

    EXPECT_EQ(test::read_file(notes), c.notes);
    struct stat after;
    ASSERT_EQ(::stat(notes.c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, c.notes_owner);
    if (c.folder_goes) {
      EXPECT_EQ(partial_folders(shared), std::set<std::string>{});
    } else {
      ASSERT_TRUE(fs::is_directory(hidden));
      EXPECT_EQ(names_in(hidden), held);
      EXPECT_EQ(test::read_file(hidden / "notes.txt"), "planted");
    }
  }
}

// Records of another boot of this machine are judged by when they were
// made, by the record and by its file's time alike, against when this boot
// began: a clone's boot id differs too. Records written before the time
// namespace and the time made were kept are still judged where that is
// safe.
TEST(PartialFolderSweepOwner, AnotherBootIsJudgedByWhenTheFolderWasMade) {
  constexpr long long kBefore = 1000000000;  // 2001
  const Owner self = this_process();
  Owner ended = parse_owner(ended_owner_record());
  Owner other_boot = ended;
  other_boot.boot = "0f0f0f0f-1111-2222-3333-444444444444";
  auto older = [](const Owner& owner) {  // without the time namespace and the time made
    const std::string text = owner_text(owner);
    return text.substr(0, text.find("time-namespace "));
  };
  auto made = [](Owner owner, long long when) {
    owner.made = std::to_string(when);
    return owner;
  };
  Owner this_pid_elsewhere = self;
  this_pid_elsewhere.time_ns = "time:[1]";
  struct Case {
    const char* what;
    std::string record;
    bool written_before;  // the record's file time
    bool dead;
  };
  const Case cases[] = {
      {"another boot, made before this boot", owner_text(made(other_boot, kBefore)), true, true},
      {"another boot, made since (a clone)", owner_text(other_boot), false, false},
      {"another boot, made since by the file's time", owner_text(made(other_boot, kBefore)), false, false},
      {"another boot, made since by the record", owner_text(other_boot), true, false},
      {"an older record of another boot, written before this boot", older(other_boot), true, true},
      {"an older record of another boot, written since", older(other_boot), false, false},
      {"an older record of an ended process", older(ended), false, true},
      {"an older record of this process", older(self), false, false},
      {"this pid in another time namespace", owner_text(this_pid_elsewhere), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::Sandbox box;
    write(box.dir() / kOwnerRecord, c.record);
    if (c.written_before) {
      const timespec times[2] = {{kBefore, 0}, {kBefore, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, (box.dir() / kOwnerRecord).c_str(), times, 0), 0);
    }
    const UniqueFd dir(::open(box.dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_EQ(folder_owner_is_dead(dir.get()), c.dead);
  }
}

// A folder mounted inside a dead run's hidden folder, here or through
// another mount of its file system: the sweep leaves the mount and all it
// holds.
TEST(PartialFolderSweepAcrossMounts, AMountInsideADeadFolderIsLeftAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  enum class Kind { Bind, Tmpfs };
  struct Case {
    const char* what;
    Kind kind;
  };
  const Case cases[] = {
      {"a bind mount of a folder on the same file system", Kind::Bind},
      {"another file system", Kind::Tmpfs},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::Sandbox box;
    const fs::path out = box.dir() / "out";
    const fs::path hidden = out / (std::string(kPartialPrefix) + "Dead01");
    const fs::path inner = hidden / "inner";
    fs::create_directories(inner);
    write(hidden / kOwnerRecord, ended_owner_record());
    write(hidden / "half.webp", "half");
    const fs::path source = box.dir() / "source";
    fs::create_directories(source);
    const int rc = c.kind == Kind::Bind ? ::mount(source.c_str(), inner.c_str(), nullptr, MS_BIND, nullptr)
                                        : ::mount("tmpfs", inner.c_str(), "tmpfs", 0, "size=1m");
    ASSERT_EQ(rc, 0) << std::strerror(errno);
    struct Unmount {
      fs::path dir;
      ~Unmount() { test::unmount(dir); }
    } const unmount{inner};
    write(inner / "keep.txt", "keep");
    fs::create_directories(inner / "deeper");
    write(inner / "deeper" / "keep.txt", "keep");

    sweep_partial_folders(out.string());

    EXPECT_TRUE(test::is_mount_point(inner));
    EXPECT_EQ(test::read_file(inner / "keep.txt"), "keep");
    EXPECT_EQ(test::read_file(inner / "deeper" / "keep.txt"), "keep");
    EXPECT_FALSE(fs::exists(hidden / "half.webp"));
  }
}

template <int Err>
int fails(int, const char*, int, const char*) {
  errno = Err;
  return -1;
}
int killed(int, const char*, int, const char*) {
  ::raise(SIGKILL);
  return -1;
}
// exFAT and FAT through FUSE, killed before the rename over the placeholder.
const NoReplaceSteps kKilledBeforeTheRename{fails<EINVAL>, fails<EPERM>, kSystemSteps.claim, killed,
                                            kSystemSteps.unlink};

// A run that has ended but whose parent has not waited for it yet (a
// zombie): its hidden folder goes with the next sweep, and a move it left
// half done is finished.
TEST(PartialFolderSweepOwner, AZombieOwnerIsGone) {
  struct Case {
    const char* what;
    bool killed_while_moving;
  };
  const Case cases[] = {
      {"ended after writing its output", false},
      {"killed between claiming the output's name and the rename", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::Sandbox box;
    const fs::path out = box.dir() / "out";
    fs::create_directories(out);
    const pid_t child = ::fork();
    if (child == 0) {
      auto partial = PartialFolder::make(out.string());
      if (!partial) ::_exit(1);
      write(partial->file("pic.webp"), kWebpBytes);
      if (c.killed_while_moving) partial->move_new("pic.webp", kKilledBeforeTheRename);
      // Ends without its folder being removed, as when killed.
      ::_exit(0);
    }
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    ASSERT_EQ(info.si_code, c.killed_while_moving ? CLD_KILLED : CLD_EXITED);
    ASSERT_EQ(partial_folders(out).size(), 1u);

    sweep_partial_folders(out.string());
    EXPECT_EQ(partial_folders(out), std::set<std::string>{});
    if (c.killed_while_moving) {
      EXPECT_EQ(test::read_file(out / "pic.webp"), kWebpBytes);
    }
    ::waitpid(child, nullptr, 0);
  }
}

// A run through one mount of a shared folder (as another machine sees it,
// where a lock is not seen) that is alive while a conversion runs through
// the other mount: the second conversion leaves the first's hidden folder,
// and the first ends well.
class PartialFolderSweepLiveElsewhere : public testing::Test {
 protected:
  void SetUp() override {
    if (!mounts.skipped().empty()) GTEST_SKIP() << "one folder mounted twice: " << mounts.skipped();
    ASSERT_EQ(mounts.failed(), "");
    live_box.place_fake(live_box.ffmpeg_in_dir());
    box.place_fake(box.ffmpeg_in_dir());
    fs::create_directories(mounts.share() / "out");
  }

  // Runs a conversion through `driver` into A while one runs into B.
  void live_folder_stays(const fs::path& driver) {
    const fs::path hold = live_box.dir() / "hold.fifo";
    ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0) << std::strerror(errno);
    test::Sandbox::Options options;
    options.driver = driver;
    options.env["FAKE_FFMPEG_SCRIPT"] =
        live_box.script("output " + kWebp + "\nwrite " + hold.string() + " go\n").string();
    auto live = std::async(std::launch::async, [&] {
      return live_box.run("convert_image_to_webp", image_call("live", a_out).dump(), options);
    });
    test::wait_for_partial_file(a_out, "live.webp", kWebpBytes);

    const auto run = box.run_script("convert_image_to_webp", image_call("other", b_out), "output " + kWebp + "\n");
    EXPECT_TRUE(run.ok) << run.value;
    EXPECT_EQ(partial_folders(b_out).size(), 1u);

    test::release(hold);
    const auto ended = live.get();
    EXPECT_EQ(ended.value, "Conversion successful! Output: " + (a_out / "live.webp").string()) << ended.err;
    EXPECT_EQ(test::read_file(b_out / "live.webp"), kWebpBytes);
    EXPECT_EQ(partial_folders(b_out), std::set<std::string>{});
  }

  test::Sandbox box, live_box;
  test::TwoMounts mounts{fs::canonical(box.dir())};
  const fs::path a_out = mounts.a() / "out";
  const fs::path b_out = mounts.b() / "out";
};

// A clone of this machine (same machine id and host name, another boot id)
// writing into the shared folder.
TEST_F(PartialFolderSweepLiveElsewhere, AClonesFolderStays) {
  if (test::find_tool("unshare").empty()) GTEST_SKIP() << "unshare is not installed";
  const fs::path boot_id = live_box.dir() / "boot_id";
  write(boot_id, "0f0f0f0f-1111-2222-3333-444444444444\n");
  const std::string inside =
      "mount --bind " + boot_id.string() + " /proc/sys/kernel/random/boot_id && exec \"$0\" \"$@\"";
  if (std::system(("unshare --mount --uts sh -c " + test::shell_quote(inside) + " true").c_str()) != 0) {
    GTEST_SKIP() << "cannot make a mount namespace with another boot id";
  }
  live_folder_stays(driver_through(live_box, "clone", "unshare --mount --uts sh -c " + test::shell_quote(inside)));
}

// A process in a time namespace whose boot time is shifted: its start time
// reads differently there.
TEST_F(PartialFolderSweepLiveElsewhere, AFolderOfAnotherTimeNamespaceStays) {
  const std::string unshare = "unshare --time --fork --boottime 100000 --monotonic 100000";
  if (test::find_tool("unshare").empty() || std::system((unshare + " true").c_str()) != 0) {
    GTEST_SKIP() << "cannot make a time namespace";
  }
  live_folder_stays(driver_through(live_box, "timens", unshare));
}

// Removes the first few entries, then the process is killed, as a sweep
// that was cut short.
int unlink_then_killed(int dir, const char* name, int flags) {
  static int left = 10;
  if (--left < 0) ::raise(SIGKILL);
  return ::unlinkat(dir, name, flags);
}

// On FAT32, which lists a folder's entries in the order they were made (the
// owner record first), a sweep killed part way: the record stays while
// anything else does, and the next sweep finishes the removal.
TEST(PartialFolderSweepCutShort, TheNextSweepFinishesIt) {
  test::Sandbox box;
  const test::FuseMount fat(test::kFat32, box.dir());
  if (!fat.skipped().empty()) GTEST_SKIP() << "FAT32 through FUSE: " << fat.skipped();
  ASSERT_EQ(fat.failed(), "");
  const fs::path out = fat.dir() / "out";
  fs::create_directories(out);
  const pid_t maker = ::fork();
  if (maker == 0) {
    auto partial = PartialFolder::make(out.string());
    if (!partial) ::_exit(1);
    for (int i = 0; i < 30; ++i) write(partial->file("segment" + std::to_string(i) + ".ts"), "ts");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(maker, &status, 0), maker);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const auto made = partial_folders(out);
  ASSERT_EQ(made.size(), 1u);
  const fs::path hidden = out / *made.begin();

  const pid_t sweeper = ::fork();
  if (sweeper == 0) {
    const UniqueFd folder(::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    sweep_partial_folders(folder.get(), ::flock, unlink_then_killed);
    ::_exit(0);
  }
  ASSERT_EQ(::waitpid(sweeper, &status, 0), sweeper);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  ASSERT_TRUE(fs::is_directory(hidden));
  EXPECT_TRUE(fs::exists(hidden / kOwnerRecord));
  EXPECT_EQ(names_in(hidden).size(), 21u);

  sweep_partial_folders(out.string());
  EXPECT_EQ(names_in(out), std::set<std::string>{});
}

}  // namespace
}  // namespace pelmo::conversion
