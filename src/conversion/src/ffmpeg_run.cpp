#include "pelmo/conversion/ffmpeg_run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <algorithm>
#include <exception>
#include <memory>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "pelmo/conversion/console.hpp"
#include "pelmo/conversion/lines.hpp"
#include "webframe/resource_dir.hpp"

extern char** environ;

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace pelmo::conversion {

namespace asio = boost::asio;
using asio::use_awaitable;
using Descriptor = asio::posix::stream_descriptor;

namespace {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~UniqueFd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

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

struct Child {
  pid_t pid;
  UniqueFd out, err;
};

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

webframe::Result<Child> start_child(const std::string& program, const std::vector<std::string>& args,
                            const std::string& working_dir) {
  auto out = make_pipe();
  if (!out) return out.error();
  auto err = make_pipe();
  if (!err) return err.error();

  SpawnSetup setup;
  // Standard input from the null device: FFmpeg never waits on a question
  // (such as whether to overwrite an existing output) that nobody can answer.
  int rc = posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, out->write.get(), STDOUT_FILENO);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, err->write.get(), STDERR_FILENO);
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

// The outcome of a task that runs beside the command, received once.
template <class... Values>
using ResultChannel =
    asio::experimental::concurrent_channel<void(boost::system::error_code, std::exception_ptr, Values...)>;

std::string task_failure_text(std::string_view task, std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return "task " + std::string(task) + " failed: " + e.what();
  } catch (...) {
    return "task " + std::string(task) + " failed";
  }
}

// Reads a pipe to its end through a buffer of kReadBufferSize bytes and
// prints each line with the prefix, its ill-formed UTF-8 replaced by U+FFFD
// (a title tag in another code page must not hide the lines after it);
// keep(text, ends_line) sees the same text, a line over kMaxLinePiece bytes
// in pieces. The lines that one read completes are printed together in one
// console write. A read error ends the reading.
template <class Keep>
asio::awaitable<void> read_lines(int fd, std::string_view prefix, Keep keep) {
  Descriptor pipe(co_await asio::this_coro::executor, fd);
  std::array<char, kReadBufferSize> buffer;
  LineSplitter splitter;
  std::string printed;
  auto take = [&](std::string_view piece, bool ends_line) {
    printed += prefix;
    const std::size_t start = printed.size();
    append_lossy_utf8(printed, piece);
    keep(std::string_view(printed).substr(start), ends_line);
    printed += '\n';
  };
  for (;;) {
    auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buffer), asio::as_tuple(use_awaitable));
    if (n > 0) splitter.feed(std::string_view(buffer.data(), n), take);
    if (ec == asio::error::eof) splitter.finish(take);
    if (!printed.empty()) {
      console_lines(printed);
      printed.clear();
    }
    if (ec) break;
  }
}

// The last kKeptErrorLines lines, in slots that are reused. Of a line longer
// than kMaxLinePiece bytes (it arrives in pieces) only its tail is kept.
class LastLines {
 public:
  void add(std::string_view piece, bool ends_line) {
    std::string& slot = slots_[next_ % kKeptErrorLines];
    if (!open_) slot.clear();
    slot.append(piece);
    if (slot.size() > kMaxLinePiece) {
      // The text is valid UTF-8: drop whole characters only.
      std::size_t cut = slot.size() - kMaxLinePiece;
      while (cut < slot.size() && (static_cast<unsigned char>(slot[cut]) & 0xC0) == 0x80) ++cut;
      slot.erase(0, cut);
    }
    open_ = !ends_line;
    if (ends_line) ++next_;
  }
  std::vector<std::string> take() {
    // A line whose end never came (the reading failed) still counts.
    if (open_) {
      ++next_;
      open_ = false;
    }
    const std::size_t count = std::min(next_, kKeptErrorLines);
    std::vector<std::string> lines;
    lines.reserve(count);
    for (std::size_t i = next_ - count; i < next_; ++i) lines.push_back(std::move(slots_[i % kKeptErrorLines]));
    return lines;
  }

 private:
  std::array<std::string, kKeptErrorLines> slots_;
  std::size_t next_ = 0;
  bool open_ = false;  // the newest slot holds a line still arriving
};

}  // namespace

asio::awaitable<std::vector<std::string>> read_ffmpeg_stderr(int fd) {
  ErrorLineObserver none;
  co_return co_await read_ffmpeg_stderr(fd, std::move(none));
}

