// Work handed over from other threads runs on the thread that iterates the
// main context, whether or not a loop is running when it is handed over; work
// handed over on that thread inside the loop runs at once.
#include "main_thread.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using webframe::gtk::run_on_main;

TEST(RunOnMain, RunsOnTheLoopsThreadWhileTheLoopRuns) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::optional<std::thread::id> ran_on;
  std::thread worker([&] {
    while (!g_main_loop_is_running(loop)) std::this_thread::yield();
    run_on_main([&] {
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
TEST(RunOnMain, WaitsForTheMainThreadWhenNoLoopRuns) {
  std::atomic<bool> ran{false};
  std::thread::id ran_on;
  std::thread worker([&] {
    run_on_main([&] {
      ran_on = std::this_thread::get_id();
      ran = true;
    });
  });
  worker.join();
  EXPECT_FALSE(ran) << "ran on the posting thread";
  while (!ran) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

// An answer made in one of the loop's callbacks (a chooser's response) must
// not wait behind the work queued before it at the same priority (GDK's
// events, say).
TEST(RunOnMain, RunsAtOnceInsideTheLoopAheadOfQueuedWork) {
  struct State {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::vector<std::string> order;
  } state;
  g_idle_add(
      +[](gpointer data) {
        auto* s = static_cast<State*>(data);
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            +[](gpointer inner) {
              auto* t = static_cast<State*>(inner);
              t->order.emplace_back("queued before");
              g_main_loop_quit(t->loop);
              return G_SOURCE_REMOVE;
            },
            s, nullptr);
        run_on_main([s] { s->order.emplace_back("handed over"); });
        s->order.emplace_back("callback returned");
        return G_SOURCE_REMOVE;
      },
      &state);
  g_main_loop_run(state.loop);
  g_main_loop_unref(state.loop);
  EXPECT_EQ(state.order, (std::vector<std::string>{"handed over", "callback returned", "queued before"}));
}

}  // namespace
