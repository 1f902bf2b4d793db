// The exit wait: whichever of its steps fails, the child is killed and
// reaped, and the error says why.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "child_process.hpp"

namespace pelmo::conversion {
namespace {

namespace asio = boost::asio;
using ExitResult = webframe::Result<std::optional<std::int32_t>>;

ExitResult wait_with(pid_t pid, ProcessFdOpener opener) {
  asio::io_context io;
  std::optional<ExitResult> outcome;
  asio::co_spawn(io, wait_for_exit(pid, opener), [&](const std::exception_ptr& e, ExitResult result) {
    if (e) std::rethrow_exception(e);
    outcome.emplace(std::move(result));
  });
  io.run();
  return std::move(*outcome);
}

// Stands in for pidfd_open: no descriptor can be had.
int no_descriptor(pid_t) {
  errno = EMFILE;
  return -1;
}

// A descriptor that the readiness wait refuses (a memory-backed file).
int unwatchable(pid_t) { return ::memfd_create("not-a-process", MFD_CLOEXEC); }

// A descriptor that is ready at once but names no process: the read end of a
// pipe whose write end is closed.
int not_a_process(pid_t) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  ::close(fds[1]);
  return fds[0];
}

TEST(ExitWait, AFailedStepKillsAndReapsTheChild) {
  struct Case {
    const char* step;
    ProcessFdOpener opener;
    std::string error;
  };
  const Case cases[] = {
      {"process descriptor", no_descriptor, "Too many open files (os error 24)"},
      {"readiness wait", unwatchable, "Operation not supported (os error 95)"},
      {"waitid", not_a_process, "Bad file descriptor (os error 9)"},
  };
  for (const auto& c : cases) {
    auto child = start_child("/bin/sleep", {"60"}, "");
    ASSERT_TRUE(child) << child.error().text;
    const pid_t pid = child->pid;

    const auto exit = wait_with(pid, c.opener);
    ASSERT_FALSE(exit) << c.step;
    EXPECT_EQ(exit.error().text, c.error) << c.step;

    // Reaped: no child of that pid is left, running or zombie.
    errno = 0;
    const pid_t reaped = ::waitpid(pid, nullptr, WNOHANG);
    const int waitpid_errno = errno;
    EXPECT_EQ(reaped, -1) << c.step;
    EXPECT_EQ(waitpid_errno, ECHILD) << c.step;
    if (reaped == 0) {  // left running: end it here so that no process outlives the test
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
}

// A wait abandoned while the child runs (its coroutine destroyed, as when
// its executor goes away) kills and reaps the child.
TEST(ExitWait, AnAbandonedWaitKillsAndReapsTheChild) {
  auto child = start_child("/bin/sleep", {"60"}, "");
  ASSERT_TRUE(child) << child.error().text;
  const pid_t pid = child->pid;
  bool ended = false;
  {
    asio::io_context io;
    asio::co_spawn(io, wait_for_exit(pid), [&](const std::exception_ptr&, const ExitResult&) { ended = true; });
    io.poll();  // the wait starts and is left waiting for the exit
    ASSERT_EQ(::kill(pid, 0), 0) << "the child is running while the wait waits";
  }
  EXPECT_FALSE(ended);
  errno = 0;
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace pelmo::conversion
