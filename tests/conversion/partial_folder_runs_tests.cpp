// Hidden partial folders across runs, through invoke_command and the fake
// FFmpeg: one whose output folder was renamed meanwhile still goes when its
// conversion ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "driver.hpp"

namespace pelmo::test {
namespace {

using nlohmann::json;

// A WebP file that passes the checks made after FFmpeg exits with 0, in the
// fake's escapes, and its bytes.
const std::string kWebp = "RIFF\\x0c\\x00\\x00\\x00WEBPVP8L\\x00\\x00\\x00\\x00";
const std::string kWebpBytes("RIFF\x0c\0\0\0WEBPVP8L\0\0\0\0", 20);

constexpr std::string_view kPrefix = ".pelmotravine-partial-";

// Everything under dir, one relative path a line.
std::string listing(const fs::path& dir) {
  std::string text;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    text += fs::relative(entry.path(), dir).string() + "\n";
  return text;
}

// Waits until `file` exists inside some hidden partial folder of dir holding
// `bytes`: FFmpeg has written it and goes on to its next step.
void wait_for_partial_file(const fs::path& dir, const std::string& file, const std::string& bytes) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  for (;;) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const fs::path candidate = it->path() / file;
      if (it->path().filename().string().starts_with(kPrefix) && read_file(candidate) == bytes) return;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << file << " never appeared in a partial folder of " << dir;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Lets a fake FFmpeg that is held at "write FIFO ..." go on: opens the named
// pipe for reading (which waits for the writer) and reads to its end.
void release(const fs::path& fifo) {
  const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  char buf[64];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
  ::close(fd);
}

class PartialFolders : public testing::Test {
 protected:
  void SetUp() override {
    box.place_fake(box.ffmpeg_in_dir());
    fs::create_directories(out);
  }

  // A named pipe that holds the fake at "write PATH go" until released.
  fs::path fifo(const std::string& name) const {
    const fs::path path = box.dir() / name;
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
    return path;
  }

  json image_call(const std::string& stem, const fs::path& folder) const {
    return {{"inputPath", "/i/" + stem + ".png"}, {"outputFolder", folder.string()}, {"quality", 5}};
  }

  Sandbox box;
  const fs::path out = fs::canonical(box.dir()) / "out";
};

// The output folder renamed while FFmpeg runs: when the conversion ends, its
// hidden folder goes from the folder's new place, and so does the HLS
// subfolder the conversion made, nothing having landed in it.
TEST_F(PartialFolders, ARenamedOutputFolderKeepsNoHiddenFolder) {
  struct Case {
    std::string what, name;
    json call;
    fs::path watched;  // where the partial folder is made, before the rename
    std::string file, bytes, script;
  };
  const fs::path hold = fifo("hold.fifo");
  const std::string wait_line = "write " + hold.string() + " go\n";
  const std::vector<Case> cases = {
      {"a single file", "convert_image_to_webp", image_call("pic", out), out, "pic.webp", kWebpBytes,
       "output " + kWebp + "\n" + wait_line},
      {"an HLS folder",
       "convert_to_hls",
       {{"inputPath", "/v/clip.mp4"}, {"outputFolder", out.string()}, {"segmentDuration", 1}},
       out / "clip",
       "playlist0.ts",
       "ts",
       "output #EXTM3U\\n#EXTINF:1.0,\\nplaylist0.ts\\n#EXT-X-ENDLIST\\n\nbeside playlist0.ts ts\n" + wait_line},
  };
  const fs::path renamed = box.dir() / "renamed";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(renamed);
    fs::create_directories(out);
    auto answer = std::async(std::launch::async, [&] { return box.run_script(c.name, c.call, c.script); });
    wait_for_partial_file(c.watched, c.file, c.bytes);
    fs::rename(out, renamed);
    release(hold);
    answer.get();
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(listing(renamed), "");
  }
}

}  // namespace
}  // namespace pelmo::test
