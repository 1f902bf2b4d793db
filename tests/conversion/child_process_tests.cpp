// The child's start: what it starts with, what a failed start says, and
// that it dies with the process that started it. The exit wait: whichever of
// its steps fails, the child is killed and reaped, and the error says why.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "child_process.hpp"

namespace pelmo::conversion {
namespace {

namespace asio = boost::asio;
using ExitResult = webframe::Result<std::optional<std::int32_t>>;

// The child's standard output to its end; the child reaped.
std::string output_of(Child& child) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(child.out.get(), buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  ::waitpid(child.pid, nullptr, 0);
  return text;
}

std::string output_of(const std::string& program, const std::vector<std::string>& args,
                      const std::string& working_dir = "") {
  auto child = start_child(program, args, working_dir);
  if (!child) return "start failed: " + child.error().text;
  return output_of(*child);
}

// The line of /proc/PID/status that starts with `key`.
std::string status_line(const std::string& status, const std::string& key) {
  const auto at = status.find("\n" + key + ":");
  if (at == std::string::npos) return "";
  const auto end = status.find('\n', at + 1);
  return status.substr(at + 1, end - at - 1);
}

TEST(ChildStart, StartsWithNothingOfThisProcess) {
  // This thread blocks a signal, the process ignores another, and one of its
  // descriptors is open without close-on-exec.
  sigset_t usr1, previous_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &previous_mask), 0);
  struct sigaction ignore{}, previous_action{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGUSR2, &ignore, &previous_action), 0);
  const int inheritable = ::dup(STDERR_FILENO);
  ASSERT_GE(inheritable, 0);

  const std::string status = output_of("/bin/cat", {"/proc/self/status"});
  const std::string fds = output_of("/bin/ls", {"/proc/self/fd"});
  const std::string input = output_of("/bin/readlink", {"/proc/self/fd/0"});
  const std::string folder = output_of("/bin/pwd", {}, "/usr/share");

  ::close(inheritable);
  ::sigaction(SIGUSR2, &previous_action, nullptr);
  ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);

  EXPECT_EQ(status_line(status, "SigBlk"), "SigBlk:\t0000000000000000") << "no signal blocked";
  EXPECT_EQ(status_line(status, "SigIgn"), "SigIgn:\t0000000000000000") << "no signal ignored";
  EXPECT_EQ(fds, "0\n1\n2\n3\n") << "the standard three and the listing's own";
  EXPECT_EQ(input, "/dev/null\n");
  EXPECT_EQ(folder, "/usr/share\n");
}

TEST(ChildStart, AFailedStartSaysWhy) {
  const std::string missing = "/nonexistent-pelmo-" + std::to_string(::getpid());
  struct Case {
    const char* what;
    std::string program, working_dir, error;
  };
  const Case cases[] = {
      {"no such program", missing, "", "No such file or directory (os error 2)"},
      {"a folder", "/usr", "", "Permission denied (os error 13)"},
      {"no such working folder", "/bin/true", missing, "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto child = start_child(c.program, {}, c.working_dir);
    ASSERT_FALSE(child) << c.what;
    EXPECT_EQ(child.error().text, c.error) << c.what;
  }
}

// Whether the process behind `pidfd` ends within `ms` milliseconds.
bool ends_within(int pidfd, int ms) {
  pollfd watch{pidfd, POLLIN, 0};
  int rc;
  do {
    rc = ::poll(&watch, 1, ms);
  } while (rc < 0 && errno == EINTR);
  return rc == 1;
}

// The app killed outright (SIGKILL, a crash) runs no shutdown: its FFmpegs
// must end with it, not run on as orphans. Here a process of the test starts
// the child and is killed.
TEST(ChildStart, TheChildDiesWithTheProcessThatStartedIt) {
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const pid_t starter = ::fork();
  ASSERT_GE(starter, 0);
  if (starter == 0) {
    auto child = start_child("/bin/sleep", {"60"}, "");
    const pid_t pid = child ? child->pid : -1;
    if (::write(report[1], &pid, sizeof pid) != sizeof pid) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(report[1]);
  pid_t child = -1;
  const bool reported = ::read(report[0], &child, sizeof child) == sizeof child;
  ::close(report[0]);
  const int child_fd = reported && child > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, child, 0)) : -1;

  ::kill(starter, SIGKILL);
  ::waitpid(starter, nullptr, 0);
  ASSERT_GE(child_fd, 0) << "the child started and could be watched";
  const bool ended = ends_within(child_fd, 10000);
  if (!ended) ::syscall(SYS_pidfd_send_signal, child_fd, SIGKILL, nullptr, 0);  // no orphan left by the test
  ::close(child_fd);
  EXPECT_TRUE(ended) << "the child outlived the process that started it";
}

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

// Conversions run side by side on the runtime's threads: children start and
// end while other waits register, complete and close their descriptors. No
// wait may fail for that.
TEST(ExitWait, ManyShortChildrenAtOnceAreAllWaitedFor) {
  constexpr int kThreads = 4;
  constexpr int kWaiters = 16;
  constexpr int kChildrenEach = 400;
  asio::io_context io;
  std::atomic<int> waited{0};
  std::mutex failures_mutex;
  std::vector<std::string> failures;
  auto record = [&](std::string text) {
    const std::lock_guard lock(failures_mutex);
    failures.push_back(std::move(text));
  };
  for (int w = 0; w < kWaiters; ++w) {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          for (int i = 0; i < kChildrenEach; ++i) {
            auto child = start_child("/bin/true", {}, "");
            if (!child) {
              record("start: " + child.error().text);
              continue;
            }
            const auto exit = co_await wait_for_exit(child->pid);
            if (!exit) {
              record("wait: " + exit.error().text);
            } else if (*exit != 0) {
              record("exit: " + std::to_string(exit->value_or(-1)));
            } else {
              ++waited;
            }
          }
        },
        asio::detached);
  }
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) threads.emplace_back([&io] { io.run(); });
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(waited.load(), kWaiters * kChildrenEach);
  EXPECT_TRUE(failures.empty()) << failures.size() << " failed, the first: " << failures.front();
}

}  // namespace
}  // namespace pelmo::conversion
