// The end of the process stops the children whose exits are awaited: asked
// with SIGTERM, killed with SIGKILL after the grace period, reaped by their
// waits. A program of its own: the runtime stops once per process.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "child_process.hpp"
#include "webframe/runtime.hpp"

namespace pelmo::conversion {
namespace {

namespace asio = boost::asio;
using ExitResult = webframe::Result<std::optional<std::int32_t>>;

// Reads the child's standard output up to its first line.
std::string first_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
  return line;
}

TEST(RuntimeStop, StopsAndReapsTheChildrenBeingWaitedFor) {
  // One child ends on SIGTERM; the other ignores it once it says so.
  auto polite = start_child("/bin/sleep", {"60"}, "");
  auto stubborn = start_child("/bin/sh", {"-c", "trap '' TERM; echo ready; exec /bin/sleep 60"}, "");
  ASSERT_TRUE(polite && stubborn);
  ASSERT_EQ(first_line(stubborn->out.get()), "ready");

  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  // As the dispatch does for a command: the stop waits until both waits end.
  auto hold = std::make_shared<webframe::RuntimeTask>();
  std::optional<ExitResult> outcomes[2];
  const pid_t pids[2] = {polite->pid, stubborn->pid};
  for (int i = 0; i < 2; ++i) {
    asio::co_spawn(io, wait_for_exit(pids[i]), [&, i, hold](const std::exception_ptr& e, ExitResult result) {
      if (!e) outcomes[i].emplace(std::move(result));
    });
  }
  hold.reset();

  webframe::stop_runtime(std::chrono::milliseconds(200), std::chrono::minutes(2));
  work.reset();
  runner.join();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "ends on SIGTERM" : "ignores SIGTERM");
    ASSERT_TRUE(outcomes[i].has_value());
    ASSERT_TRUE(*outcomes[i]) << outcomes[i]->error().text;
    EXPECT_FALSE(outcomes[i]->value().has_value()) << "ended by a signal, not an exit code";
    errno = 0;
    EXPECT_EQ(::waitpid(pids[i], nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }
  EXPECT_TRUE(webframe::runtime_stopping());
}

}  // namespace
}  // namespace pelmo::conversion
