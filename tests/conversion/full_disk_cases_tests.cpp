// A full disk named first where FFmpeg hides it, and never where the disk has
// room: ext4 and FAT32 images filled part way by an HLS conversion or full
// from the start, an SFTP share (sshfs over a socket pair to sftp-server)
// that is full or read-only, and FFmpeg's text that looks like a full disk.
// The fake FFmpeg plays the failures the real one meets at random; its
// write and read errors stay in the answer however many lines follow them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>

#include "driver.hpp"
#include "mounts.hpp"
#include "real_media.hpp"

namespace pelmo::test {
namespace {

using nlohmann::json;

enum class Disk { Roomy, Tmpfs, Ext4, Fat32, SftpFull, SftpReadOnly };

struct Case {
  std::string name;
  Disk disk;
  std::string command;
  std::string input;    // in the media folder
  std::uintmax_t room;  // left on the disk before FFmpeg starts
  std::string answer;   // how it starts, "{out}" for the output folder
  bool whole = false;   // the answer is all of it
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string full(const std::string& output) {
  return "Conversion failed: the disk is full: could not write \"" + output +
         "\": No space left on device (os error 28)";
}
const std::string kFailedExit = "\n\nFFmpeg failed with exit code: Some(";
const std::string kCleanExit = "\n\nError details:\n";

std::string with_out(std::string text, const fs::path& out) {
  for (auto at = text.find("{out}"); at != std::string::npos; at = text.find("{out}", at + out.string().size())) {
    text.replace(at, 5, out.string());
  }
  return text;
}

json call(const std::string& command, const fs::path& input, const fs::path& out) {
  json args = {{"inputPath", input.string()}, {"outputFolder", out.string()}};
  if (command == "convert_video_format") args["outputFormat"] = "mkv";
  if (command == "convert_to_hls") args["segmentDuration"] = 1;
  return args;
}

class RealFfmpegOnFullDiskKinds : public RealFfmpegSuite<RealFfmpegOnFullDiskKinds, testing::TestWithParam<Case>> {
 public:
  static std::vector<MediaRecipe> media_recipes() {
    return {
        // Noise barely compresses: about a megabyte a second, a keyframe each second.
        {"noise.mp4",
         "-f lavfi -i testsrc=size=160x120:rate=25:duration=6 -f lavfi -i sine=duration=6 "
         "-vf noise=alls=100:allf=t -c:v libx264 -preset ultrafast -qp 0 -g 25 -pix_fmt yuv420p "
         "-c:a aac -shortest"},
        // Small segments, one a second.
        {"clip.mp4",
         "-f lavfi -i testsrc=size=320x240:rate=25:duration=10 -c:v libx264 -preset ultrafast -g 25 "
         "-pix_fmt yuv420p"},
        // A tag whose key holds a line feed: FFmpeg's listing of it prints
        // a line of its own, "Y   : No space left on device". PCM sound,
        // which HLS segments cannot carry.
        {"key.mkv",
         "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -f lavfi -i sine=duration=2 "
         "-c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a pcm_s16le "
         "-metadata \"$(printf 'x\\ny=No space left on device')\""},
    };
  }

