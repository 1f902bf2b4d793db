// The web view's two schemes as plain request-to-response functions: the
// embedded files of the page, and "asset" for local files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "webframe/call.hpp"
#include "webframe/plugin.hpp"

namespace webframe {

inline constexpr std::string_view kAppScheme = "webframe";
inline constexpr std::string_view kAssetScheme = "asset";
inline constexpr std::string_view kSchemeHost = "localhost";

// "webframe://localhost" and "asset://localhost".
std::string app_origin();
std::string asset_origin();

// Whether an address (as the web view normalises it) belongs to the app's own
// origin: the only one the web view may show and take command calls from.
bool is_app_address(std::string_view uri);

struct SchemeRequest {
  std::string method = "GET";
  std::string path;  // as the web view gives it: still percent-encoded
  std::vector<Header> headers;
};

// An open file, and the part of it to send. The descriptor is owned.
class FileSlice {
 public:
  FileSlice(int fd, std::uint64_t offset, std::uint64_t length) : fd_(fd), offset_(offset), length_(length) {}
  FileSlice(FileSlice&& other) noexcept;
  FileSlice& operator=(FileSlice&& other) noexcept;
  FileSlice(const FileSlice&) = delete;
  FileSlice& operator=(const FileSlice&) = delete;
  ~FileSlice();

  int release();  // hands the descriptor over
  int fd() const { return fd_; }
  std::uint64_t offset() const { return offset_; }
  std::uint64_t length() const { return length_; }

 private:
  int fd_ = -1;
  std::uint64_t offset_ = 0;
  std::uint64_t length_ = 0;
};

struct SchemeResponse {
  int status = 200;
  std::string reason = "OK";
  std::string content_type;
  std::vector<Header> headers;  // Content-Type is repeated here
  std::variant<Bytes, FileSlice> body;

  const std::string* header(std::string_view name) const;
};

// The page's files: "/" and the window's address map to "/index.html".
SchemeResponse serve_embedded(const SchemeRequest& request, const EmbeddedFileGetter& get);

// Local files: the request path is "/" and one percent-encoded absolute path.
// Serves regular files in scope only, streamed, with single byte ranges.
// allow_origin goes into Access-Control-Allow-Origin.
SchemeResponse serve_asset(const SchemeRequest& request, const AssetScope& scope, std::string_view allow_origin);

}  // namespace webframe
