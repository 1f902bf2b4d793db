// The Content-Type of a served file, from its name.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <gio/gio.h>

#include "scheme_parts.hpp"

namespace webframe::detail {

namespace {

std::string_view extension_of(std::string_view path) {
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// The types the page and its media use, by extension.
std::optional<std::string> known_type(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html"},
      {"htm", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"svg", "image/svg+xml"},
      {"webp", "image/webp"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"ico", "image/x-icon"},
      {"avif", "image/avif"},
      {"bmp", "image/bmp"},
      {"tif", "image/tiff"},
      {"tiff", "image/tiff"},
      {"wasm", "application/wasm"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"txt", "text/plain"},
      {"m3u8", "application/vnd.apple.mpegurl"},
      {"m3u", "audio/mpegurl"},
      {"ts", "video/mp2t"},
      {"m4s", "video/iso.segment"},
      {"mp4", "video/mp4"},
      {"m4v", "video/mp4"},
      {"m4a", "audio/mp4"},
      {"mov", "video/quicktime"},
      {"mkv", "video/x-matroska"},
      {"webm", "video/webm"},
      {"avi", "video/x-msvideo"},
      {"flv", "video/x-flv"},
      {"mp3", "audio/mpeg"},
      {"aac", "audio/aac"},
      {"wav", "audio/wav"},
      {"ogg", "audio/ogg"},
      {"ogv", "video/ogg"},
      {"opus", "audio/opus"},
      {"flac", "audio/flac"},
      {"pdf", "application/pdf"},
  };
  const auto ext = extension_of(path);
  std::string lower(ext);
  for (auto& c : lower) c = static_cast<char>(g_ascii_tolower(c));
  for (const auto& [e, type] : kTypes) {
    if (lower == e) {
      std::string t(type);
      if (t.starts_with("text/") || t == "application/json") t += "; charset=utf-8";
      return t;
    }
  }
  return std::nullopt;
}

// Unknown extensions: the system's MIME data, asked by name only.
std::string system_type(std::string_view path) {
  gboolean uncertain = FALSE;
  std::unique_ptr<gchar, decltype(&g_free)> guessed(
      g_content_type_guess(std::string(path).c_str(), nullptr, 0, &uncertain), &g_free);
  if (guessed && !uncertain) {
    std::unique_ptr<gchar, decltype(&g_free)> mime(g_content_type_get_mime_type(guessed.get()), &g_free);
    if (mime) return mime.get();
  }
  return "application/octet-stream";
}

}  // namespace

std::string content_type_for(std::string_view path) {
  if (auto type = known_type(path)) return *type;
  return system_type(path);
}

}  // namespace webframe::detail
