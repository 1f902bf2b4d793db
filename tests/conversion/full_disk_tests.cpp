// A full disk named as the reason a conversion failed, whatever FFmpeg's
// exit code, on file systems that count their free space truly (tmpfs), that
// count space they refuse to give (exFAT through exfat-fuse) and that give no
// totals (FAT32 through fusefat, which also refuses a folder and makes it
// all the same). Each test mounts a small file system, fills it to leave the
// room its case needs, and runs the case's command with the real FFmpeg.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "driver.hpp"
#include "mounts.hpp"
#include "real_media.hpp"

namespace pelmo::test {
namespace {

using nlohmann::json;

struct Case {
  std::string name;
  const FuseKind* fuse;  // none: tmpfs
  std::string command;
  std::string input;    // in the media folder
  std::string folder;   // the output folder, "{out}" for the mount's folder "out"
  std::uintmax_t room;  // what the disk has left when FFmpeg starts; kRoomy: not filled
  std::string answer;   // how it starts, "{out}" as above
  bool whole = false;   // the answer is all of it
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

constexpr std::uintmax_t kRoomy = UINTMAX_MAX;

// The full disk, naming the output where it would have gone.
std::string full(const std::string& output) {
  return "Conversion failed: the disk is full: could not write \"" + output +
         "\": No space left on device (os error 28)";
}
// After a failed exit FFmpeg's own error text follows; after exit code 0 its
// last lines.
const std::string kFailedExit = "\n\nFFmpeg failed with exit code: Some(";
const std::string kCleanExit = "\n\nError details:\n";
// The output folder that a disk without a free cluster cannot hold.
std::string folder_full(const std::string& folder) {
  return "Conversion failed: the disk is full: could not create the output folder \"" + folder +
         "\": No space left on device (os error 28)";
}

std::string with_out(std::string text, const fs::path& out) {
  for (auto at = text.find("{out}"); at != std::string::npos; at = text.find("{out}", at + out.string().size())) {
    text.replace(at, 5, out.string());
  }
  return text;
}

json call(const Case& c, const fs::path& media, const fs::path& out) {
  json args = {{"inputPath", (media / c.input).string()}, {"outputFolder", with_out(c.folder, out)}};
  if (c.command == "convert_video_format") args["outputFormat"] = "mkv";
  if (c.command == "convert_to_hls") args["segmentDuration"] = 1;
  if (c.command == "convert_to_webp") args.update({{"fps", 10}, {"quality", 80}});
  return args;
}

class RealFfmpegOnFullDisk : public RealFfmpegSuite<RealFfmpegOnFullDisk, testing::TestWithParam<Case>> {
 public:
  static std::vector<MediaRecipe> media_recipes() {
    return {
        // Noise barely compresses: megabytes that FFmpeg writes in many pieces.
        {"noise.mp4",
         "-f lavfi -i testsrc=size=160x120:rate=25:duration=3 -f lavfi -i sine=duration=3 "
         "-vf noise=alls=100:allf=t -c:v libx264 -preset ultrafast -qp 0 -pix_fmt yuv420p -c:a aac -shortest"},
        {"clip.mp4",
         "-f lavfi -i testsrc=size=320x240:rate=25:duration=3 -c:v libx264 -preset ultrafast -pix_fmt yuv420p"},
        {"one frame.mp4", "-f lavfi -i testsrc=size=160x120:rate=25 -frames:v 1 -c:v libx264 -pix_fmt yuv420p"},
        // VP9, which MPEG-TS cannot carry.
        {"vp9.webm", "-f lavfi -i testsrc=size=160x120:rate=10:duration=1 -c:v libvpx-vp9 -deadline realtime"},
    };
  }

 protected:
  static void SetUpTestSuite() {
    RealFfmpegSuite::SetUpTestSuite();
    std::ofstream(media("not a video.mp4")) << "text, no media";
  }

