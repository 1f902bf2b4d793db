#include "output_formats.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace pelmo::conversion {

namespace {

// Formats whose writers keep every frame of an animation.
constexpr std::array<std::string_view, 3> kAnimatedImageFormats = {"gif", "webp", "apng"};

// The channel layouts of Vorbis, which Opus shares: its encoder refuses any
// other (an AC-3 track's "5.1(side)" among them), and Vorbis's would put such
// a track's channels on the wrong speakers. FFmpeg turns another layout
// into the one of these that keeps its channels best: "5.1(side)" into
// "5.1", "4.0" into "5.0", more than eight channels into "7.1".
constexpr std::string_view kVorbisLayouts = "aformat=channel_layouts=mono|stereo|3.0|quad|5.0|5.1|6.1|7.1";

}  // namespace

std::string format_extension(std::string_view format) {
  const auto dot = format.rfind('.');
  std::string extension(dot == std::string_view::npos ? format : format.substr(dot + 1));
  for (auto& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

std::vector<std::string> video_encoder_arguments(std::string_view format) {
  const std::string extension = format_extension(format);
  const std::string layouts(kVorbisLayouts);
  // VP9 at this speed setting costs about twice the CPU time of x264's
  // "medium"; its slower settings cost ten times and more.
  if (extension == "webm") {
    return {"-c:v", "libvpx-vp9", "-crf", "32",   "-b:v",    "0",   "-deadline",
            "good", "-cpu-used",  "4",    "-c:a", "libopus", "-af", layouts};
  }
  if (extension == "ogv") return {"-c:v", "libtheora", "-q:v", "7", "-c:a", "libvorbis", "-q:a", "4", "-af", layouts};
  // MP2 takes 192 kb/s only at the full sample rates; FFmpeg would keep a
  // 22.05 or 24 kHz source's rate.
  if (extension == "mpg") {
    return {"-c:v", "mpeg2video", "-q:v", "3", "-c:a", "mp2", "-ar", "48000", "-b:a", "192k"};
  }
  return {"-c:v", "libx264", "-c:a", "aac", "-preset", "medium", "-crf", "23"};
}

std::string playable_video_filter(std::string_view format) {
  // FFmpeg's Theora decoder refuses pictures under 18 pixels wide, and
  // writes them all the same; 4:2:0 needs 2 pixels each way. Too narrow: the
  // least width, the height to keep the shape ("-2": even). Only too low:
  // the least height, the width to match. Otherwise each size rounded down
  // to an even number.
  const std::string least_width = format_extension(format) == "ogv" ? "18" : "2";
  const std::string narrow = "lt(iw," + least_width + ")";
  return "scale=w='if(" + narrow + "," + least_width + ",if(lt(ih,2),-2,trunc(iw/2)*2))'" + ":h='if(" + narrow +
         ",-2,if(lt(ih,2),2,trunc(ih/2)*2))',format=yuv420p";
}

std::vector<std::string> image_output_arguments(std::string_view format) {
  const std::string extension = format_extension(format);
  std::vector<std::string> list;
  if (extension == "ico") {
    // Icons are at most 256x256; smaller images keep their size. The short
    // side of a long image (1x1000) keeps at least a pixel, which FFmpeg's
    // own aspect fit would round to none. The icon writer takes only the BMP
    // encoder's 24- and 32-bit pixels of these (its gray and 1-bit ones it
    // refuses, its 8-bit palette would be made from a fixed one): FFmpeg
    // picks the one that loses least.
    const std::string fit = "min(1,256/max(iw,ih))";
    list.insert(list.end(),
                {"-vf", "scale=w='max(1,round(iw*" + fit + "))':h='max(1,round(ih*" + fit + "))',format=bgra|bgr24"});
  }
  if (std::ranges::find(kAnimatedImageFormats, extension) == kAnimatedImageFormats.end()) {
    // Without it, the image writer fails at an animation's second frame
    // after writing the first.
    list.insert(list.end(), {"-frames:v", "1"});
  }
  return list;
}

std::optional<std::string> unwritable_image_format(std::string_view format) {
  if (format_extension(format) == "svg") return "FFmpeg cannot write SVG images";
  return std::nullopt;
}

}  // namespace pelmo::conversion
