// The commands with the real FFmpeg on FUSE file systems that have neither
// the no-replace rename nor hard links: exFAT through exfat-fuse (on a loop
// device) and FAT32 through fusefat (on an image file). Each test mounts a
// fresh image and unmounts it however the test ends. Needs root, /dev/fuse,
// loop devices for exFAT and the tools that scripts/install-deps.sh
// installs; where one is missing the test is skipped and says why.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "driver.hpp"
#include "mounts.hpp"
#include "partial_folder.hpp"
#include "partial_owner.hpp"
#include "real_media.hpp"

namespace pelmo::test {
namespace {

using nlohmann::json;

// The codec names of a media file's streams, one a line.
std::string codecs(const fs::path& file) {
  const auto probed =
      json::parse(capture(std::string(PELMO_FFPROBE) + " -v error -show_entries stream=codec_name -of json " +
                          shell_quote(file.string()) + " 2>/dev/null"),
                  nullptr, false);
  std::string names;
  if (probed.is_object()) {
    for (const auto& stream : probed.value("streams", json::array())) names += stream.value("codec_name", "") + "\n";
  }
  return names;
}

// Everything under dir, one relative path a line, in name order.
std::string listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    names.insert(fs::relative(entry.path(), dir).string());
  std::string text;
  for (const auto& name : names) text += name + "\n";
  return text;
}

class RealFfmpegOnFuse : public RealFfmpegSuite<RealFfmpegOnFuse, testing::TestWithParam<FuseKind>> {
 public:
  static std::vector<MediaRecipe> media_recipes() {
    return {
        {"clip.mp4",
         "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -f lavfi -i sine=duration=2 "
         "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest"},
        {"still.png", "-f lavfi -i testsrc=size=160x120 -frames:v 1"},
        {"spin.gif", "-f lavfi -i testsrc=size=80x60:rate=10:duration=1"},
    };
  }

 protected:
  void SetUp() override {
    RealFfmpegSuite::SetUp();
    if (!mount.skipped().empty()) GTEST_SKIP() << GetParam().name << " through FUSE: " << mount.skipped();
    ASSERT_EQ(mount.failed(), "");
    fs::create_directories(out);
  }

