#include "input_checks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "child_process.hpp"

namespace pelmo::conversion {

namespace {

// "RIFF", the file's size, "WEBP", then the first chunk's name, its size
// and, for "VP8X", the flags byte.
constexpr std::size_t kFlagsOffset = 20;
constexpr std::uint8_t kAnimationFlag = 0x02;

}  // namespace

bool is_animated_webp(std::string_view head) {
  return head.size() > kFlagsOffset && head.starts_with("RIFF") && head.substr(8, 4) == "WEBP" &&
         head.substr(12, 4) == "VP8X" && (static_cast<std::uint8_t>(head[kFlagsOffset]) & kAnimationFlag) != 0;
}

std::optional<std::string> unreadable_image(const std::string& path) {
  // Not blocking: a FIFO without a writer would hold the command here.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat info{};
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::array<char, kFlagsOffset + 1> head{};
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::pread(fd.get(), head.data() + got, head.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (is_animated_webp(std::string_view(head.data(), got))) return "FFmpeg cannot read animated WebP images";
  return std::nullopt;
}

}  // namespace pelmo::conversion
