// Work posted from other threads runs on the thread that iterates the main
// context, whether or not a loop is running when it is posted.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "main_thread.hpp"

namespace {

using webframe::gtk::post_to_main;

TEST(PostToMain, RunsOnTheLoopsThreadWhileTheLoopRuns) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::optional<std::thread::id> ran_on;
  std::thread worker([&] {
    while (!g_main_loop_is_running(loop)) std::this_thread::yield();
    post_to_main([&] {
      ran_on = std::this_thread::get_id();
      g_main_loop_quit(loop);
    });
  });
  g_main_loop_run(loop);
  const auto worker_id = worker.get_id();
  worker.join();
  g_main_loop_unref(loop);
  ASSERT_TRUE(ran_on);
  EXPECT_EQ(*ran_on, std::this_thread::get_id());
  EXPECT_NE(*ran_on, worker_id);
}

// As after the window's loop has ended: nothing iterates the main context
// while the worker posts, and the work must still wait for the main thread.
TEST(PostToMain, WaitsForTheMainThreadWhenNoLoopRuns) {
  std::atomic<bool> ran{false};
  std::thread::id ran_on;
  std::thread worker([&] {
    post_to_main([&] {
      ran_on = std::this_thread::get_id();
      ran = true;
    });
  });
  worker.join();
  EXPECT_FALSE(ran) << "ran on the posting thread";
  while (!ran) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

}  // namespace
