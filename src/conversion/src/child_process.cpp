#include "child_process.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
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

// A stack for the child's steps before exec, with a guard page below it.
class ChildStack {
 public:
  ChildStack() : guard_(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))) {
    void* mapped =
        ::mmap(nullptr, guard_ + kSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapped == MAP_FAILED) {
      error_ = errno;
      return;
    }
    base_ = static_cast<char*>(mapped);
    if (::mprotect(base_, guard_, PROT_NONE) != 0) {
      error_ = errno;
      ::munmap(base_, guard_ + kSize);
      base_ = nullptr;
    }
  }
  ~ChildStack() {
    if (base_) ::munmap(base_, guard_ + kSize);
  }
  ChildStack(const ChildStack&) = delete;
  ChildStack& operator=(const ChildStack&) = delete;
  // The top (stacks grow down); null when none could be had, and error() says why.
  char* top() const { return base_ ? base_ + guard_ + kSize : nullptr; }
  int error() const { return error_; }

 private:
  static constexpr std::size_t kSize = std::size_t{64} * 1024;  // the steps need a few hundred bytes
  std::size_t guard_;
  char* base_ = nullptr;
  int error_ = 0;
};

// What the child needs between its start and exec, prepared beforehand: it
// runs in this process's memory, so it only reads this, sets `error`, and
// makes async-signal-safe calls.
struct Launch {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const char* working_dir = nullptr;  // null: the child stays in ours
  int out = -1, err = -1;             // the writing ends of its two pipes
  pid_t parent = 0;                   // this process
  int error = 0;                      // the errno of the child's step that failed
};

[[noreturn]] void launch_failed(Launch& launch) {
  launch.error = errno;
  ::_exit(127);
}

int run_launch(void* data) {
  auto& launch = *static_cast<Launch*>(data);
  // FFmpeg must not outlive the app: killed when this process (precisely:
  // the thread that started it) ends, however it ends. Where the process
  // ended before this took hold, the child has a new parent: nothing is run.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) launch_failed(launch);
  if (::getppid() != launch.parent) ::_exit(127);
  // The program may ignore SIGPIPE or catch signals; the child starts with
  // defaults. Signals stay blocked until exec, so no handler of this process
  // runs in the child.
  struct sigaction default_action{};
  default_action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &default_action, nullptr);  // SIGKILL and the like refuse
  // Both writing ends above the standard descriptors first, so that none of
  // the moves below overwrites another's source.
  const int out = ::fcntl(launch.out, F_DUPFD, STDERR_FILENO + 1);
  const int err = ::fcntl(launch.err, F_DUPFD, STDERR_FILENO + 1);
  if (out < 0 || err < 0) launch_failed(launch);
  // Standard input from the null device: FFmpeg never waits on a question
  // (such as whether to overwrite an existing output) that nobody can answer.
  const int null_fd = ::open("/dev/null", O_RDONLY);
  if (null_fd < 0) launch_failed(launch);
  if (null_fd != STDIN_FILENO && ::dup2(null_fd, STDIN_FILENO) < 0) launch_failed(launch);
  if (::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0) launch_failed(launch);
  // Nothing else of this process's descriptors reaches the child.
  ::closefrom(STDERR_FILENO + 1);
  if (launch.working_dir && ::chdir(launch.working_dir) != 0) launch_failed(launch);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(launch.program, launch.argv, launch.envp);
  launch_failed(launch);
}

// Starts the child: its pid, or the errno of the step that failed. The child
// is a clone sharing this memory that this thread waits for until it has
// called exec (CLONE_VM | CLONE_VFORK), on a stack of its own: unlike
// fork(), no copy of the app's page tables, and unlike vfork(), no frame of
// ours is run on or overwritten; a failed step's errno comes back through
// the shared memory.
webframe::Result<pid_t> launch_child(Launch& launch) {
  ChildStack stack;
  if (!stack.top()) return webframe::Error{webframe::os_error_text(stack.error())};
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  launch.parent = ::getpid();
  const pid_t pid = ::clone(run_launch, stack.top(), CLONE_VM | CLONE_VFORK | SIGCHLD, &launch);
  const int clone_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return webframe::Error{webframe::os_error_text(clone_errno)};
  if (launch.error != 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return webframe::Error{webframe::os_error_text(launch.error)};
  }
  return pid;
}

}  // namespace

webframe::Result<Child> start_child(const std::string& program, const std::vector<std::string>& args,
                                    const std::string& working_dir) {
  auto out = make_pipe();
  if (!out) return out.error();
  auto err = make_pipe();
  if (!err) return err.error();

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  Launch launch{};
  launch.program = program.c_str();
  launch.argv = argv.data();
  launch.envp = environ;
  launch.working_dir = working_dir.empty() ? nullptr : working_dir.c_str();
  launch.out = out->write.get();
  launch.err = err->write.get();
  auto pid = launch_child(launch);
  if (!pid) return pid.error();
  // Only the child holds the writing ends now, so the pipes end when it does.
  return Child{*pid, std::move(out->read), std::move(err->read)};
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
  siginfo_t info{};
  for (;;) {
    auto [wait_ec] = co_await exit_watch.async_wait(Descriptor::wait_read, asio::as_tuple(asio::use_awaitable));
    if (wait_ec) co_return webframe::Error{webframe::os_error_text(wait_ec.value())};
    int rc;
    do {
      rc = ::waitid(P_PIDFD, static_cast<id_t>(watched), &info, WEXITED);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) break;
    // The wait made the descriptor non-blocking, and it can be reported
    // readable before the child can be reaped (while other waits' descriptors
    // come and go on the runtime's threads): waitid then answers EAGAIN, and
    // the child is waited for again.
    if (errno != EAGAIN) co_return webframe::Error{webframe::os_error_text(errno)};
  }
  guard.release();
  std::optional<std::int32_t> code;
  if (info.si_code == CLD_EXITED) code = info.si_status;
  co_return code;
}

}  // namespace pelmo::conversion