 protected:
  void SetUp() override {
    RealFfmpegSuite::SetUp();
    const Case& c = GetParam();
    const fs::path mnt = box.dir() / "mnt";
    switch (c.disk) {
      case Disk::Roomy:
        out = box.dir() / "out";
        fs::create_directories(out);
        return;
      case Disk::Tmpfs:
        tmpfs_ = std::make_unique<SmallDisk>(mnt, "2m");
        if (!tmpfs_->mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << tmpfs_->why_not();
        break;
      case Disk::Ext4:
        ext4_ = std::make_unique<FuseMount>(kExt4, box.dir(), 16u << 20, mnt);
        if (!ext4_->skipped().empty()) GTEST_SKIP() << "ext4 image: " << ext4_->skipped();
        ASSERT_EQ(ext4_->failed(), "");
        break;
      case Disk::Fat32:
        fuse_ = std::make_unique<FuseMount>(kFat32, box.dir(), kFat32.least_image);
        if (!fuse_->skipped().empty()) GTEST_SKIP() << "fat32 through FUSE: " << fuse_->skipped();
        ASSERT_EQ(fuse_->failed(), "");
        break;
      case Disk::SftpFull:
      case Disk::SftpReadOnly:
        return share(c.disk == Disk::SftpFull);
    }
    out = mnt / "out";
    fs::create_directories(out);
    leave_room(mnt, c.room);
  }

  // The served folder: on a small ext4 image left with the case's room, or a
  // read-only view of a folder that holds "out".
  void share(bool full_disk) {
    const fs::path served = box.dir() / "served";
    if (full_disk) {
      // ext4, which needs room for a new folder as tmpfs does not.
      ext4_ = std::make_unique<FuseMount>(kExt4, box.dir(), 16u << 20, served);
      if (!ext4_->skipped().empty()) GTEST_SKIP() << "ext4 image: " << ext4_->skipped();
      ASSERT_EQ(ext4_->failed(), "");
      fs::create_directories(served / "out");
      leave_room(served, GetParam().room);
    } else {
      fs::create_directories(box.dir() / "folder" / "out");
      bind_ = std::make_unique<ReadOnlyBind>(box.dir() / "folder", served);
      if (!bind_->mounted()) GTEST_SKIP() << "cannot bind-mount here: " << bind_->why_not();
      ASSERT_EQ(bind_->why_not(), "");
    }
    sftp_ = std::make_unique<SftpShare>(served, box.dir());
    if (!sftp_->skipped().empty()) GTEST_SKIP() << "SFTP share: " << sftp_->skipped();
    ASSERT_EQ(sftp_->failed(), "");
    out = sftp_->dir() / "out";
  }

  void TearDown() override {
    // The share first: it serves a folder on the image or the bind mount.
    sftp_.reset();
    bind_.reset();
    ext4_.reset();
  }

  std::unique_ptr<SmallDisk> tmpfs_;
  std::unique_ptr<FuseMount> ext4_;
  std::unique_ptr<FuseMount> fuse_;
  std::unique_ptr<ReadOnlyBind> bind_;
  std::unique_ptr<SftpShare> sftp_;
  fs::path out;
};

// The answer starts with the case's reason; nothing stays in the folder.
TEST_P(RealFfmpegOnFullDiskKinds, TheAnswerNamesTheReason) {
  const Case& c = GetParam();
  const auto run = box.run(c.command, call(c.command, media_->dir() / c.input, out).dump());
  EXPECT_FALSE(run.ok);
  const std::string answer = with_out(c.answer, out);
  if (c.whole) {
    EXPECT_EQ(run.value, answer);
  } else {
    EXPECT_TRUE(run.value.starts_with(answer)) << run.value;
  }
  if (fs::is_directory(out)) {
    EXPECT_TRUE(fs::is_empty(out)) << fs::directory_iterator(out)->path();
  }
}

const std::string kHiddenFolderFull =
    "Conversion failed: the disk is full: could not make the hidden working folder in \"{out}\": No space left on "
    "device (os error 28)";

INSTANTIATE_TEST_SUITE_P(
    Disks, RealFfmpegOnFullDiskKinds,
    testing::Values(
        // The segment writer meets the full disk, says nothing and exits
        // with 0; once its files are closed the disk has some room again,
        // less than one segment needs.
        Case{"ext4_hls_part_way", Disk::Ext4, "convert_to_hls", "noise.mp4", 1536u << 10,
             full("{out}/noise") + kCleanExit},
        // No room for a folder at all.
        Case{"ext4_no_room_file", Disk::Ext4, "convert_video_format", "clip.mp4", 0, kHiddenFolderFull, true},
        Case{"ext4_no_room_hls", Disk::Ext4, "convert_to_hls", "clip.mp4", 0,
             "Conversion failed: the disk is full: could not create the output folder \"{out}/clip\": No space left "
             "on device (os error 28)",
             true},
        // fusefat refuses a file for want of a cluster with EPERM.
        Case{"fat32_hls_part_way", Disk::Fat32, "convert_to_hls", "clip.mp4", 64u << 10,
             full("{out}/clip") + kFailedExit},
        Case{"fat32_no_room_file", Disk::Fat32, "convert_video_format", "clip.mp4", 0, kHiddenFolderFull, true},
        // sshfs turns the server's full disk into EIO on write and close,
        // and into EEXIST on mkdir.
        Case{"sftp_full_while_writing", Disk::SftpFull, "convert_video_format", "noise.mp4", 256u << 10,
             full("{out}/noise.mkv") + kFailedExit},
        Case{"sftp_full_before", Disk::SftpFull, "convert_video_format", "clip.mp4", 0, kHiddenFolderFull, true},
        // A read-only share: mkdir says EEXIST, a file made there says why.
        Case{"sftp_read_only", Disk::SftpReadOnly, "convert_video_format", "clip.mp4", 0,
             "Conversion failed: could not make the hidden working folder in \"{out}\": Operation not permitted (os "
             "error 1)",
             true},
        Case{"sftp_read_only_hls", Disk::SftpReadOnly, "convert_to_hls", "clip.mp4", 0,
             "Failed to create output folder: Operation not permitted (os error 1)", true},
        // Text FFmpeg prints from the input is no full disk.
        Case{"key_with_line_feed", Disk::Roomy, "convert_to_hls", "key.mkv", 0,
             "Conversion failed: the codec pcm_s16le cannot be copied into HLS (MPEG-TS) segments" + kCleanExit}),
    [](const testing::TestParamInfo<Case>& c) { return c.param.name; });

// The fake FFmpeg: the output it writes, its lines and its exit.
struct FakeCase {
  std::string name;
  Disk disk;            // Roomy, or a Tmpfs or Ext4 left with little room
  std::string script;   // "{lines}" stands for 25 lines of statistics
  std::string answer;   // how it starts, "{out}" for the output folder
  std::string details;  // a line the details hold before the statistics
};

void PrintTo(const FakeCase& c, std::ostream* os) { *os << c.name; }

const std::string kStatistics = "[libx264 @ 0x1] frame I:1 Avg QP:20.00 size: 1000";
const std::string kBadInput =
    "stderr [h264 @ 0x1] Invalid NAL unit size\\n/v/clip.mov: Invalid data found when processing input\\n\nexit 1\n";
const std::string kBadInputAnswer =
    "FFmpeg failed with exit code: Some(1)\n\nError details:\n[h264 @ 0x1] Invalid NAL unit size";

class FullDiskFakeFfmpeg : public testing::TestWithParam<FakeCase> {};

TEST_P(FullDiskFakeFfmpeg, FfmpegsReasonsStay) {
  const FakeCase& c = GetParam();
  Sandbox box;
  box.place_fake(box.ffmpeg_in_dir());
  fs::path out = box.dir() / "out";
  std::unique_ptr<SmallDisk> tmpfs;
  std::unique_ptr<FuseMount> ext4;
  if (c.disk == Disk::Tmpfs) {
    tmpfs = std::make_unique<SmallDisk>(box.dir() / "mnt", "2m");
    if (!tmpfs->mounted()) GTEST_SKIP() << "cannot mount a tmpfs here: " << tmpfs->why_not();
  } else if (c.disk == Disk::Ext4) {
    ext4 = std::make_unique<FuseMount>(kExt4, box.dir(), 16u << 20);
    if (!ext4->skipped().empty()) GTEST_SKIP() << "ext4 image: " << ext4->skipped();
    ASSERT_EQ(ext4->failed(), "");
  }
  if (c.disk != Disk::Roomy) out = box.dir() / "mnt" / "out";
  fs::create_directories(out);
  // The output takes 1.2 MB; under 32 KiB is left once it is written.
  const std::string written(1200u << 10, 'v');
  if (c.disk != Disk::Roomy) leave_room(out.parent_path(), written.size() + (16u << 10));
  std::string script = "output " + written + "\n" + c.script;
  const std::string lines = "stderr-lines 25 " + kStatistics + "\\n\n";
  if (const auto at = script.find("{lines}"); at != std::string::npos) script.replace(at, 7, lines);
  const auto run = box.run_script("convert_video_format", call("convert_video_format", "/v/clip.mov", out), script);
  EXPECT_FALSE(run.ok);
  EXPECT_TRUE(run.value.starts_with(with_out(c.answer, out))) << run.value;
  // The line stands before the statistics, which are the last lines.
  const std::string details = "\n\nError details:\n" + with_out(c.details, out) + "\n" + kStatistics;
  if (!c.details.empty()) {
    EXPECT_NE(run.value.find(details), std::string::npos) << run.value;
  }
  EXPECT_TRUE(fs::is_empty(out));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, FullDiskFakeFfmpeg,
    testing::Values(
        // Decoding the input failed after 1.2 MB were written: once they go
        // the disk has room, FFmpeg's own reason stands.
        FakeCase{"bad_input_on_nearly_full_tmpfs", Disk::Tmpfs, kBadInput, kBadInputAnswer, ""},
        FakeCase{"bad_input_on_nearly_full_ext4", Disk::Ext4, kBadInput, kBadInputAnswer, ""},
        // Text of the input's, printed on a line of its own.
        FakeCase{"line_from_a_tag", Disk::Roomy, "stderr Y             : No space left on device\\n\nexit 1\n",
                 "FFmpeg failed with exit code: Some(1)", ""},
        // A write error on the output, then FFmpeg's statistics.
        FakeCase{"trailer_not_written", Disk::Roomy,
                 "stderr Error writing trailer of $OUT: Input/output error\\n\n{lines}exit 1\n",
                 "Conversion failed: could not write \"{out}/clip.mkv\": Input/output error" + kFailedExit + "1)",
                 "Error writing trailer of {out}/clip.mkv: Input/output error"},
        FakeCase{"share_dropped", Disk::Roomy,
                 "stderr frame=  9\\r[matroska @ 0x1] av_interleaved_write_frame(): Transport endpoint is not "
                 "connected\\n\n{lines}exit 1\n",
                 "Conversion failed: could not write \"{out}/clip.mkv\": Transport endpoint is not connected" +
                     kFailedExit + "1)",
                 "[matroska @ 0x1] av_interleaved_write_frame(): Transport endpoint is not connected"},
        FakeCase{"trailer_not_written_exit_0", Disk::Roomy,
                 "stderr Error writing trailer of $OUT: Input/output error\\n\n{lines}",
                 "Conversion failed: could not write \"{out}/clip.mkv\": Input/output error" + kCleanExit,
                 "Error writing trailer of {out}/clip.mkv: Input/output error"}),
    [](const testing::TestParamInfo<FakeCase>& c) { return c.param.name; });

}  // namespace
}  // namespace pelmo::test
