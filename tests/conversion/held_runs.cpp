/*
 * Test steps that hold a fake FFmpeg mid-run and then let it go on. One polls a directory until a
 * partial folder holds a file with the expected bytes. The other drains a named pipe so the writer
 * blocked on it can continue.
 */
#include "held_runs.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "partial_folder.hpp"

namespace pelmo::test {

void wait_for_partial_file(const fs::path& dir, const std::string& file, const std::string& bytes) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  for (;;) {
    std::error_code ec;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (it->path().filename().string().starts_with(conversion::kPartialPrefix) &&
          read_file(it->path() / file) == bytes) {
        return;
      }
    }
    // ASSERT_LT returns from this void function on failure, so after two minutes the loop stops
    // instead of spinning forever.
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << file << " never appeared in a partial folder of " << dir;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void release(const fs::path& fifo) {
  const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  char buf[64];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
  ::close(fd);
}

}  // namespace pelmo::test
