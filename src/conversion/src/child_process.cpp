#include "child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "webframe/resource_dir.hpp"
#include "webframe/runtime.hpp"

extern char** environ;

namespace pelmo::conversion {

namespace asio = boost::asio;

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {

struct Pipe {
  UniqueFd read, write;
};

webframe::Result<Pipe> make_pipe() {
  int fds[2];
  // Close-on-exec, so a child started at the same moment by another call
  // does not inherit this one's pipe ends.
  if (::pipe2(fds, O_CLOEXEC) != 0) return webframe::Error{webframe::os_error_text(errno)};
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// RAII for the spawn attribute objects.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

// The child's descriptors, working folder and signal state; 0 or an error number.
int prepare_spawn(SpawnSetup& setup, int out, int err, const std::string& working_dir) {
  // Standard input from the null device: FFmpeg never waits on a question
  // (such as whether to overwrite an existing output) that nobody can answer.
  int rc = posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, out, STDOUT_FILENO);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, err, STDERR_FILENO);
  // Nothing else of this process's descriptors reaches the child.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  if (rc == 0 && !working_dir.empty()) {
    rc = posix_spawn_file_actions_addchdir_np(&setup.actions, working_dir.c_str());
  }
  // The program may ignore SIGPIPE or block signals; the child starts with defaults.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attr, &all);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attr, &none);
  if (rc == 0) rc = posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  return rc;
}

}  // namespace

webframe::Result<Child> start_child(const std::string& program, const std::vector<std::string>& args,
                                    const std::string& working_dir) {
  auto out = make_pipe();
  if (!out) return out.error();
  auto err = make_pipe();
  if (!err) return err.error();

  SpawnSetup setup;
  int rc = prepare_spawn(setup, out->write.get(), err->write.get(), working_dir);
  if (rc != 0) return webframe::Error{webframe::os_error_text(rc)};

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  rc = ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  if (rc != 0) return webframe::Error{webframe::os_error_text(rc)};
  // Only the child holds the writing ends now, so the pipes end when it does.
  return Child{pid, std::move(out->read), std::move(err->read)};
}

namespace {

// Kills and reaps the child unless released: whatever way the wait ends
// without having reaped it (a failed step, or the coroutine destroyed while
// it waits), no FFmpeg runs on untracked and no zombie is left. The pid is
// still this process's unreaped child here, so it names no other process.
class KillUnlessReaped {
 public:
  explicit KillUnlessReaped(pid_t pid) : pid_(pid) {}
  KillUnlessReaped(const KillUnlessReaped&) = delete;
  KillUnlessReaped& operator=(const KillUnlessReaped&) = delete;
  ~KillUnlessReaped() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  void release() { pid_ = -1; }

 private:
  pid_t pid_;
};

// Through syscall(2): glibc 2.36 declares pidfd_open() without C linkage for C++.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

asio::awaitable<webframe::Result<std::optional<std::int32_t>>> wait_for_exit(pid_t pid) {
  co_return co_await wait_for_exit(pid, open_pidfd);
}

asio::awaitable<webframe::Result<std::optional<std::int32_t>>> wait_for_exit(pid_t pid, ProcessFdOpener open_fd) {
  using Descriptor = asio::posix::stream_descriptor;
  KillUnlessReaped guard(pid);
  // The exit is awaited through a process descriptor, which becomes
  // readable when the child ends; no thread blocks on it.
  UniqueFd pidfd(open_fd(pid));
  if (pidfd.get() < 0) co_return webframe::Error{webframe::os_error_text(errno)};
  Descriptor exit_watch(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  if (exit_watch.assign(pidfd.get(), ec)) co_return webframe::Error{webframe::os_error_text(ec.value())};
  const int watched = pidfd.release();  // the descriptor object closes it now
  // At the end of the process the child is asked to stop, then killed; the
  // wait below sees it end. Through the descriptor, which names this child
  // even once it is reaped; the hold goes before the descriptor is closed.
  const webframe::RuntimeTask hold([watched](webframe::StopLevel level) {
    ::syscall(SYS_pidfd_send_signal, watched, level == webframe::StopLevel::Ask ? SIGTERM : SIGKILL, nullptr, 0);
  });
  auto [wait_ec] = co_await exit_watch.async_wait(Descriptor::wait_read, asio::as_tuple(asio::use_awaitable));
  if (wait_ec) co_return webframe::Error{webframe::os_error_text(wait_ec.value())};
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(P_PIDFD, static_cast<id_t>(watched), &info, WEXITED);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) co_return webframe::Error{webframe::os_error_text(errno)};
  guard.release();
  std::optional<std::int32_t> code;
  if (info.si_code == CLD_EXITED) code = info.si_status;
  co_return code;
}

}  // namespace pelmo::conversion
