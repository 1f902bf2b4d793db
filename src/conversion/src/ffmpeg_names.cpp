#include "ffmpeg_names.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace pelmo::conversion {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The extensions by which FFmpeg's image-sequence reader claims an input
// name before looking at the file, as FFmpeg 5.1 answers (a test asks the
// installed FFmpeg). GIF and ICO, among others, are not claimed: their own
// readers open such names as they are.
constexpr std::array<std::string_view, 65> kSequenceReaderExtensions = {
    "bmp", "cri", "dds",  "dng",  "dpx", "exr",  "im1", "im24",   "im32", "im8",      "img",      "j2c",      "j2k",
    "jls", "jp2", "jpc",  "jpeg", "jpg", "jps",  "jxl", "ljpg",   "mng",  "mpg1-img", "mpg2-img", "mpg4-img", "mpo",
    "pam", "pbm", "pcd",  "pct",  "pcx", "pfm",  "pgm", "pgmyuv", "phm",  "pic",      "pict",     "pix",      "png",
    "pnm", "pns", "ppm",  "ptx",  "qoi", "ras",  "raw", "rs",     "sgi",  "sun",      "sunras",   "svg",      "svgz",
    "tga", "tif", "tiff", "timg", "vbn", "webp", "xbm", "xface",  "ximg", "xpm",      "xwd",      "y",        "yuv10",
};

// A "%" that is not part of "%%" and stands before a wildcard character.
bool has_wildcard_escape(std::string_view path) {
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    if (path[i] != '%') continue;
    if (path[i + 1] == '%') {
      ++i;
      continue;
    }
    if (std::string_view("*?[]{}").find(path[i + 1]) != std::string_view::npos) return true;
  }
  return false;
}

// How many "%d" (with optional width digits) FFmpeg's frame-number
// substitution finds in name, or -1 when it fails there: a "%" (with optional
// digits) before anything but "d" or "%", or at the end.
int frame_numbers(std::string_view name) {
  int numbers = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '%') continue;
    std::size_t j = i + 1;
    while (j < name.size() && is_digit(name[j])) ++j;
    if (j == name.size()) return -1;
    if (name[j] == 'd') {
      ++numbers;
    } else if (name[j] != '%') {
      return -1;
    }
    i = j;
  }
  return numbers;
}

}  // namespace

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::string local_file_arg(std::string_view path) {
  if (path.starts_with('/')) return std::string(path);
  return "file:" + std::string(path);
}

std::string escape_percent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

// Picking a writer or a reader, FFmpeg allows one "%d" only; the image
// writer itself numbers every one.
bool is_frame_pattern(std::string_view name) { return frame_numbers(name) == 1; }

bool image_writer_numbers(std::string_view path) { return frame_numbers(path) > 0; }

std::span<const std::string_view> image_reader_extensions() { return kSequenceReaderExtensions; }

bool image_reader_claims(std::string_view path) {
  // FFmpeg takes the extension after the last "." anywhere in the path.
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view extension = path.substr(dot + 1);
  if (std::ranges::none_of(kSequenceReaderExtensions,
                           [&](std::string_view known) { return equals_ignoring_case(extension, known); })) {
    return false;
  }
  return is_frame_pattern(path) || has_wildcard_escape(path) || path.find_first_of("*?{") != std::string_view::npos;
}

bool hls_rewrites(std::string_view path) {
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    if (path[i] != '%') continue;
    if (path[i + 1] == '%') {  // kept as it is in segment names
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < path.size() && is_digit(path[j])) ++j;
    if (j < path.size() && (path[j] == 'd' || path[j] == 'v' || path[j] == 'V')) return true;
  }
  // The playlist name is searched for "%v" without regard to pairs.
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    if (path[i] == '%' && (path[i + 1] == 'v' || path[i + 1] == 'V')) return true;
  }
  return false;
}

unsigned jpeg_qscale(unsigned quality) {
  const unsigned q = std::clamp(quality, 1u, 100u);
  // 31 - 29 * (q - 1) / 99, rounded half up, in integers.
  return 31 - (29 * (q - 1) * 2 + 99) / (2 * 99);
}

bool is_jpeg_extension(std::string_view extension) {
  return equals_ignoring_case(extension, "jpg") || equals_ignoring_case(extension, "jpeg");
}

}  // namespace pelmo::conversion
