// The set-up the suites that run the real FFmpeg share: each suite's media,
// made once before its first test with the system's FFmpeg, and for each test
// a sandbox with that FFmpeg linked in as the app's own.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver.hpp"

namespace pelmo::test {

// One file of a suite's media: the FFmpeg options that make it.
struct MediaRecipe {
  std::string name;
  std::string options;
};

// Runs the system's FFmpeg quietly, overwriting output: "ffmpeg -v error
// -nostdin -y OPTIONS OUTPUT" in the folder cwd (this process's when empty).
// FFmpeg's exit status.
int run_system_ffmpeg(const std::string& options, const fs::path& output, const fs::path& cwd = {});

// A temporary folder holding media made from recipes, in their order and in
// that folder, so that a recipe may read the files made before it.
class MediaFolder {
 public:
  explicit MediaFolder(const std::vector<MediaRecipe>& recipes);

  const fs::path& dir() const { return folder_.dir(); }
  // The names of the media that could not be made; empty when all were.
  const std::string& failed() const { return failed_; }

 private:
  Sandbox folder_;
  std::string failed_;
};

// The base of a suite's fixture. Suite names its media in a public static
// media_recipes(); Base is testing::Test or a testing::TestWithParam.
template <class Suite, class Base = testing::Test>
class RealFfmpegSuite : public Base {
 protected:
  static void SetUpTestSuite() {
    media_ = new MediaFolder(Suite::media_recipes());
    ASSERT_EQ(media_->failed(), "") << "cannot make the test media";
  }
  static void TearDownTestSuite() {
    delete media_;
    media_ = nullptr;
  }

  void SetUp() override {
    fs::create_directories(box.dir() / "binaries");
    fs::create_symlink(PELMO_SYSTEM_FFMPEG, box.ffmpeg_in_binaries());
  }

  static fs::path media(const std::string& name) { return media_->dir() / name; }

  static inline MediaFolder* media_ = nullptr;
  Sandbox box;

 private:
  RealFfmpegSuite() = default;
  friend Suite;
};

}  // namespace pelmo::test
