/*
 * Serves the web view's two custom schemes: built-in files by key from a getter, and local files
 * on disk by absolute path, with byte ranges. Each request arrives as a SchemeRequest and leaves
 * as a SchemeResponse whose body holds either bytes in memory or a FileSlice, an open descriptor
 * with an offset and a length. The helpers (percent decoding, content types, range parsing, scope
 * tests) are called only from the two serve functions here, apart from any callers elsewhere. The
 * glue that turns these into WebKit responses reads the slice later, so the descriptor has to stay
 * open and owned until then.
 */
#include "webframe/scheme.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <memory>
#include <utility>

#include <gio/gio.h>

#include "webframe/glob.hpp"

namespace webframe {

// Both origins are built from the same host; the asset scheme's answers name the app origin as the
// one page allowed to read them.
std::string app_origin() { return std::string(kAppScheme) + "://" + std::string(kSchemeHost); }
std::string asset_origin() { return std::string(kAssetScheme) + "://" + std::string(kSchemeHost); }

bool is_app_address(std::string_view uri) {
  const std::string origin = app_origin();
  if (!uri.starts_with(origin)) return false;
  // Whatever follows the host must not extend it ("localhost.evil", "localhost:1", "localhost@evil").
  const auto rest = uri.substr(origin.size());
  // An address that is exactly the origin, with nothing after it, also counts as the app's own.
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

// The moved-from slice is left with -1, so only one of the two ever closes the descriptor.
FileSlice::FileSlice(FileSlice&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), offset_(other.offset_), length_(other.length_) {}

FileSlice& FileSlice::operator=(FileSlice&& other) noexcept {
  if (this != &other) {
    // The descriptor this slice held is closed before it takes the other's, so assigning over an
    // open slice does not leak one.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    offset_ = other.offset_;
    length_ = other.length_;
  }
  return *this;
}

FileSlice::~FileSlice() {
  if (fd_ >= 0) ::close(fd_);
}

// Hands the descriptor to the caller, who closes it from then on; the offset and length stay
// readable afterwards.
int FileSlice::release() { return std::exchange(fd_, -1); }

const std::string* SchemeResponse::header(std::string_view name) const {
  // The header names are compared without regard to case, and the first match wins.
  for (const auto& h : headers) {
    if (g_ascii_strcasecmp(h.name.c_str(), std::string(name).c_str()) == 0) return &h.value;
  }
  return nullptr;
}

namespace {

const std::string* find_header(const std::vector<Header>& headers, std::string_view name) {
  for (const auto& h : headers) {
    // The name is a string_view that need not end in a null, so the lengths are compared first and
    // then only that many characters.
    if (h.name.size() == name.size() && g_ascii_strncasecmp(h.name.data(), name.data(), name.size()) == 0) {
      return &h.value;
    }
  }
  return nullptr;
}

SchemeResponse text_response(int status, std::string reason, std::string body) {
  SchemeResponse r;
  r.status = status;
  r.reason = std::move(reason);
  r.content_type = "text/plain; charset=utf-8";
  r.headers.push_back({"Content-Type", r.content_type});
  r.body = Bytes(body.begin(), body.end());
  return r;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view extension_of(std::string_view path) {
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  // A name such as ".bashrc", whose only dot is its first character, counts as having no
  // extension, and so does a dot in a folder name.
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // A '%' needs two more characters after it; "%4" at the end of the text fails the whole decode
    // instead of passing through as it stands.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex_value(text[i + 1]);
    const int lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For example, "%2F" gives 2*16+15 = 47, which is '/', so an encoded slash decodes to a real
    // one.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

bool scope_admits(const AssetScope& scope, const std::string& path) {
  auto matches = [&](const std::vector<std::string>& patterns) {
    for (const auto& p : patterns) {
      if (glob_matches(p, path)) return true;
    }
    return false;
  };
  // A path is admitted only when some allow pattern matches it and no deny pattern does, so an
  // empty allow list admits nothing.
  return matches(scope.allow) && !matches(scope.deny);
}

std::string content_type_for(std::string_view path) {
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
  // Matching is done on the lower-cased extension, so "A.PNG" gets image/png as well.
  for (auto& c : lower) c = static_cast<char>(g_ascii_tolower(c));
  for (const auto& [e, type] : kTypes) {
    if (lower == e) {
      std::string t(type);
      // Only text types and JSON get the charset, as "text/css; charset=utf-8".
      if (t.starts_with("text/") || t == "application/json") t += "; charset=utf-8";
      return t;
    }
  }
  // Unknown extensions: ask the system's MIME data by name only.
  gboolean uncertain = FALSE;
  std::unique_ptr<gchar, decltype(&g_free)> guessed(
      g_content_type_guess(std::string(path).c_str(), nullptr, 0, &uncertain), &g_free);
  // A guess GLib marks as uncertain is not used, and the answer falls back to
  // application/octet-stream.
  if (guessed && !uncertain) {
    std::unique_ptr<gchar, decltype(&g_free)> mime(g_content_type_get_mime_type(guessed.get()), &g_free);
    if (mime) return mime.get();
  }
  return "application/octet-stream";
}

std::optional<ByteRange> parse_range(std::string_view header, std::uint64_t size) {
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  };
  header = trim(header);
  constexpr std::string_view kUnit = "bytes=";
  if (header.size() < kUnit.size() || g_ascii_strncasecmp(header.data(), kUnit.data(), kUnit.size()) != 0) {
    return std::nullopt;
  }
  auto ranges = trim(header.substr(kUnit.size()));
  // Several ranges would need a multipart answer; the whole file serves them too.
  if (ranges.find(',') != std::string_view::npos) return std::nullopt;
  const auto dash = ranges.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto first_text = trim(ranges.substr(0, dash));
  auto last_text = trim(ranges.substr(dash + 1));
  auto number = [](std::string_view s) -> std::optional<std::uint64_t> {
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
  };
  // first greater than last marks a range that cannot be met; serve_asset answers such a range
  // with 416, while nullopt means the header is ignored and the whole file is sent.
  const ByteRange unsatisfiable{1, 0};
  if (first_text.empty()) {  // suffix: the last N bytes
    auto n = number(last_text);
    if (!n) return std::nullopt;
    if (*n == 0 || size == 0) return unsatisfiable;
    const std::uint64_t len = std::min(*n, size);
    // For a 1000-byte file, "bytes=-500" gives 500-999, and "bytes=-5000" is limited to the whole
    // file, 0-999.
    return ByteRange{size - len, size - 1};
  }
  auto first = number(first_text);
  if (!first) return std::nullopt;
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!last_text.empty()) {
    auto l = number(last_text);
    if (!l || *l < *first) return std::nullopt;
    // A last byte past the end is cut to the end: "bytes=100-5000" on 1000 bytes gives 100-999,
    // and "bytes=5-3" gives nullopt.
    last = std::min(*l, last);
  }
  // On an empty file every start is at or past the end, so "bytes=0-" cannot be met either.
  if (*first >= size) return unsatisfiable;
  return ByteRange{*first, last};
}

SchemeResponse serve_embedded(const SchemeRequest& request, const EmbeddedFileGetter& get) {
  if (request.method != "GET" && request.method != "HEAD") {
    return text_response(405, "Method Not Allowed", "method not allowed");
  }
  auto decoded = percent_decode(request.path);
  if (!decoded) return text_response(400, "Bad Request", "malformed percent-encoding");
  std::string key = *decoded;
  // The empty path and the root both map to the index page, and keys always start with '/' before
  // the getter sees them.
  if (key.empty() || key == "/") key = "/index.html";
  if (key.front() != '/') key.insert(key.begin(), '/');
  std::optional<Bytes> bytes = get ? get(key) : std::nullopt;
  if (!bytes) return text_response(404, "Not Found", "not found: " + key);
  SchemeResponse r;
  r.content_type = content_type_for(key);
  r.headers.push_back({"Content-Type", r.content_type});
  // A HEAD answer keeps the content type but sends an empty body.
  if (request.method == "HEAD") bytes->clear();
  r.body = std::move(*bytes);
  return r;
}

SchemeResponse serve_asset(const SchemeRequest& request, const AssetScope& scope, std::string_view allow_origin) {
  // Every answer, errors included, gets the CORS headers, so the page can read a 404 or 416 and
  // the range headers of a 206.
  auto finish = [&](SchemeResponse r) {
    r.headers.push_back({"Access-Control-Allow-Origin", std::string(allow_origin)});
    r.headers.push_back({"Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges"});
    r.headers.push_back({"Vary", "Origin"});
    return r;
  };
  if (request.method == "OPTIONS") {  // a preflight for the Range header
    SchemeResponse r;
    r.status = 204;
    r.reason = "No Content";
    r.headers.push_back({"Access-Control-Allow-Methods", "GET, HEAD, OPTIONS"});
    r.headers.push_back({"Access-Control-Allow-Headers", "Range"});
    return finish(std::move(r));
  }
  if (request.method != "GET" && request.method != "HEAD") {
    return finish(text_response(405, "Method Not Allowed", "method not allowed"));
  }
  // The path is one encoded component after the leading "/".
  std::string_view raw = request.path;
  // An asset address holds the absolute file path as one encoded component: "/%2Fhome%2Fa.mp4"
  // decodes to "/home/a.mp4".
  if (raw.starts_with('/')) raw.remove_prefix(1);
  auto decoded = percent_decode(raw);
  if (!decoded) return finish(text_response(400, "Bad Request", "malformed percent-encoding"));
  const std::string& path = *decoded;
  // A decoded null byte would cut the C string passed to realpath short, so such a path is
  // refused.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
    return finish(text_response(400, "Bad Request", "not an absolute path"));
  }
  // The scope is tested on the real path, so ".." and links cannot leave it.
  std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
  if (!real) {
    // A missing file or a missing folder on the way gives 404; any other failure, such as denied
    // access, gives 403.
    if (errno == ENOENT || errno == ENOTDIR) return finish(text_response(404, "Not Found", "not found"));
    return finish(text_response(403, "Forbidden", "forbidden"));
  }
  if (!scope_admits(scope, real.get())) return finish(text_response(403, "Forbidden", "outside the asset scope"));

  // Only regular files are served. What the path is comes first: opening a
  // FIFO or a device node has effects of its own (it releases a writer that
  // waits on the FIFO, a device may act on open), so those are never opened.
  struct stat st {};
  if (::stat(real.get(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return finish(text_response(404, "Not Found", "not found"));
    return finish(text_response(403, "Forbidden", "forbidden"));
  }
  if (!S_ISREG(st.st_mode)) return finish(text_response(404, "Not Found", "not a file"));
  // The real path has no link left; one put in its place since is not followed,
  // and O_NONBLOCK keeps a FIFO swapped in meanwhile from blocking the open.
  const int fd = ::open(real.get(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return finish(text_response(404, "Not Found", "not found"));
    return finish(text_response(403, "Forbidden", "forbidden"));
  }
  // From here on the slice owns the descriptor, so each early return below closes it.
  FileSlice file(fd, 0, 0);
  // The path may have changed between the two looks: what was opened decides.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return finish(text_response(404, "Not Found", "not a file"));
  // Back to blocking reads: the stream is read on WebKit's worker threads.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const auto size = static_cast<std::uint64_t>(st.st_size);

  SchemeResponse r;
  r.content_type = content_type_for(real.get());
  r.headers.push_back({"Content-Type", r.content_type});
  r.headers.push_back({"Accept-Ranges", "bytes"});
  std::uint64_t first = 0;
  std::uint64_t length = size;
  if (const auto* range_header = find_header(request.headers, "Range")) {
    if (auto range = parse_range(*range_header, size)) {
      if (range->first > range->last) {
        auto bad = text_response(416, "Range Not Satisfiable", "range not satisfiable");
        bad.headers.push_back({"Content-Range", "bytes */" + std::to_string(size)});
        return finish(std::move(bad));
      }
      first = range->first;
      // The length counts both ends: 500-999 gives 500 bytes.
      length = range->last - range->first + 1;
      r.status = 206;
      r.reason = "Partial Content";
      r.headers.push_back({"Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                std::to_string(range->last) + "/" + std::to_string(size)});
    }
  }
  // Content-Length is set before HEAD zeroes the body length, so a HEAD answer still reports the
  // size a GET would send.
  r.headers.push_back({"Content-Length", std::to_string(length)});
  if (request.method == "HEAD") length = 0;
  // The slice is released here and its descriptor moves into the body, so it stays open after this
  // function returns.
  r.body = FileSlice(file.release(), first, length);
  return finish(std::move(r));
}

}  // namespace webframe
