// Moving an HLS folder or a WebP sequence into place as one step. A fault
// put in through the move's steps at any file, and file systems that refuse
// part way for real (a full ext4 or FAT32 disk whose output folder cannot
// grow; a shared sticky folder holding another user's images): afterwards
// the output folder holds what it held before, earlier outputs included,
// and nothing new.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.hpp"
#include "driver.hpp"
#include "mounts.hpp"
#include "no_replace_move.hpp"
#include "partial_folder.hpp"
#include "partial_owner.hpp"
#include "replace_all_move.hpp"

namespace pelmo::conversion {
namespace {

namespace fs = std::filesystem;
using test::read_file;

// What a folder holds, hidden partial folders left out: each name with its
// bytes, "-> target" for a symbolic link, "<folder>" for a folder.
std::map<std::string, std::string> contents(const fs::path& dir) {
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(kPartialPrefix)) continue;
    if (entry.is_symlink()) {
      found[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      found[name] = "<folder>";
    } else {
      found[name] = read_file(entry.path());
    }
  }
  return found;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

bool has_partial_folder(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with(kPartialPrefix)) return true;
  }
  return false;
}

// The step a fault is put in, for the file it names, once.
// MadeMeanwhile: another program makes a file at the free name just before
// the no-replace rename.
enum class Step { None, Exchange, Aside, MoveIn, NoReplace, MadeMeanwhile };
struct Fault {
  Step step = Step::None;
  std::string name;
  int err = 0;
};
Fault g_fault;
Fault g_second_fault;

bool fires(Step step, const char* name) {
  for (Fault* fault : {&g_fault, &g_second_fault}) {
    if (fault->step != step || fault->name != name) continue;
    fault->step = Step::None;
    errno = fault->err;
    return true;
  }
  return false;
}

int exchange(int from_dir, const char* from, int to_dir, const char* to) {
  return fires(Step::Exchange, from) ? -1 : kSystemReplaceSteps.exchange(from_dir, from, to_dir, to);
}
// As on FUSE mounts of exFAT and FAT, and SFTP shares.
int no_exchange(int, const char*, int, const char*) {
  errno = EINVAL;
  return -1;
}
// Both moving an earlier entry aside and moving a new file in.
int rename(int from_dir, const char* from, int to_dir, const char* to) {
  const bool aside = std::string_view(to).starts_with(kEarlierPrefix);
  if (fires(aside ? Step::Aside : Step::MoveIn, aside ? from : to)) return -1;
  return kSystemReplaceSteps.rename(from_dir, from, to_dir, to);
}
int rename_noreplace(int from_dir, const char* from, int to_dir, const char* to) {
  if (fires(Step::NoReplace, from)) return -1;
  if (fires(Step::MadeMeanwhile, from)) {
    const UniqueFd made(::openat(to_dir, to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (made.get() < 0 || ::write(made.get(), "made meanwhile", 14) != 14) ADD_FAILURE() << "cannot make " << to;
  }
  return kSystemSteps.rename_noreplace(from_dir, from, to_dir, to);
}

const NoReplaceSteps kNoReplace{rename_noreplace, kSystemSteps.link, kSystemSteps.claim, kSystemSteps.rename,
                                kSystemSteps.unlink};
const ReplaceSteps kSwapping{exchange, rename, &kNoReplace};
const ReplaceSteps kNotSwapping{no_exchange, rename, &kNoReplace};

// A folder with an HLS output from an earlier run, and a new run's files in
// its partial folder: three names replaced (one a symbolic link), one new,
// one earlier segment the new run does not have, the playlist last.
class LandingAll : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(out);
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "victim.ts") << "keep me";
    std::ofstream(out / "playlist.m3u8") << "old list";
    std::ofstream(out / "playlist0.ts") << "old 0";
    fs::create_symlink(elsewhere / "victim.ts", out / "playlist1.ts");
    std::ofstream(out / "playlist2.ts") << "old 2";
    std::ofstream(out / "playlist9.ts") << "old 9";
    std::ofstream(out / "notes.txt") << "mine";
  }

  // As before the first run.
  void reset() {
    fs::remove_all(out);
    fs::remove_all(elsewhere);
    SetUp();
  }

  // Writes the new run's files into `partial`.
  void write_new(const PartialFolder& partial) const {
    for (const auto& [name, bytes] : fresh) std::ofstream(partial.file(name)) << bytes;
  }

  test::Sandbox box;
  const fs::path out = box.dir() / "out";
  const fs::path elsewhere = box.dir() / "elsewhere";
  const std::map<std::string, std::string> fresh{{"playlist.m3u8", "new list"},
                                                 {"playlist0.ts", "new 0"},
                                                 {"playlist1.ts", "new 1"},
                                                 {"playlist2.ts", "new 2"},
                                                 {"playlist3.ts", "new 3"}};
};

