#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include "start.hpp"
#include "webframe/fatal.hpp"

namespace {

// Started from a desktop, the standard streams may be closed. A later pipe or
// file would then take descriptor 0, 1 or 2 and receive console lines meant
// for standard output, so each closed one is pointed at /dev/null first.
void fill_closed_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1) {
      const int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (null_fd >= 0 && null_fd != fd) {
        dup2(null_fd, fd);
        close(null_fd);
      }
    }
  }
}

}  // namespace

// The command line is ignored: nothing about start-up is configurable.
int main() {
  fill_closed_standard_streams();
  // A closed or broken standard output must never end the process.
  std::signal(SIGPIPE, SIG_IGN);
  try {
    pelmo::app::start_application();
  } catch (const webframe::FatalError&) {
    // The report is written; the stack has unwound.
    return webframe::kFatalExitCode;
  }
}
