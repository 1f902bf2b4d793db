// The Content-Type of a served file, from its name.
#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <gio/gio.h>

#include "scheme_parts.hpp"

namespace webframe::detail {

namespace {

// The extension comes from the last path segment only, after its last dot: "a/b.tar.gz" gives
// "gz". A leading dot, as in ".bashrc", or no dot at all gives an empty extension.
std::string_view extension_of(std::string_view path) {
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// The types the page and its media use, by lower-case extension, sorted for
// the binary search; text types carry their character set.
using TypeEntry = std::pair<std::string_view, std::string_view>;
// The order here matters: the static_assert below fails the build if an entry is added out of
// alphabetical order, which the lower_bound search relies on.
constexpr TypeEntry kTypes[] = {
    {"aac", "audio/aac"},
    {"avi", "video/x-msvideo"},
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"css", "text/css; charset=utf-8"},
    {"flac", "audio/flac"},
    {"flv", "video/x-flv"},
    {"gif", "image/gif"},
    {"htm", "text/html; charset=utf-8"},
    {"html", "text/html; charset=utf-8"},
    {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript; charset=utf-8"},
    {"json", "application/json; charset=utf-8"},
    {"m3u", "audio/mpegurl"},
    {"m3u8", "application/vnd.apple.mpegurl"},
    {"m4a", "audio/mp4"},
    {"m4s", "video/iso.segment"},
    {"m4v", "video/mp4"},
    {"map", "application/json; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"mkv", "video/x-matroska"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"opus", "audio/opus"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"ts", "video/mp2t"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain; charset=utf-8"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"webm", "video/webm"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
};
static_assert(std::ranges::is_sorted(kTypes, {}, &TypeEntry::first));

// The extension is lower-cased first, so "PHOTO.JPG" finds "jpg". An empty extension lands on the
// first entry, fails the equality test and yields nothing.
std::optional<std::string> known_type(std::string_view path) {
  std::string ext(extension_of(path));
  for (auto& c : ext) c = static_cast<char>(g_ascii_tolower(c));
  const auto* found = std::ranges::lower_bound(kTypes, std::string_view(ext), {}, &TypeEntry::first);
  if (found == std::end(kTypes) || found->first != ext) return std::nullopt;
  return std::string(found->second);
}

// Unknown extensions: the system's MIME data, asked by name only.
std::string system_type(std::string_view path) {
  // GIO sets this when the name alone cannot settle the type.
  gboolean uncertain = FALSE;
  // No file data is given, so the guess rests on the name and the file is never read.
  std::unique_ptr<gchar, decltype(&g_free)> guessed(
      g_content_type_guess(std::string(path).c_str(), nullptr, 0, &uncertain), &g_free);
  // An uncertain guess is not trusted, and the response falls back to application/octet-stream.
  if (guessed && !uncertain) {
    std::unique_ptr<gchar, decltype(&g_free)> mime(g_content_type_get_mime_type(guessed.get()), &g_free);
    if (mime) return mime.get();
  }
  return "application/octet-stream";
}

}  // namespace

// The fixed table is asked first, so the types of the page's own files do not depend on the
// system's MIME data.
std::string content_type_for(std::string_view path) {
  if (auto type = known_type(path)) return *type;
  return system_type(path);
}

}  // namespace webframe::detail
