// Convert Any Image with the real FFmpeg: an animation plays as many times
// as its input did, read from the bytes of what FFmpeg wrote.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "driver.hpp"
#include "real_media.hpp"

namespace pelmo::test {
namespace {

using nlohmann::json;

std::uint32_t little_endian(const std::string& bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::uint32_t big_endian(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// How many times a written animation plays, 0 for forever, from its own
// bytes; none when the file holds no count where its format keeps it.
//   WebP: the ANIM chunk's 16-bit count after its background colour.
//   GIF: the NETSCAPE2.0 block's repeats after the first play; no block: once.
//   APNG: acTL's count after the frame count.
std::optional<std::uint32_t> written_plays(const fs::path& file) {
  const std::string bytes = read_file(file);
  const std::string extension = file.extension().string();
  if (extension == ".webp") {
    const auto at = bytes.find("ANIM", 12);
    if (at == std::string::npos || at + 14 > bytes.size()) return std::nullopt;
    return little_endian(bytes, at + 12, 2);
  }
  if (extension == ".gif") {
    const auto at = bytes.find("NETSCAPE2.0");
    if (at == std::string::npos) return 1;
    const std::uint32_t repeats = little_endian(bytes, at + 13, 2);
    return repeats == 0 ? 0 : repeats + 1;
  }
  const auto at = bytes.find("acTL");
  if (at == std::string::npos || at + 12 > bytes.size()) return std::nullopt;
  return big_endian(bytes, at + 8);
}

class RealFfmpegImageLoops : public RealFfmpegSuite<RealFfmpegImageLoops> {
 public:
  static std::vector<MediaRecipe> media_recipes() {
    const std::string frames = "-f lavfi -i testsrc=size=64x48:rate=5:duration=1 ";
    // The GIF writer's count is of the repeats after the first play, -1 for none.
    return {
        {"forever.gif", frames + "-loop 0"},   {"once.gif", frames + "-loop -1"},   {"thrice.gif", frames + "-loop 2"},
        {"forever.apng", frames + "-plays 0"}, {"twice.apng", frames + "-plays 2"},
    };
  }

 protected:
  const fs::path out = box.dir() / "out";
};

TEST_F(RealFfmpegImageLoops, AnAnimationPlaysAsOftenAsItsInput) {
  struct Case {
    std::string input;
    std::string format;
    std::uint32_t plays;  // 0: forever
  };
  const std::vector<Case> cases = {
      {"forever.gif", "webp", 0},  {"once.gif", "webp", 1},   {"thrice.gif", "webp", 3},  {"forever.gif", "gif", 0},
      {"once.gif", "gif", 1},      {"thrice.gif", "gif", 3},  {"forever.gif", "apng", 0}, {"thrice.gif", "apng", 3},
      {"forever.apng", "webp", 0}, {"twice.apng", "webp", 2}, {"twice.apng", "gif", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input + " to " + c.format);
    fs::remove_all(out);
    const auto run = box.run("convert_image_format", json{{"inputPath", media(c.input).string()},
                                                          {"outputFolder", out.string()},
                                                          {"outputFormat", c.format},
                                                          {"quality", 80}}
                                                         .dump());
    ASSERT_TRUE(run.ok) << run.value << "\n" << run.out;
    const fs::path output = out / (fs::path(c.input).stem().string() + "." + c.format);
    EXPECT_EQ(written_plays(output), c.plays);
  }
}

}  // namespace
}  // namespace pelmo::test