  FuseMount mount{GetParam(), box.dir()};
  const fs::path out = mount.dir() / "out";
};

// Each single-file command's output lands, and a hidden folder that a run
// killed before this boot left there goes with the first conversion. An
// output that exists is still refused, unchanged.
TEST_P(RealFfmpegOnFuse, SingleFileOutputsLand) {
  const fs::path leftover = out / ".pelmotravine-partial-Dead01";
  fs::create_directories(leftover);
  std::ofstream(leftover / "still.jpg") << "half written";
  conversion::Owner before_this_boot = conversion::this_process();
  before_this_boot.boot = "0f0f0f0f-0000-0000-0000-000000000000";
  before_this_boot.made = "1000000000";  // 2001
  std::ofstream(leftover / conversion::kOwnerRecord) << conversion::owner_text(before_this_boot);
  const timespec made[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (leftover / conversion::kOwnerRecord).c_str(), made, 0), 0);
  const std::string o = out.string();
  struct Case {
    std::string name;
    json call;
    std::string output, codec;
  };
  const std::vector<Case> cases = {
      {"convert_video_format",
       {{"inputPath", media("clip.mp4").string()}, {"outputFolder", o}, {"outputFormat", "mp4"}},
       "clip.mp4",
       "h264\naac\n"},
      {"convert_image_to_webp",
       {{"inputPath", media("still.png").string()}, {"outputFolder", o}, {"quality", 75}},
       "still.webp",
       "webp\n"},
      {"convert_gif_to_webp",
       {{"inputPath", media("spin.gif").string()}, {"outputFolder", o}, {"quality", 75}},
       "spin.webp",
       "webp\n"},
      {"convert_image_format",
       {{"inputPath", media("still.png").string()}, {"outputFolder", o}, {"outputFormat", "jpg"}, {"quality", 75}},
       "still.jpg",
       "mjpeg\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = box.run(c.name, c.call.dump());
    EXPECT_TRUE(run.ok) << run.value;
    EXPECT_EQ(run.value, "Conversion successful! Output: " + (out / c.output).string());
    // The animated WebP writer's frames are read back as "webp" by ffprobe too.
    EXPECT_EQ(codecs(out / c.output), c.codec);
  }
  EXPECT_EQ(listing(out), "clip.mp4\nspin.webp\nstill.jpg\nstill.webp\n");

  const std::string jpeg = read_file(out / "still.jpg");
  const auto refused = box.run("convert_image_format", cases[3].call.dump());
  EXPECT_EQ(refused.value,
            "Conversion failed: the output file \"" + (out / "still.jpg").string() + "\" already exists");
  EXPECT_EQ(read_file(out / "still.jpg"), jpeg);
}

// The outputs that replace their names land as before: an HLS folder and a
// WebP sequence.
TEST_P(RealFfmpegOnFuse, HlsAndStillsLand) {
  auto run = box.run(
      "convert_to_hls",
      json{{"inputPath", media("clip.mp4").string()}, {"outputFolder", out.string()}, {"segmentDuration", 1}}.dump());
  EXPECT_TRUE(run.ok) << run.value;
  EXPECT_NE(read_file(out / "clip" / "playlist.m3u8").find("playlist0.ts"), std::string::npos);
  EXPECT_EQ(codecs(out / "clip" / "playlist0.ts"), "h264\naac\n");

  run = box.run(
      "convert_to_webp",
      json{{"inputPath", media("clip.mp4").string()}, {"outputFolder", out.string()}, {"fps", 2}, {"quality", 60}}
          .dump());
  EXPECT_TRUE(run.ok) << run.value;
  EXPECT_EQ(codecs(out / "clip_0001.webp"), "webp\n");
  EXPECT_EQ(listing(out).find(".pelmotravine-partial-"), std::string::npos) << listing(out);
}

// The move's steps on the mount itself, where the no-replace rename and hard
// links are missing: a name taken meanwhile is refused, what is there kept
// and no placeholder left; a free name is claimed and the file lands there.
// The partial folder's lock holds against another descriptor.
TEST_P(RealFfmpegOnFuse, TakenNamesAreRefusedAndPartialFoldersLocked) {
  {
    auto partial = conversion::PartialFolder::make(out.string());
    ASSERT_TRUE(partial) << partial.error().text;
    std::ofstream(partial->file("taken.jpg")) << "new";
    std::ofstream(partial->file("free.jpg")) << "new";
    const std::string probe = (out / "probe").string();
    errno = 0;
    EXPECT_NE(::renameat2(AT_FDCWD, partial->file("free.jpg").c_str(), AT_FDCWD, probe.c_str(), RENAME_NOREPLACE), 0);
    EXPECT_EQ(errno, EINVAL) << "the mount now has the no-replace rename: this test no longer tries the claim";
    EXPECT_NE(::link(partial->file("free.jpg").c_str(), probe.c_str()), 0);
    EXPECT_EQ(errno, EPERM) << "the mount now has hard links: this test no longer tries the claim";

    std::ofstream(out / "taken.jpg") << "mine";
    EXPECT_EQ(partial->move_new("taken.jpg"), EEXIST);
    EXPECT_EQ(read_file(out / "taken.jpg"), "mine");
    EXPECT_EQ(partial->move_new("free.jpg"), 0);
    EXPECT_EQ(read_file(out / "free.jpg"), "new");

    const int other = ::open(partial->path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    errno = 0;
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
    ::close(other);
  }
  EXPECT_EQ(listing(out), "free.jpg\ntaken.jpg\n");
}

// A full disk: the hidden folder cannot be made, and the answer says so. A
// full FAT disk through FUSE answers EPERM yet makes the folder: it goes
// all the same.
TEST_P(RealFfmpegOnFuse, AFullDiskKeepsNoHiddenFolder) {
  leave_room(mount.dir(), 0);
  const auto run =
      box.run("convert_image_to_webp",
              json{{"inputPath", media("still.png").string()}, {"outputFolder", out.string()}, {"quality", 75}}.dump());
  EXPECT_TRUE(run.value.starts_with(
      "Conversion failed: the disk is full: could not make the hidden working folder in \"" + out.string() + "\": "))
      << run.value;
  EXPECT_EQ(listing(out), "");
}

INSTANTIATE_TEST_SUITE_P(FileSystems, RealFfmpegOnFuse, testing::Values(kExfat, kFat32),
                         [](const testing::TestParamInfo<FuseKind>& kind) { return kind.param.name; });

}  // namespace
}  // namespace pelmo::test
