// Two calls run side by side: each call's fake FFmpeg waits until both have
// started, so calls run one after the other would never finish. The fake sits
// beside this test program under FFmpeg's name (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "dispatch.hpp"

namespace pelmo::app {
namespace {

namespace fs = std::filesystem;
using webframe::Json;

TEST(Concurrency, TwoCallsRunTwoFfmpegsSideBySide) {
  std::string templ = (fs::temp_directory_path() / "pelmo-conc-XXXXXX").string();
  ASSERT_NE(mkdtemp(templ.data()), nullptr);
  const fs::path dir = templ;
  fs::create_directory(dir / "meet");
  // Then each writes a small complete WebP file as its output.
  std::ofstream(dir / "script") << "rendezvous " << (dir / "meet").string() << " 2\n"
                                << "output RIFF\\x0c\\x00\\x00\\x00WEBPVP8L\\x00\\x00\\x00\\x00\n";
  setenv("FAKE_FFMPEG_SCRIPT", (dir / "script").c_str(), 1);

  std::promise<std::pair<bool, Json>> first, second;
  auto call = [&](std::promise<std::pair<bool, Json>>& done, const std::string& name) {
    webframe::AnswerChannel channel([&done](bool ok, const Json& value) { done.set_value({ok, value}); });
    const Json args = {{"inputPath", "/in/" + name + ".png"}, {"outputFolder", (dir / "out").string()}, {"quality", 1}};
    return dispatch_command({{"convert_image_to_webp", args, "main", {}}, channel, std::nullopt});
  };
  ASSERT_TRUE(call(first, "a"));
  ASSERT_TRUE(call(second, "b"));
  for (auto [done, name] : {std::pair{&first, "a"}, std::pair{&second, "b"}}) {
    auto answer = done->get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const auto [ok, value] = answer.get();
    EXPECT_TRUE(ok) << value;
    EXPECT_EQ(value, Json("Conversion successful! Output: " + (dir / "out" / (std::string(name) + ".webp")).string()));
  }
  unsetenv("FAKE_FFMPEG_SCRIPT");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace pelmo::app
