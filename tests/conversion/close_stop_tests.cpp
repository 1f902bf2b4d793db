// Closing the app while FFmpeg writes onto a nearly full disk: the app
// stopped FFmpeg, so the disk is not the reason and is not written to
// find out. A program of its own: the runtime stops once per process. The
// fake FFmpeg sits beside this test program under FFmpeg's name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "dispatch.hpp"
#include "webframe/runtime.hpp"

namespace pelmo::app {
namespace {

namespace fs = std::filesystem;
using webframe::Json;

// Fills the file system holding dir, then leaves `room` bytes of it free.
void leave_room(const fs::path& dir, off_t room) {
  const int fd = ::open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'x');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  const off_t size = ::lseek(fd, 0, SEEK_END);
  ASSERT_EQ(::ftruncate(fd, size > room ? size - room : 0), 0);
  ::close(fd);
}

TEST(CloseStop, FfmpegStoppedByTheAppIsNoFullDisk) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  std::string templ = (fs::temp_directory_path() / "pelmo-close-XXXXXX").string();
  ASSERT_NE(mkdtemp(templ.data()), nullptr);
  const fs::path dir = templ;
  const fs::path disk = dir / "disk";
  fs::create_directories(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  fs::create_directories(disk / "out");
  leave_room(disk, 8 << 10);
  // FFmpeg writes some output, says so, then waits far longer than the test.
  std::ofstream(dir / "script") << "output 0123456789\nwrite " << (dir / "writing").string() << " yes\nsleep 600000\n";
  setenv("FAKE_FFMPEG_SCRIPT", (dir / "script").c_str(), 1);

  std::promise<std::pair<bool, Json>> done;
  webframe::AnswerChannel channel([&done](bool ok, const Json& value) { done.set_value({ok, value}); });
  const Json args = {{"inputPath", "/in/clip.mov"}, {"outputFolder", (disk / "out").string()}, {"outputFormat", "mkv"}};
  ASSERT_TRUE(dispatch_command({{"convert_video_format", args, "main", {}}, channel, std::nullopt}));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(dir / "writing") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(dir / "writing"));

  webframe::stop_runtime();
  auto answer = done.get_future();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  const auto [ok, value] = answer.get();
  EXPECT_FALSE(ok);
  EXPECT_TRUE(value.get<std::string>().starts_with("FFmpeg failed with exit code: None")) << value;
  EXPECT_TRUE(fs::is_empty(disk / "out"));
  unsetenv("FAKE_FFMPEG_SCRIPT");
  ::umount2(disk.c_str(), MNT_DETACH);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace pelmo::app
