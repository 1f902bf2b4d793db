// Closing the app while an HLS conversion's first look at its input runs:
// that FFmpeg is stopped and the conversion never starts. A program of its
// own: the runtime stops once per process. The fake FFmpeg sits beside this
// test program under FFmpeg's name (see CMakeLists.txt).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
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

TEST(ProbeStop, ClosingDuringTheLookAtTheInputStartsNoConversion) {
  std::string templ = (fs::temp_directory_path() / "pelmo-probe-XXXXXX").string();
  ASSERT_NE(mkdtemp(templ.data()), nullptr);
  const fs::path dir = templ;
  // Each FFmpeg run records its arguments, then waits far longer than the test.
  std::ofstream(dir / "script") << "record " << (dir / "args.json").string() << "\nsleep 600000\n";
  setenv("FAKE_FFMPEG_SCRIPT", (dir / "script").c_str(), 1);

  std::promise<std::pair<bool, Json>> done;
  webframe::AnswerChannel channel([&done](bool ok, const Json& value) { done.set_value({ok, value}); });
  const Json args = {{"inputPath", "/in/phone.mp4"}, {"outputFolder", (dir / "out").string()}, {"segmentDuration", 2}};
  ASSERT_TRUE(dispatch_command({{"convert_to_hls", args, "main", {}}, channel, std::nullopt}));
  // The look at the input has begun once its arguments are on record.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(dir / "args.json") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(dir / "args.json"));

  webframe::stop_runtime();
  auto answer = done.get_future();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  const auto [ok, value] = answer.get();
  EXPECT_FALSE(ok);
  EXPECT_EQ(value, Json("Conversion stopped: the app is closing"));
  // The only FFmpeg run was the look at the input; nothing is left on disk.
  const auto recorded = Json::parse(std::ifstream(dir / "args.json"));
  std::string look;
  for (const auto& arg : recorded["args"]) look += arg.get<std::string>() + " ";
  EXPECT_EQ(look,
            "-v error -i /in/phone.mp4 -an -sn -dn -map_metadata -1 -map_chapters -1 -c:v copy -frames:v 1 -f mov "
            "-movflags frag_keyframe+empty_moov pipe:1 ");
  EXPECT_FALSE(fs::exists(dir / "out" / "phone"));
  unsetenv("FAKE_FFMPEG_SCRIPT");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace pelmo::app