asio::awaitable<std::vector<std::string>> read_ffmpeg_stderr(int fd, ErrorLineObserver observe) {
  LastLines kept;
  // The observer sees each piece as printed: lines up to the piece limit arrive whole.
  co_await read_lines(fd, "[FFmpeg] ", [&](std::string_view text, bool ends_line) {
    kept.add(text, ends_line);
    if (observe) observe(text);
  });
  co_return kept.take();
}

asio::awaitable<void> read_ffmpeg_stdout(int fd) {
  co_await read_lines(fd, "[FFmpeg Output] ", [](std::string_view, bool) {});
}

std::string exit_code_text(std::optional<std::int32_t> code) {
  return code ? "Some(" + std::to_string(*code) + ")" : "None";
}

std::string error_details_text(const FfmpegExit& exit) {
  if (exit.error_lines.empty()) return {};
  std::string text = "\n\nError details:\n";
  const std::size_t skip =
      exit.error_lines.size() > kKeptErrorLines ? exit.error_lines.size() - kKeptErrorLines : 0;
  for (std::size_t i = skip; i < exit.error_lines.size(); ++i) {
    if (i > skip) text += '\n';
    text += exit.error_lines[i];
  }
  return text;
}

std::string exit_code_error_text(const FfmpegExit& exit) {
  return "FFmpeg failed with exit code: " + exit_code_text(exit.code) + error_details_text(exit);
}

asio::awaitable<webframe::Result<FfmpegExit>> run_ffmpeg(std::string ffmpeg, std::vector<std::string> args) {
  FfmpegRunOptions options;
  co_return co_await run_ffmpeg(std::move(ffmpeg), std::move(args), std::move(options));
}

asio::awaitable<webframe::Result<FfmpegExit>> run_ffmpeg(std::string ffmpeg, std::vector<std::string> args,
                                                 FfmpegRunOptions options) {
  auto child = start_child(ffmpeg, args, options.working_dir);
  if (!child) co_return webframe::Error{"Failed to execute FFmpeg: " + child.error().text};

  const auto executor = co_await asio::this_coro::executor;

  // Both readers run beside the command from here on; each hands its outcome
  // over through its own channel, which outlives the command if need be.
  auto stderr_done = std::make_shared<ResultChannel<std::vector<std::string>>>(executor, 1);
  auto stdout_done = std::make_shared<ResultChannel<>>(executor, 1);
  asio::co_spawn(executor, read_ffmpeg_stderr(child->err.release(), std::move(options.on_error_line)),
                 [stderr_done](std::exception_ptr e, std::vector<std::string> lines) {
                   stderr_done->try_send(boost::system::error_code{}, e, std::move(lines));
                 });
  asio::co_spawn(executor, read_ffmpeg_stdout(child->out.release()),
                 [stdout_done](std::exception_ptr e) {
                   stdout_done->try_send(boost::system::error_code{}, e);
                 });

  // The exit is awaited through a process descriptor, which becomes
  // readable when the child ends; no thread blocks on it.
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child->pid, 0));
  if (pidfd < 0) co_return webframe::Error{"Failed to wait for FFmpeg: " + webframe::os_error_text(errno)};
  Descriptor exit_watch(executor, pidfd);
  auto [wait_ec] = co_await exit_watch.async_wait(Descriptor::wait_read, asio::as_tuple(use_awaitable));
  if (wait_ec) co_return webframe::Error{"Failed to wait for FFmpeg: " + webframe::os_error_text(wait_ec.value())};
  siginfo_t info{};
  int rc;
  do {
    rc = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) co_return webframe::Error{"Failed to wait for FFmpeg: " + webframe::os_error_text(errno)};

  FfmpegExit exit;
  if (info.si_code == CLD_EXITED) exit.code = info.si_status;

  auto [recv_ec, stderr_failure, lines] =
      co_await stderr_done->async_receive(asio::as_tuple(use_awaitable));
  if (recv_ec || stderr_failure) {
    co_return webframe::Error{"Failed to read stderr: " +
                      (stderr_failure ? task_failure_text("read_ffmpeg_stderr", stderr_failure)
                                      : recv_ec.message())};
  }
  exit.error_lines = std::move(lines);
  // The standard-output reader's outcome is not looked at, only its end.
  co_await stdout_done->async_receive(asio::as_tuple(use_awaitable));
  co_return exit;
}

}  // namespace pelmo::conversion
