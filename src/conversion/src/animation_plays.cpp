#include "animation_plays.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

#include "output_formats.hpp"

namespace pelmo::conversion {

namespace {

// The writers' counts are 16-bit.
constexpr std::uint32_t kMostCount = std::numeric_limits<std::uint16_t>::max();

std::uint32_t little_endian16(std::string_view bytes, std::size_t at) {
  return static_cast<unsigned char>(bytes[at]) | static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1]))
                                                     << 8;
}

std::uint32_t big_endian32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// A colour table's size from the packed byte that announces it.
std::size_t colour_table(unsigned char packed) {
  return (packed & 0x80) != 0 ? 3 * (std::size_t{2} << (packed & 0x07)) : 0;
}

}  // namespace

std::optional<std::uint32_t> gif_plays(std::string_view bytes) {
  if (bytes.size() < 13 || (!bytes.starts_with("GIF87a") && !bytes.starts_with("GIF89a"))) return std::nullopt;
  std::size_t at = 13 + colour_table(static_cast<unsigned char>(bytes[10]));
  // Skips a run of data sub-blocks, each led by its length, up to the empty one.
  const auto skip_blocks = [&] {
    while (at < bytes.size() && bytes[at] != 0) at += 1 + static_cast<unsigned char>(bytes[at]);
    ++at;
  };
  while (at < bytes.size()) {
    const auto introducer = static_cast<unsigned char>(bytes[at]);
    if (introducer == 0x2C && at + 10 <= bytes.size()) {
      // An image: its descriptor, colour table, code size and data.
      at += 10 + colour_table(static_cast<unsigned char>(bytes[at + 9])) + 1;
      skip_blocks();
    } else if (introducer == 0x21 && at + 2 <= bytes.size()) {
      const bool application = static_cast<unsigned char>(bytes[at + 1]) == 0xFF;
      at += 2;
      const std::string_view rest = bytes.substr(at);
      // "NETSCAPE2.0" (or the same from another writer), then the sub-block
      // 1 with the loop count.
      if (application && rest.size() >= 17 && rest[0] == 11 &&
          (rest.substr(1, 11) == "NETSCAPE2.0" || rest.substr(1, 11) == "ANIMEXTS1.0") && rest[12] == 3 &&
          rest[13] == 1) {
        const std::uint32_t loops = little_endian16(rest, 14);
        return loops == 0 ? 0 : loops + 1;
      }
      skip_blocks();
    } else {
      break;  // the trailer, or a file cut short
    }
  }
  return 1;
}

std::optional<std::uint32_t> apng_plays(std::string_view bytes) {
  constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
  if (!bytes.starts_with(kSignature)) return std::nullopt;
  // Chunks: length, type, data and check sum; acTL comes before the picture.
  for (std::size_t at = kSignature.size(); at + 8 <= bytes.size();) {
    const std::uint32_t length = big_endian32(bytes, at);
    const std::string_view type = bytes.substr(at + 4, 4);
    if (type == "IDAT" || type == "IEND") break;
    if (type == "acTL") {
      if (length < 8 || at + 16 > bytes.size()) break;
      return big_endian32(bytes, at + 12);
    }
    at += 12 + std::size_t{length};
  }
  return std::nullopt;
}

std::optional<std::uint32_t> animation_plays(const std::string& path) {
  // Not blocking: a FIFO without a writer would hold the command here.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  struct stat info{};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    std::array<char, 65536> buffer{};
    for (;;) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      bytes.append(buffer.data(), static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  if (auto plays = gif_plays(bytes)) return plays;
  return apng_plays(bytes);
}

std::vector<std::string> plays_arguments(std::string_view format, std::uint32_t plays) {
  const std::string extension = format_extension(format);
  const std::uint32_t count = std::min(plays, kMostCount);
  if (extension == "webp") return {"-loop", std::to_string(count)};
  if (extension == "apng") return {"-plays", std::to_string(count)};
  // A GIF's count is of the repeats after its first play; -1 writes none.
  if (extension == "gif")
    return {"-loop", count == 0 ? "0" : count == 1 ? "-1" : std::to_string(std::min(plays - 1, kMostCount))};
  return {};
}

}  // namespace pelmo::conversion
