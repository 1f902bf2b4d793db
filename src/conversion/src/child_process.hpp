// A child process with its standard output and standard error piped back:
// starting it and awaiting its exit.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "webframe/result.hpp"

namespace pelmo::conversion {

// Owns one file descriptor; closes it unless released.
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
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

struct Child {
  pid_t pid;
  UniqueFd out, err;  // the reading ends of its standard output and standard error
};

// Starts `program` with the argument list: standard input from the null
// device, standard output and standard error piped, default signal
// dispositions and no signal blocked, no other descriptor inherited, in
// `working_dir` unless that is empty. The error is the system's text.
// The child is killed (SIGKILL) when this process ends without stopping it,
// and also when the thread that called this ends: call it only on a thread
// that outlives the child, such as a thread of the task runtime, which lives
// until stop_runtime() has stopped the children.
webframe::Result<Child> start_child(const std::string& program, const std::vector<std::string>& args,
                                    const std::string& working_dir);

// Waits for the child's exit without blocking a thread and reaps it. The
// exit code; none when a signal ended it. The error is the system's text.
// When the wait cannot be had or fails, and when the coroutine is destroyed
// while it waits, the child is killed with SIGKILL and reaped, so no process
// is left that nobody waits for. While it waits it holds the runtime's end
// (webframe::RuntimeTask): stop_runtime() sends the child SIGTERM, then
// SIGKILL after the grace period, and the wait returns its exit as usual.
boost::asio::awaitable<webframe::Result<std::optional<std::int32_t>>> wait_for_exit(pid_t pid);

// How the wait obtains its process descriptor: pidfd_open(2) for the real
// one; a descriptor or -1 with errno set. Tests pass another to make the
// wait's steps fail.
using ProcessFdOpener = int (*)(pid_t pid);
boost::asio::awaitable<webframe::Result<std::optional<std::int32_t>>> wait_for_exit(pid_t pid, ProcessFdOpener open_fd);

}  // namespace pelmo::conversion