// A fault at the first file, one in the middle, the new name and the
// playlist, on file systems that swap names and on those that do not: the
// output folder is as it was, every new file back in the partial folder and
// nothing else left there; once that folder goes, still as it was. A folder
// at an output's name is never replaced.
TEST_F(LandingAll, AFaultAtAnyFileLeavesTheFolderAsItWas) {
  struct Case {
    const char* what;
    const ReplaceSteps& steps;
    Fault fault;
    const char* folder_at;  // a folder holding a file stands at this name
    std::string failed;
    int err;
  };
  const Case cases[] = {
      {"swapping, the first", kSwapping, {Step::Exchange, "playlist0.ts", EIO}, nullptr, "playlist0.ts", EIO},
      {"swapping, the middle", kSwapping, {Step::Exchange, "playlist2.ts", ENOSPC}, nullptr, "playlist2.ts", ENOSPC},
      {"swapping, a new name", kSwapping, {Step::NoReplace, "playlist3.ts", ENOSPC}, nullptr, "playlist3.ts", ENOSPC},
      {"swapping, the playlist", kSwapping, {Step::Exchange, "playlist.m3u8", EPERM}, nullptr, "playlist.m3u8", EPERM},
      {"swapping, a folder in the way", kSwapping, {}, "playlist2.ts", "playlist2.ts", EISDIR},
      {"aside, the first", kNotSwapping, {Step::Aside, "playlist0.ts", EPERM}, nullptr, "playlist0.ts", EPERM},
      {"aside, the middle", kNotSwapping, {Step::MoveIn, "playlist2.ts", EACCES}, nullptr, "playlist2.ts", EACCES},
      {"aside, a new name", kNotSwapping, {Step::NoReplace, "playlist3.ts", ENOSPC}, nullptr, "playlist3.ts", ENOSPC},
      {"aside, the playlist", kNotSwapping, {Step::MoveIn, "playlist.m3u8", EIO}, nullptr, "playlist.m3u8", EIO},
      {"aside, a folder in the way", kNotSwapping, {}, "playlist2.ts", "playlist2.ts", EISDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    if (c.folder_at) {
      fs::remove(out / c.folder_at);
      fs::create_directories(out / c.folder_at);
      std::ofstream(out / c.folder_at / "inside") << "inside";
    }
    const auto before = contents(out);
    g_fault = c.fault;
    {
      auto partial = PartialFolder::make(out.string());
      ASSERT_TRUE(partial) << partial.error().text;
      write_new(*partial);
      std::string failed;
      EXPECT_EQ(partial->move_all("playlist.m3u8", failed, c.steps), c.err) << std::strerror(c.err);
      EXPECT_EQ(failed, c.failed);
      EXPECT_EQ(contents(out), before);
      auto left = contents(partial->path());
      EXPECT_EQ(left.erase(std::string(kOwnerRecord)), 1u);
      EXPECT_EQ(left, fresh);
    }
    EXPECT_EQ(contents(out), before);
    if (c.folder_at) {
      EXPECT_EQ(read_file(out / c.folder_at / "inside"), "inside");
    }
    EXPECT_EQ(read_file(elsewhere / "victim.ts"), "keep me");
    g_fault = {};
  }
}

// A file another program makes at a new name while the move runs is
// replaced like an earlier output, never unseen: when a later file fails,
// it is back at its name.
TEST_F(LandingAll, AFileMadeMeanwhileIsBackAfterAFault) {
  for (const ReplaceSteps* steps : {&kSwapping, &kNotSwapping}) {
    SCOPED_TRACE(steps == &kSwapping ? "swapping" : "aside");
    reset();
    auto expected = contents(out);
    expected["playlist3.ts"] = "made meanwhile";
    g_fault = {Step::MadeMeanwhile, "playlist3.ts", 0};
    g_second_fault = {steps == &kSwapping ? Step::Exchange : Step::MoveIn, "playlist.m3u8", EIO};
    {
      auto partial = PartialFolder::make(out.string());
      ASSERT_TRUE(partial) << partial.error().text;
      write_new(*partial);
      std::string failed;
      EXPECT_EQ(partial->move_all("playlist.m3u8", failed, *steps), EIO);
      EXPECT_EQ(failed, "playlist.m3u8");
    }
    EXPECT_EQ(contents(out), expected);
    g_fault = g_second_fault = {};
  }
}

// With no fault, on file systems that swap names and on those that do not:
// the new files replace the earlier ones of their names, a link replaced
// and never written through; the earlier segment past the new last one and
// the other files stay; the replaced entries go with the partial folder.
TEST_F(LandingAll, TheNewFilesReplaceOnlyTheirNames) {
  for (const ReplaceSteps* steps : {&kSwapping, &kNotSwapping}) {
    SCOPED_TRACE(steps == &kSwapping ? "swapping" : "aside");
    reset();
    {
      auto partial = PartialFolder::make(out.string());
      ASSERT_TRUE(partial) << partial.error().text;
      write_new(*partial);
      std::string failed;
      EXPECT_EQ(partial->move_all("playlist.m3u8", failed, *steps), 0) << failed;
    }
    auto expected = fresh;
    expected["playlist9.ts"] = "old 9";
    expected["notes.txt"] = "mine";
    EXPECT_EQ(contents(out), expected);
    EXPECT_FALSE(has_partial_folder(out));
    EXPECT_EQ(read_file(elsewhere / "victim.ts"), "keep me");
  }
}

// A disk with no free block left, whose output folder must grow for the new
// names: the earlier images of the same names are swapped or moved aside,
// then a new name finds no room. ext4 answers ENOSPC; exFAT and FAT32
// through FUSE ENOSPC or EPERM. Everything that moved goes back.
class LandingOnAFullDisk : public testing::TestWithParam<test::FuseKind> {};

TEST_P(LandingOnAFullDisk, NothingNewStaysWhereTheFolderCannotGrow) {
  const test::Sandbox box;
  const test::FuseMount mount(GetParam(), box.dir(), GetParam().least_image);
  if (!mount.skipped().empty()) GTEST_SKIP() << GetParam().name << ": " << mount.skipped();
  ASSERT_EQ(mount.failed(), "");
  const fs::path out = mount.dir() / "out";
  fs::create_directories(out);
  // Names long enough that a directory block holds few of them.
  const std::string stem = "a clip from the team's shared recording";
  auto image = [&](int number) {
    std::string digits = std::to_string(number);
    return stem + "_" + std::string(4 - digits.size(), '0') + digits + ".webp";
  };
  std::ofstream(out / image(1)) << "earlier 1";
  std::ofstream(out / image(2)) << "earlier 2";
  {
    auto partial = PartialFolder::make(out.string());
    ASSERT_TRUE(partial) << partial.error().text;
    for (int number = 1; number <= 60; ++number) std::ofstream(partial->file(image(number))) << "new " << number;
    test::leave_room(mount.dir(), 0);
    const auto before = contents(out);
    std::string failed;
    const int err = partial->move_all("", failed);
    EXPECT_TRUE(err == ENOSPC || err == EPERM) << std::strerror(err);
    EXPECT_NE(failed, "");
    EXPECT_EQ(contents(out), before);
  }
  EXPECT_EQ(contents(out), (std::map<std::string, std::string>{{image(1), "earlier 1"}, {image(2), "earlier 2"}}));
  EXPECT_FALSE(has_partial_folder(out));
}

// Free blocks of the file system holding dir.
std::uintmax_t free_blocks(const fs::path& dir) {
  struct statvfs st{};
  return ::statvfs(dir.c_str(), &st) == 0 ? st.f_bfree : 0;
}

// The real WebP stills conversion on a small ext4 disk, into a folder that
// already holds two earlier images of the names it writes: given just the
// room FFmpeg needs, FFmpeg succeeds, and then the folder must grow for the
// other names. The room is found from a run with plenty of it, then added
// to a block at a time while FFmpeg itself runs out of it. The answer
// names the file and the full disk; nothing new stays, the earlier images
// are as they were.
TEST(RealFfmpegOnANearlyFullDisk, LandingWholeOrNotAtAll) {
  const test::Sandbox box;
  fs::create_directories(box.dir() / "binaries");
  fs::create_symlink(PELMO_SYSTEM_FFMPEG, box.ffmpeg_in_binaries());
  // A long name, so that a directory block holds only a few images.
  const std::string stem(200, 'c');
  const fs::path clip = box.dir() / (stem + ".mp4");
  ASSERT_EQ(std::system((std::string(PELMO_SYSTEM_FFMPEG) +
                         " -v error -nostdin -y -f lavfi -i testsrc=size=160x120:rate=10:duration=2 -c:v libx264 "
                         "-preset ultrafast -pix_fmt yuv420p " +
                         test::shell_quote(clip.string()))
                            .c_str()),
            0);
  const std::map<std::string, std::string> earlier{{stem + "_0001.webp", "earlier 1"},
                                                   {stem + "_0002.webp", "earlier 2"}};
  // A fresh disk holding the earlier images, with `room` blocks left (none
  // given: all it has); what the conversion answered and what it left, and
  // the blocks it used.
  struct Run {
    std::string value;
    std::map<std::string, std::string> out;
    std::uintmax_t used = 0;
    std::string skipped;
  };
  int tries = 0;
  auto convert = [&](std::optional<std::uintmax_t> room) {
    const fs::path work = box.dir() / ("disk" + std::to_string(++tries));
    fs::create_directories(work);
    const test::FuseMount disk(test::kExt4, work, test::kExt4.least_image);
    Run run;
    if (!disk.skipped().empty() || !disk.failed().empty()) {
      run.skipped = disk.skipped() + disk.failed();
      return run;
    }
    const fs::path out = disk.dir() / "out";
    fs::create_directories(out);
    for (const auto& [name, bytes] : earlier) std::ofstream(out / name) << bytes;
    struct statvfs st{};
    ::statvfs(disk.dir().c_str(), &st);
    if (room) test::leave_room(disk.dir(), *room * st.f_bsize);
    const auto before = free_blocks(disk.dir());
    run.value = box.run("convert_to_webp",
                        nlohmann::json{
                            {"inputPath", clip.string()}, {"outputFolder", out.string()}, {"fps", 10}, {"quality", 50}}
                            .dump())
                    .value;
    run.used = before - free_blocks(disk.dir());
    run.out = contents(out);
    EXPECT_FALSE(has_partial_folder(out));
    return run;
  };
  const Run plenty = convert(std::nullopt);
  if (!plenty.skipped.empty()) GTEST_SKIP() << "ext4 on an image: " << plenty.skipped;
  ASSERT_TRUE(plenty.value.starts_with("Conversion successful!")) << plenty.value;
  ASSERT_EQ(plenty.out.size(), 20u);
  Run tight;
  for (std::uintmax_t room = plenty.used; room < plenty.used + 16; ++room) {
    tight = convert(room);
    const bool ffmpeg_ran_out =
        tight.value.find("could not move") == std::string::npos && !tight.value.starts_with("Conversion successful!");
    if (!ffmpeg_ran_out) break;
  }
  EXPECT_TRUE(tight.value.starts_with("Conversion failed: the disk is full: could not move \"" +
                                      (box.dir() / "disk").string()))
      << tight.value;
  EXPECT_NE(tight.value.find("No space left on device (os error 28)"), std::string::npos) << tight.value;
  EXPECT_EQ(tight.out, earlier);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, LandingOnAFullDisk, testing::Values(test::kExt4, test::kExfat, test::kFat32),
                         [](const testing::TestParamInfo<test::FuseKind>& kind) { return kind.param.name; });

// A shared team folder (sticky, open to all) holding another user's images
// at names the new run also writes: the conversion, run as a third user, is
// refused at the first of them, and none of its images stays. The other
// user's images are kept as they were.
TEST(LandingInATeamFolder, AnotherUsersImagesStopTheWholeSequence) {
  if (::geteuid() != 0) GTEST_SKIP() << "making files of other users needs root";
  const std::string setpriv = test::find_tool("setpriv");
  if (setpriv.empty()) GTEST_SKIP() << "setpriv is not installed (util-linux)";
  constexpr uid_t kTheirs = 12345;
  constexpr uid_t kMine = 12346;
  const test::Sandbox box;
  fs::permissions(box.dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
  fs::create_directories(box.dir() / "binaries");
  fs::create_symlink(PELMO_SYSTEM_FFMPEG, box.ffmpeg_in_binaries());
  const fs::path clip = box.dir() / "clip.mp4";
  ASSERT_EQ(std::system((std::string(PELMO_SYSTEM_FFMPEG) +
                         " -v error -nostdin -y -f lavfi -i testsrc=size=160x120:rate=10:duration=2 -c:v libx264 "
                         "-preset ultrafast -pix_fmt yuv420p " +
                         test::shell_quote(clip.string()))
                            .c_str()),
            0);
  const fs::path as_another_user = box.dir() / "as-another-user";
  std::ofstream(as_another_user) << "#!/bin/sh\nexec " << test::shell_quote(setpriv) << " --reuid=" << kMine
                                 << " --regid=" << kMine << " --clear-groups " << test::shell_quote(box.driver())
                                 << " \"$@\"\n";
  fs::permissions(as_another_user, fs::perms::owner_all | fs::perms::others_exec | fs::perms::others_read);

  struct Case {
    const char* what;
    std::vector<std::string> theirs;
  };
  const Case cases[] = {
      {"the first images", {"clip_0001.webp", "clip_0002.webp"}},
      {"images past the first nine", {"clip_0010.webp", "clip_0011.webp"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path team = box.dir() / "team";
    fs::remove_all(team);
    fs::create_directories(team);
    fs::permissions(team, fs::perms::all | fs::perms::sticky_bit);
    for (const auto& name : c.theirs) {
      std::ofstream(team / name) << "theirs";
      ASSERT_EQ(::chown((team / name).c_str(), kTheirs, kTheirs), 0);
    }
    test::Sandbox::Options options;
    options.driver = as_another_user;
    const auto run = box.run(
        "convert_to_webp",
        nlohmann::json{{"inputPath", clip.string()}, {"outputFolder", team.string()}, {"fps", 10}, {"quality", 50}}
            .dump(),
        options);
    EXPECT_EQ(run.value, "Conversion failed: could not move \"" + (team / c.theirs[0]).string() +
                             "\" into place: Operation not permitted (os error 1)");
    EXPECT_EQ(names_in(team), std::set<std::string>(c.theirs.begin(), c.theirs.end()));
    for (const auto& name : c.theirs) {
      EXPECT_EQ(read_file(team / name), "theirs");
      struct stat st;
      ASSERT_EQ(::stat((team / name).c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, kTheirs);
    }
  }
}

}  // namespace
}  // namespace pelmo::conversion