  void SetUp() override {
    RealFfmpegSuite::SetUp();
    const FuseKind* fuse = GetParam().fuse;
    if (fuse) {
      fuse_ = std::make_unique<FuseMount>(*fuse, box.dir(), fuse->least_image);
      if (!fuse_->skipped().empty()) GTEST_SKIP() << fuse->name << " through FUSE: " << fuse_->skipped();
      ASSERT_EQ(fuse_->failed(), "");
      out = fuse_->dir() / "out";
    } else {
      tmpfs_ = std::make_unique<SmallDisk>(box.dir() / "mnt", "2m");
      if (!tmpfs_->mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << tmpfs_->why_not();
      out = box.dir() / "mnt" / "out";
    }
    fs::create_directories(out);
    // A file system of its own for each case: fusefat loses count of its
    // free clusters once full.
    if (GetParam().room != kRoomy) leave_room(out.parent_path(), GetParam().room);
  }

  std::unique_ptr<SmallDisk> tmpfs_;
  std::unique_ptr<FuseMount> fuse_;
  fs::path out;
};

// The answer starts with the full disk and names the output where it would
// have gone; FFmpeg's exit-code text follows when it failed. Nothing stays.
TEST_P(RealFfmpegOnFullDisk, TheDiskIsTheReason) {
  const Case& c = GetParam();
  const auto run = box.run(c.command, call(c, media_->dir(), out).dump());
  EXPECT_FALSE(run.ok);
  const std::string answer = with_out(c.answer, out);
  if (c.whole) {
    EXPECT_EQ(run.value, answer);
  } else {
    EXPECT_TRUE(run.value.starts_with(answer)) << run.value;
  }
  EXPECT_TRUE(fs::is_empty(out)) << fs::directory_iterator(out)->path();
}

INSTANTIATE_TEST_SUITE_P(
    FileSystems, RealFfmpegOnFullDisk,
    testing::Values(
        // Writes past the room fail while FFmpeg encodes: exit code 1, and
        // FFmpeg's "No space left on device" lines long gone from its last 20.
        Case{"tmpfs_video", nullptr, "convert_video_format", "noise.mp4", "{out}", 64u << 10,
             full("{out}/noise.mkv") + kFailedExit},
        // exfat-fuse refuses a write that does not fit and counts the room
        // free all the same: the HLS writer says nothing and exits with 0,
        // its segment empty; the stills writer exits with 1.
        Case{"exfat_hls", &kExfat, "convert_to_hls", "clip.mp4", "{out}", 20u << 10, full("{out}/clip") + kCleanExit},
        Case{"exfat_stills", &kExfat, "convert_to_webp", "clip.mp4", "{out}", 12u << 10, full("{out}") + kFailedExit},
        // fusefat says EPERM where it has no room and gives no totals; it
        // refuses a folder and makes it all the same: that folder goes.
        Case{"fat32_hls", &kFat32, "convert_to_hls", "clip.mp4", "{out}", 20u << 10, full("{out}/clip") + kCleanExit},
        Case{"fat32_stills", &kFat32, "convert_to_webp", "clip.mp4", "{out}", 20u << 10, full("{out}") + kFailedExit},
        Case{"fat32_hls_folder", &kFat32, "convert_to_hls", "clip.mp4", "{out}", 0, folder_full("{out}/clip"), true},
        Case{"fat32_output_folders", &kFat32, "convert_to_webp", "clip.mp4", "{out}/new/deeper", 0,
             folder_full("{out}/new/deeper"), true},
        // Failures with room to spare keep their own reasons: no image encoded
        // (nothing written), a codec HLS cannot carry (segments written).
        // A bad input on a full disk: FFmpeg wrote nothing, so the disk is no reason.
        Case{"tmpfs_bad_input", nullptr, "convert_video_format", "not a video.mp4", "{out}", 8u << 10,
             "FFmpeg failed with exit code: Some(1)"},
        Case{"fat32_no_image", &kFat32, "convert_to_webp", "one frame.mp4", "{out}", kRoomy,
             "Conversion failed: no image was written: \"{out}/one frame_0001.webp\" is missing" + kCleanExit},
        Case{"fat32_private_codec", &kFat32, "convert_to_hls", "vp9.webm", "{out}", kRoomy,
             "Conversion failed: the codec vp9 cannot be copied into HLS (MPEG-TS) segments" + kCleanExit}),
    [](const testing::TestParamInfo<Case>& c) { return c.param.name; });

}  // namespace
}  // namespace pelmo::test
