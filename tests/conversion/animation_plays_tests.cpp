// How many times an animated image plays, read from its bytes, and the
// writers' options that keep that count.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "animation_plays.hpp"

namespace pelmo::conversion {
namespace {

// A GIF of 2x2 pixels: its header with a global colour table of two
// colours, the given blocks, the trailer.
std::string gif(const std::string& blocks) {
  // Builds the 13-byte header, the six bytes of the two-entry colour table, the caller's blocks,
  // and the trailer byte. Explicit lengths are needed because the literals contain zero bytes.
  return std::string("GIF89a\2\0\2\0\x80\0\0", 13) + std::string(6, '\0') + blocks + "\x3b";
}

// An image with a local colour table of four colours and one data sub-block.
const std::string kImage =
    std::string("\x2c\0\0\0\0\2\0\2\0\x81", 10) + std::string(12, '\0') + "\x02\x02\x44\x01" + std::string(1, '\0');
// A comment whose text holds the loop block's name.
const std::string kComment =
    std::string("\x21\xfe\x11") + "NETSCAPE2.0" + std::string("\x03\x01\x05\0", 4) + " x" + std::string(1, '\0');

// The repeat count is written low byte first: for 258 the bytes are 0x02 then 0x01. The name
// varies so that both writer names can be tested.
std::string loop_block(const std::string& name, std::uint16_t repeats) {
  return std::string("\x21\xff\x0b", 3) + name + "\x03\x01" + static_cast<char>(repeats & 0xFF) +
         static_cast<char>(repeats >> 8) + std::string(1, '\0');
}

// Big-endian: the most significant byte comes first, so 3 becomes the four bytes 0, 0, 0, 3.
std::string be32(std::uint32_t value) {
  std::string bytes;
  for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((value >> shift) & 0xFF);
  return bytes;
}

// Layout is length, type, data, then four zero bytes where the checksum goes. The length counts
// the data only.
std::string chunk(const std::string& type, const std::string& data) {
  return be32(static_cast<std::uint32_t>(data.size())) + type + data + be32(0);
}

// The PNG signature and a 13-byte IHDR come before the caller's chunks, so any acTL given here
// sits ahead of IDAT.
std::string png(const std::string& chunks) {
  return "\x89PNG\r\n\x1a\n" + chunk("IHDR", std::string(13, '\0')) + chunks + chunk("IDAT", "pixels") +
         chunk("IEND", "");
}

// The expected plays value is the repeat count plus one, with 0 meaning forever. Repeats of 2 give
// 3, and 65535 gives 65536. No loop block, or a file cut off before one is found, gives a single
// play. A PNG or other file gives nullopt, which leaves the next reader to try.
TEST(AnimationPlays, ReadsTheCountWhereEachFormatKeepsIt) {
  struct Case {
    std::string what;
    std::string bytes;
    std::optional<std::uint32_t> plays;  // 0: forever
  };
  // The cut-short GIF keeps 20 bytes: the 19-byte header plus one byte of the image.
  const std::vector<Case> cases = {
      {"a GIF looping forever", gif(loop_block("NETSCAPE2.0", 0) + kImage + kImage), 0},
      {"a GIF repeated twice", gif(loop_block("NETSCAPE2.0", 2) + kImage + kImage), 3},
      {"a GIF with the other writer's name", gif(loop_block("ANIMEXTS1.0", 4) + kImage), 5},
      {"a GIF with no loop block", gif(kImage + kImage), 1},
      {"the loop block after the first image", gif(kImage + kComment + loop_block("NETSCAPE2.0", 0) + kImage), 0},
      {"the most repeats", gif(loop_block("NETSCAPE2.0", 65535) + kImage), 65536},
      {"a GIF cut short", gif(kImage).substr(0, 20), 1},
      {"an APNG looping forever", png(chunk("acTL", be32(3) + be32(0))), 0},
      {"an APNG played twice", png(chunk("acTL", be32(3) + be32(2))), 2},
      {"a still PNG", png(""), std::nullopt},
      {"acTL after the picture", "\x89PNG\r\n\x1a\n" + chunk("IDAT", "x") + chunk("acTL", be32(3) + be32(0)),
       std::nullopt},
      {"a JPEG", "\xff\xd8\xff\xe0", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  // The GIF reader runs first. The APNG reader runs only when the GIF reader returns nullopt, so a
  // still PNG and a JPEG reach it and must return nullopt from it too.
  for (const auto& c : cases) {
    auto plays = gif_plays(c.bytes);
    if (!plays) plays = apng_plays(c.bytes);
    EXPECT_EQ(plays, c.plays) << c.what;
  }
}

// GIF's -loop takes repeats, not plays, so 3 plays become 2. One play becomes -1. Values above
// 65536 are clamped to 65535. WebP takes the play count directly, capped at 65535. The format name
// is matched without regard to case, and formats without animation get no arguments.
TEST(AnimationPlays, EachWriterIsToldTheCountItCanHold) {
  struct Case {
    std::string format;
    std::uint32_t plays;
    std::vector<std::string> arguments;
  };
  const std::vector<Case> cases = {
      {"webp", 0, {"-loop", "0"}},
      {"webp", 3, {"-loop", "3"}},
      {"webp", 70000, {"-loop", "65535"}},
      {"WEBP", 1, {"-loop", "1"}},
      {"apng", 0, {"-plays", "0"}},
      {"apng", 2, {"-plays", "2"}},
      {"gif", 0, {"-loop", "0"}},
      {"gif", 1, {"-loop", "-1"}},
      {"gif", 3, {"-loop", "2"}},
      {"gif", 65536, {"-loop", "65535"}},
      {"gif", 70000, {"-loop", "65535"}},
      {"png", 0, {}},
      {"jpg", 3, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(plays_arguments(c.format, c.plays), c.arguments) << c.format << " " << c.plays;
}

}  // namespace
}  // namespace pelmo::conversion
