// The rotation read from the QuickTime movie FFmpeg writes of the video
// stream it maps: the display matrix in the first track's header, found by
// walking the movie's boxes.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "video_rotation.hpp"

namespace pelmo::conversion {
namespace {

using Matrix = std::array<std::int32_t, 9>;

constexpr std::int32_t kOne = 1 << 16;  // 1.0 in the matrix's 16.16 values
constexpr std::int32_t kW = 1 << 30;    // 1.0 in its 2.30 values

std::string be32(std::uint32_t value) {
  std::string bytes;
  for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((value >> shift) & 0xFF);
  return bytes;
}

std::string box(const std::string& type, const std::string& body) {
  return be32(static_cast<std::uint32_t>(8 + body.size())) + type + body;
}

// A track header of the given version holding the matrix.
std::string tkhd(const Matrix& matrix, int version = 0) {
  std::string body(1, static_cast<char>(version));
  body += std::string(3, '\0');                       // flags
  body += std::string(version == 1 ? 32 : 20, '\0');  // times, track, reserved, duration
  body += std::string(16, '\0');                      // reserved, layer, group, volume, reserved
  for (std::int32_t value : matrix) body += be32(static_cast<std::uint32_t>(value));
  return box("tkhd", body + be32(160u << 16) + be32(90u << 16));
}

// A movie as FFmpeg writes it to a pipe: its type, its header, a fragment.
std::string movie(const std::string& traks) {
  return box("ftyp", std::string("qt  \0\0\2\0qt  ", 12)) + box("moov", box("mvhd", std::string(100, '\0')) + traks) +
         box("moof", std::string(16, 'm')) + box("mdat", std::string(32, 'p'));
}

std::string trak(const Matrix& matrix) { return box("trak", tkhd(matrix) + box("mdia", std::string(8, '\0'))); }

const Matrix kUpright{kOne, 0, 0, 0, kOne, 0, 0, 0, kW};
// FFmpeg's matrix for the tag "rotate=90": a quarter turn counterclockwise.
const Matrix kQuarterLeft{0, -kOne, 0, kOne, 0, 0, 0, 0, kW};
const Matrix kQuarterRight{0, kOne, 0, -kOne, 0, 0, 0, 0, kW};
const Matrix kHalf{-kOne, 0, 0, 0, -kOne, 0, 0, 0, kW};

TEST(MatrixRotation, ReadsTheTurnAsFfmpegDoes) {
  struct Case {
    std::string what;
    Matrix matrix;
    std::optional<int> turn;  // clockwise
  };
  constexpr std::int32_t kHalfRoot = 46341;  // about 0.7071 in 16.16
  const std::vector<Case> cases = {
      {"upright", kUpright, std::nullopt},
      {"a quarter turn right", kQuarterRight, 90},
      {"a quarter turn left", kQuarterLeft, 270},
      {"upside down", kHalf, 180},
      {"a slant", {kHalfRoot, kHalfRoot, 0, -kHalfRoot, kHalfRoot, 0, 0, 0, kW}, 45},
      {"turned and scaled", {0, 2 * kOne, 0, -2 * kOne, 0, 0, 0, 0, kW}, 90},
      {"moved only", {kOne, 0, 0, 0, kOne, 0, 100 * kOne, 50 * kOne, kW}, std::nullopt},
      // FFmpeg reads a flip by its angle alone.
      {"flipped top to bottom", {kOne, 0, 0, 0, -kOne, 0, 0, 0, kW}, std::nullopt},
      {"flipped left to right", {-kOne, 0, 0, 0, kOne, 0, 0, 0, kW}, 180},
      {"no picture", {0, 0, 0, 0, 0, 0, 0, 0, kW}, std::nullopt},
      {"nearly a whole turn", {kOne, -100, 0, 100, kOne, 0, 0, 0, kW}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(matrix_rotation(c.matrix), c.turn) << c.what;
}

TEST(MovieRotation, ReadsTheFirstTracksHeader) {
  struct Case {
    std::string what;
    std::string bytes;
    std::optional<int> turn;
  };
  const std::string moov_body = box("mvhd", std::string(100, '\0')) + trak(kQuarterLeft);
  const std::string whole = movie(trak(kQuarterLeft));
  const std::vector<Case> cases = {
      {"upright", movie(trak(kUpright)), std::nullopt},
      {"turned", whole, 270},
      {"upside down", movie(trak(kHalf)), 180},
      {"a version 1 header", movie(box("trak", tkhd(kQuarterRight, 1))), 90},
      {"the first of two tracks", movie(trak(kHalf) + trak(kQuarterLeft)), 180},
      {"the movie header with a 64-bit size",
       box("ftyp", "qt  ") + be32(1) + "moov" + std::string(4, '\0') +
           be32(static_cast<std::uint32_t>(16 + moov_body.size())) + moov_body,
       270},
      {"the movie header to the end", box("ftyp", "qt  ") + be32(0) + "moov" + moov_body, 270},
      {"a matrix-like run before the header", box("free", box("tkhd", std::string(76, '\1'))) + whole, 270},
      {"no movie header", box("ftyp", "qt  ") + box("mdat", std::string(64, 'p')), std::nullopt},
      {"no track", movie(""), std::nullopt},
      {"a track header cut short", movie(box("trak", box("tkhd", std::string(40, '\0')))), std::nullopt},
      {"cut inside the movie header", whole.substr(0, 60), std::nullopt},
      {"a box shorter than its own header", be32(4) + "moov" + moov_body, std::nullopt},
      {"nothing", "", std::nullopt},
      {"text", "At least one output file must be specified\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(movie_rotation(c.bytes), c.turn) << c.what;
}

}  // namespace
}  // namespace pelmo::conversion
