#include "webframe/scheme.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <memory>
#include <utility>

#include <gio/gio.h>

#include "scheme_parts.hpp"
#include "webframe/glob.hpp"

namespace webframe {

std::string app_origin() { return std::string(kAppScheme) + "://" + std::string(kSchemeHost); }
std::string asset_origin() { return std::string(kAssetScheme) + "://" + std::string(kSchemeHost); }

bool is_app_address(std::string_view uri) {
  const std::string origin = app_origin();
  if (!uri.starts_with(origin)) return false;
  // Whatever follows the host must not extend it ("localhost.evil", "localhost:1", "localhost@evil").
  const auto rest = uri.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

FileSlice::FileSlice(FileSlice&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), offset_(other.offset_), length_(other.length_) {}

FileSlice& FileSlice::operator=(FileSlice&& other) noexcept {
  if (this != &other) {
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

int FileSlice::release() { return std::exchange(fd_, -1); }

namespace {

const std::string* find_header(const std::vector<Header>& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (h.name.size() == name.size() && g_ascii_strncasecmp(h.name.data(), name.data(), name.size()) == 0) {
      return &h.value;
    }
  }
  return nullptr;
}

}  // namespace

const std::string* SchemeResponse::header(std::string_view name) const { return find_header(headers, name); }

namespace {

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

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A number written in decimal digits only; nothing for any other text.
std::optional<std::uint64_t> decimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// One byte range as a "Range" header writes it: "first-last", "first-", or
// "-count" for the last count bytes (no first).
struct RangeSpec {
  std::optional<std::uint64_t> first;
  std::optional<std::uint64_t> last;
};

// The header's one range; nothing for another unit, several ranges or a
// malformed one.
std::optional<RangeSpec> read_range_header(std::string_view header) {
  header = trim_blanks(header);
  constexpr std::string_view kUnit = "bytes=";
  const auto same_letter = [](char a, char b) { return g_ascii_tolower(a) == b; };
  if (header.size() < kUnit.size() || !std::ranges::equal(header.substr(0, kUnit.size()), kUnit, same_letter)) {
    return std::nullopt;
  }
  const auto ranges = trim_blanks(header.substr(kUnit.size()));
  // Several ranges would need a multipart response; the whole file serves them too.
  if (ranges.find(',') != std::string_view::npos) return std::nullopt;
  const auto dash = ranges.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto first_text = trim_blanks(ranges.substr(0, dash));
  const auto last_text = trim_blanks(ranges.substr(dash + 1));
  RangeSpec spec;
  if (first_text.empty()) {
    spec.last = decimal(last_text);
    if (!spec.last) return std::nullopt;
    return spec;
  }
  spec.first = decimal(first_text);
  if (!spec.first) return std::nullopt;
  if (!last_text.empty()) {
    spec.last = decimal(last_text);
    if (!spec.last || *spec.last < *spec.first) return std::nullopt;
  }
  return spec;
}

// The range within a file of `size` bytes; first > last when none of it lies
// in the file.
detail::ByteRange resolve_range(const RangeSpec& spec, std::uint64_t size) {
  const detail::ByteRange unsatisfiable{1, 0};
  if (!spec.first) {  // the last N bytes
    const std::uint64_t count = spec.last.value_or(0);
    if (count == 0 || size == 0) return unsatisfiable;
    return detail::ByteRange{size - std::min(count, size), size - 1};
  }
  if (*spec.first >= size) return unsatisfiable;
  return detail::ByteRange{*spec.first, spec.last ? std::min(*spec.last, size - 1) : size - 1};
}

}  // namespace

namespace detail {

Result<std::string> percent_decode(std::string_view text) {
  const Error malformed{"malformed percent-encoding"};
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return malformed;
    const int hi = hex_value(text[i + 1]);
    const int lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return malformed;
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
  return matches(scope.allow) && !matches(scope.deny);
}

std::optional<ByteRange> parse_range(std::string_view header, std::uint64_t size) {
  const auto spec = read_range_header(header);
  if (!spec) return std::nullopt;
  return resolve_range(*spec, size);
}

}  // namespace detail

SchemeResponse serve_embedded(const SchemeRequest& request, const EmbeddedFileGetter& get) {
  if (request.method != "GET" && request.method != "HEAD") {
    return text_response(405, "Method Not Allowed", "method not allowed");
  }
  auto decoded = detail::percent_decode(request.path);
  if (!decoded) return text_response(400, "Bad Request", decoded.error().text);
  std::string key = *decoded;
  if (key.empty() || key == "/") key = "/index.html";
  if (key.front() != '/') key.insert(key.begin(), '/');
  std::optional<Bytes> bytes = get ? get(key) : std::nullopt;
  if (!bytes) return text_response(404, "Not Found", "not found: " + key);
  SchemeResponse r;
  r.content_type = detail::content_type_for(key);
  r.headers.push_back({"Content-Type", r.content_type});
  if (request.method == "HEAD") bytes->clear();
  r.body = std::move(*bytes);
  return r;
}

namespace {

// Every response of the asset scheme may be read by the app's page.
SchemeResponse with_cors(SchemeResponse r, std::string_view allow_origin) {
  r.headers.push_back({"Access-Control-Allow-Origin", std::string(allow_origin)});
  r.headers.push_back({"Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges"});
  r.headers.push_back({"Vary", "Origin"});
  return r;
}

// A preflight for the Range header.
SchemeResponse preflight() {
  SchemeResponse r;
  r.status = 204;
  r.reason = "No Content";
  r.headers.push_back({"Access-Control-Allow-Methods", "GET, HEAD, OPTIONS"});
  r.headers.push_back({"Access-Control-Allow-Headers", "Range"});
  return r;
}

// The response to a path that could not be looked at, from errno.
SchemeResponse missing_or_forbidden() {
  if (errno == ENOENT || errno == ENOTDIR) return text_response(404, "Not Found", "not found");
  return text_response(403, "Forbidden", "forbidden");
}

// What was asked for, or the response that refuses it.
template <class T>
using OrRefusal = Result<T, SchemeResponse>;

// The real path the request names, when the scope admits it. The scope is
// tested on the real path, so ".." and links cannot leave it.
OrRefusal<std::string> admitted_path(std::string_view request_path, const AssetScope& scope) {
  // The path is one encoded component after the leading "/".
  if (request_path.starts_with('/')) request_path.remove_prefix(1);
  auto decoded = detail::percent_decode(request_path);
  if (!decoded) return text_response(400, "Bad Request", decoded.error().text);
  const std::string& path = *decoded;
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
    return text_response(400, "Bad Request", "not an absolute path");
  }
  std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
  if (!real) return missing_or_forbidden();
  if (!detail::scope_admits(scope, real.get())) return text_response(403, "Forbidden", "outside the asset scope");
  return std::string(real.get());
}

struct OpenFile {
  FileSlice file;
  std::uint64_t size = 0;
};

// Only regular files are served. What the path is comes first: opening a
// FIFO or a device node has effects of its own (it releases a writer that
// waits on the FIFO, a device may act on open), so those are never opened.
OrRefusal<OpenFile> open_regular_file(const std::string& real) {
  struct stat st {};
  if (::stat(real.c_str(), &st) != 0) return missing_or_forbidden();
  if (!S_ISREG(st.st_mode)) return text_response(404, "Not Found", "not a file");
  // The real path has no link left; one put in its place since is not followed,
  // and O_NONBLOCK keeps a FIFO swapped in meanwhile from blocking the open.
  const int fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return text_response(404, "Not Found", "not found");
    return text_response(403, "Forbidden", "forbidden");
  }
  FileSlice file(fd, 0, 0);
  // The path may have changed between the two looks: what was opened decides.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return text_response(404, "Not Found", "not a file");
  // Back to blocking reads: the stream is read on WebKit's worker threads.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return OpenFile{std::move(file), static_cast<std::uint64_t>(st.st_size)};
}

// The file whole, or the one range the request asks for.
SchemeResponse file_response(const SchemeRequest& request, const std::string& real, OpenFile opened) {
  const std::uint64_t size = opened.size;
  SchemeResponse r;
  r.content_type = detail::content_type_for(real);
  r.headers.push_back({"Content-Type", r.content_type});
  r.headers.push_back({"Accept-Ranges", "bytes"});
  std::uint64_t first = 0;
  std::uint64_t length = size;
  if (const auto* range_header = find_header(request.headers, "Range")) {
    if (auto range = detail::parse_range(*range_header, size)) {
      if (range->first > range->last) {
        auto bad = text_response(416, "Range Not Satisfiable", "range not satisfiable");
        bad.headers.push_back({"Content-Range", "bytes */" + std::to_string(size)});
        return bad;
      }
      first = range->first;
      length = range->last - range->first + 1;
      r.status = 206;
      r.reason = "Partial Content";
      r.headers.push_back({"Content-Range", "bytes " + std::to_string(range->first) + "-" +
                                                std::to_string(range->last) + "/" + std::to_string(size)});
    }
  }
  r.headers.push_back({"Content-Length", std::to_string(length)});
  if (request.method == "HEAD") length = 0;
  r.body = FileSlice(opened.file.release(), first, length);
  return r;
}

SchemeResponse answer_asset(const SchemeRequest& request, const AssetScope& scope) {
  if (request.method == "OPTIONS") return preflight();
  if (request.method != "GET" && request.method != "HEAD") {
    return text_response(405, "Method Not Allowed", "method not allowed");
  }
  auto real = admitted_path(request.path, scope);
  if (!real) return std::move(real).error();
  auto opened = open_regular_file(*real);
  if (!opened) return std::move(opened).error();
  return file_response(request, *real, std::move(*opened));
}

}  // namespace

SchemeResponse serve_asset(const SchemeRequest& request, const AssetScope& scope, std::string_view allow_origin) {
  return with_cors(answer_asset(request, scope), allow_origin);
}

}  // namespace webframe
