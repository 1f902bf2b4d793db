// The command dispatch: which names it takes, and that the task it starts
// runs on the task runtime and answers once.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dispatch.hpp"

namespace pelmo::app {
namespace {

using webframe::Json;

struct Answer {
  bool ok;
  Json value;
  std::thread::id thread;
};

// A record whose answers are collected; the promise fires at the first one.
struct Probe {
  std::mutex mutex;
  std::vector<Answer> answers;
  std::promise<void> first;

  webframe::CallRecord record(const std::string& name, Json payload) {
    webframe::AnswerChannel channel([this](bool ok, Json value) {
      std::lock_guard lock(mutex);
      answers.push_back({ok, std::move(value), std::this_thread::get_id()});
      if (answers.size() == 1) first.set_value();
    });
    return {{name, std::move(payload), "main", {}}, channel, std::nullopt};
  }
};

TEST(Dispatch, RefusesEveryOtherNameWithoutAnswering) {
  for (const std::string name :
       {"", "Convert_to_hls", "convert_to_hls ", "convert_to_webpx", "convert_to_webp_x",
        "convert_image_to_web", "convert_video_formats", "convert_image_to_webp_", "plugin:dialog|open",
        "convert_image_formaT"}) {
    Probe probe;
    webframe::CallRecord record = probe.record(name, Json::object());
    const auto channel = record.answer;
    EXPECT_FALSE(dispatch_command(std::move(record))) << name;
    EXPECT_FALSE(channel.answered()) << name;
  }
}

TEST(Dispatch, RunsEachCommandOnTheRuntimeAndAnswersOnce) {
  // An empty argument object makes every command answer at its first key,
  // before it looks for FFmpeg, so the test needs no FFmpeg.
  const std::vector<std::pair<std::string, std::string>> commands = {
      {"convert_to_hls", "inputPath"},        {"convert_to_webp", "inputPath"},
      {"convert_gif_to_webp", "inputPath"},   {"convert_video_format", "inputPath"},
      {"convert_image_format", "inputPath"},  {"convert_image_to_webp", "inputPath"},
  };
  for (const auto& [name, key] : commands) {
    Probe probe;
    auto answered = probe.first.get_future();
    ASSERT_TRUE(dispatch_command(probe.record(name, Json::object()))) << name;
    ASSERT_EQ(answered.wait_for(std::chrono::seconds(10)), std::future_status::ready) << name;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard lock(probe.mutex);
    ASSERT_EQ(probe.answers.size(), 1u) << name;
    EXPECT_FALSE(probe.answers[0].ok);
    EXPECT_EQ(probe.answers[0].value, Json("invalid args `" + key + "` for command `" + name +
                                           "`: command " + name + " missing required key " + key));
    EXPECT_NE(probe.answers[0].thread, std::this_thread::get_id());
  }
}

TEST(Dispatch, TwoIdenticalCallsGetTwoAnswers) {
  Probe a, b;
  auto fa = a.first.get_future(), fb = b.first.get_future();
  ASSERT_TRUE(dispatch_command(a.record("convert_video_format", Json::array())));
  ASSERT_TRUE(dispatch_command(b.record("convert_video_format", Json::array())));
  EXPECT_EQ(fa.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(fb.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace pelmo::app
