// Hidden partial folders across runs, through invoke_command and the fake
// FFmpeg: one left by a run that was killed goes with the next conversion
// into its folder, one a running conversion uses stays, and one whose output
// folder was renamed meanwhile still goes when its conversion ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driver.hpp"
#include "held_runs.hpp"
#include "mounts.hpp"

extern char** environ;

namespace pelmo::test {
namespace {

using nlohmann::json;

// A WebP file that passes the checks made after FFmpeg exits with 0, in the
// fake's escapes, and its bytes.
const std::string kWebp = "RIFF\\x0c\\x00\\x00\\x00WEBPVP8L\\x00\\x00\\x00\\x00";
const std::string kWebpBytes("RIFF\x0c\0\0\0WEBPVP8L\0\0\0\0", 20);

constexpr std::string_view kPrefix = ".pelmotravine-partial-";

// The entries of dir, by name; hidden partial folders as "partial:" and the
// names of what they hold.
std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kPrefix)) {
      names.insert(name);
      continue;
    }
    std::string inside = "partial:";
    for (const auto& file : fs::directory_iterator(entry.path())) {
      if (file.path().filename() != ".pelmotravine-owner") inside += file.path().filename().string() + " ";
    }
    names.insert(inside);
  }
  return names;
}

// Everything under dir, one relative path a line.
std::string listing(const fs::path& dir) {
  std::string text;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    text += fs::relative(entry.path(), dir).string() + "\n";
  return text;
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

  // Starts the driver in a process group of its own, which the fake FFmpeg
  // it starts joins, and does not wait: the group's id.
  pid_t start(const std::string& name, const json& call, const std::string& script_text) const {
    std::vector<std::string> env_text{"FAKE_FFMPEG_SCRIPT=" + box.script(script_text).string()};
    for (char** e = environ; *e; ++e) {
      if (!std::string_view(*e).starts_with("FAKE_FFMPEG_SCRIPT=")) env_text.emplace_back(*e);
    }
    std::vector<char*> envp;
    envp.reserve(env_text.size() + 1);
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    std::string program = box.driver().string();
    std::string args = call.dump();
    std::vector<char*> argv{program.data(), const_cast<char*>(name.c_str()), args.data(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    EXPECT_EQ(rc, 0) << std::strerror(rc);
    return pid;
  }

  // Waits for the driver's exit: its exit status.
  static int finish(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  Sandbox box;
  const fs::path out = fs::canonical(box.dir()) / "out";
};

// A run killed outright (its FFmpeg with it) leaves its hidden folder and the
// file FFmpeg wrote there; the next conversion into that folder removes it.
// Hidden folders of conversions still running stay, and those conversions
// end as usual.
TEST_F(PartialFolders, AKilledRunsFolderGoesWithTheNextConversionThere) {
  const fs::path hold_dead = fifo("dead.fifo");
  const fs::path hold_live = fifo("live.fifo");
  const pid_t dead = start("convert_image_to_webp", image_call("dead", out),
                           "output " + kWebp + "\nwrite " + hold_dead.string() + " go\n");
  const pid_t live = start("convert_image_to_webp", image_call("live", out),
                           "output " + kWebp + "\nwrite " + hold_live.string() + " go\n");
  wait_for_partial_file(out, "dead.webp", kWebpBytes);
  wait_for_partial_file(out, "live.webp", kWebpBytes);
  const std::set<std::string> both = {"partial:dead.webp ", "partial:live.webp "};
  ASSERT_EQ(entries(out), both);

  // Another conversion into the folder meanwhile: both are in use and stay.
  auto run = box.run_script("convert_image_to_webp", image_call("first", out), "output " + kWebp + "\n");
  EXPECT_TRUE(run.ok) << run.value;
  EXPECT_EQ(entries(out), (std::set<std::string>{"first.webp", "partial:dead.webp ", "partial:live.webp "}));

  // The app and its FFmpeg killed at once, as by a crash or a power cut.
  ASSERT_EQ(::kill(-dead, SIGKILL), 0);
  EXPECT_EQ(finish(dead), 128 + SIGKILL);
  EXPECT_EQ(entries(out), (std::set<std::string>{"first.webp", "partial:dead.webp ", "partial:live.webp "}));

  run = box.run_script("convert_image_to_webp", image_call("second", out), "output " + kWebp + "\n");
  EXPECT_TRUE(run.ok) << run.value;
  EXPECT_EQ(entries(out), (std::set<std::string>{"first.webp", "second.webp", "partial:live.webp "}));

  // The conversion that kept running ends well.
  release(hold_live);
  EXPECT_EQ(finish(live), 0);
  EXPECT_EQ(entries(out), (std::set<std::string>{"first.webp", "second.webp", "live.webp"}));
  EXPECT_EQ(read_file(out / "live.webp"), kWebpBytes);
}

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

class PartialFoldersOnTwoMounts : public PartialFolders {
 protected:
  void SetUp() override {
    PartialFolders::SetUp();
    if (!mounts.skipped().empty()) GTEST_SKIP() << "one folder mounted twice: " << mounts.skipped();
    ASSERT_EQ(mounts.failed(), "");
    fs::create_directories(mounts.share() / "out");
  }

  TwoMounts mounts{box.dir()};
  const fs::path a_out = mounts.a() / "out";
  const fs::path b_out = mounts.b() / "out";
};

// A conversion through one mount while another runs into the same folder
// through the other, where the running one's lock is not seen: its hidden
// folder stays, and its output lands.
TEST_F(PartialFoldersOnTwoMounts, ALiveRunsFolderStaysThroughTheOtherMount) {
  const fs::path hold = fifo("live.fifo");
  const pid_t live = start("convert_image_to_webp", image_call("live", a_out),
                           "output " + kWebp + "\nwrite " + hold.string() + " go\n");
  wait_for_partial_file(a_out, "live.webp", kWebpBytes);

  const auto run = box.run_script("convert_image_to_webp", image_call("other", b_out), "output " + kWebp + "\n");
  EXPECT_TRUE(run.ok) << run.value;
  EXPECT_EQ(entries(a_out), (std::set<std::string>{"other.webp", "partial:live.webp "}));

  release(hold);
  EXPECT_EQ(finish(live), 0);
  EXPECT_EQ(entries(b_out), (std::set<std::string>{"live.webp", "other.webp"}));
  EXPECT_EQ(read_file(b_out / "live.webp"), kWebpBytes);
}

// A run killed outright through one mount: the next conversion into the
// folder removes its hidden folder, through that mount or the other.
TEST_F(PartialFoldersOnTwoMounts, AKilledRunsFolderGoesThroughEitherMount) {
  for (const auto& next : {a_out, b_out}) {
    SCOPED_TRACE(next.string());
    fs::remove_all(mounts.share() / "out");
    fs::create_directories(mounts.share() / "out");
    const fs::path hold = fifo("dead-" + next.parent_path().filename().string() + ".fifo");
    const pid_t dead = start("convert_image_to_webp", image_call("dead", a_out),
                             "output " + kWebp + "\nwrite " + hold.string() + " go\n");
    wait_for_partial_file(a_out, "dead.webp", kWebpBytes);
    ASSERT_EQ(::kill(-dead, SIGKILL), 0);
    EXPECT_EQ(finish(dead), 128 + SIGKILL);

    const auto run = box.run_script("convert_image_to_webp", image_call("next", next), "output " + kWebp + "\n");
    EXPECT_TRUE(run.ok) << run.value;
    EXPECT_EQ(entries(next), std::set<std::string>{"next.webp"});
  }
}

// A read-only bind mount of a folder, undone when this goes.
class ReadOnlyView {
 public:
  ReadOnlyView(const fs::path& source, const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir);
    if (::mount(source.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      skipped_ = std::string("cannot bind-mount: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
    if (::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
      skipped_ = std::string("cannot make a bind mount read-only: ") + std::strerror(errno);
    }
  }
  ~ReadOnlyView() {
    if (mounted_) unmount(dir_);
  }
  ReadOnlyView(const ReadOnlyView&) = delete;
  ReadOnlyView& operator=(const ReadOnlyView&) = delete;
  const std::string& skipped() const { return skipped_; }

 private:
  fs::path dir_;
  bool mounted_ = false;
  std::string skipped_;
};

// Where the hidden folder cannot be made though the output folder is there,
// the answer says so, naming the folder it was to be made in.
TEST_F(PartialFolders, AHiddenFolderThatCannotBeMadeIsNamed) {
  const fs::path ro = fs::canonical(box.dir()) / "ro";
  const ReadOnlyView view(out, ro);
  if (!view.skipped().empty()) GTEST_SKIP() << view.skipped();
  const std::string expected = "Conversion failed: could not make the hidden working folder in \"" + ro.string() +
                               "\": Read-only file system (os error 30)";
  auto run = box.run_script("convert_image_to_webp", image_call("pic", ro), "output " + kWebp + "\n");
  EXPECT_EQ(run.value, expected);
  run = box.run_script("convert_to_webp",
                       {{"inputPath", "/v/clip.mp4"}, {"outputFolder", ro.string()}, {"fps", 1}, {"quality", 5}},
                       "output " + kWebp + "\n");
  EXPECT_EQ(run.value, expected);
  EXPECT_EQ(listing(out), "");
}

}  // namespace
}  // namespace pelmo::test
