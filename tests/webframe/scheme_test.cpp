// The two schemes as request-to-response functions: no display needed.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "scheme_parts.hpp"
#include "webframe/scheme.hpp"

namespace {

using webframe::AssetScope;
using webframe::SchemeRequest;
using webframe::SchemeResponse;

namespace fs = std::filesystem;

const std::string kOrigin = "webframe://localhost";

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "webframe-scheme-XXXXXX").string();
    // mkdtemp rewrites the six X's of the template in place and returns that buffer, so path_
    // takes the name of the folder it created.
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  // Writes content under the folder and returns the absolute path, which the tests then
  // percent-encode into a request path. It creates any intermediate folders first, such as "clip
  // folder".
  std::string file(const std::string& name, const std::string& content) const {
    const auto p = (fs::path(path_) / name).string();
    fs::create_directories(fs::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Builds a request path: a leading "/" and then the whole absolute path percent-encoded, its own
// slashes included, so "/tmp/a b" becomes "/%2Ftmp%2Fa%20b". Letters, digits and -_.!~*'() stay as
// they are.
std::string encode(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "/";
  for (unsigned char c : path) {
    if (std::isalnum(c) || std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High nibble first, then low, in upper-case hex: a space (0x20) gives "%20" and "/" (0x2F)
      // gives "%2F".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Returns the body as text whichever form it takes. In-memory bytes are copied. A file slice is
// read with pread at its own offset, so no file position is moved. A failed read yields an empty
// string.
std::string body(const SchemeResponse& r) {
  if (const auto* bytes = std::get_if<webframe::Bytes>(&r.body)) return {bytes->begin(), bytes->end()};
  const auto& slice = std::get<webframe::FileSlice>(r.body);
  std::string out(slice.length(), '\0');
  const auto n = pread(slice.fd(), out.data(), out.size(), static_cast<off_t>(slice.offset()));
  out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return out;
}

// Adds a lower-case "range" header only when a range is given, then serves the request against the
// scope with kOrigin.
SchemeResponse get_asset(const std::string& raw_path, const AssetScope& scope, const std::string& range = "",
                         std::string method = "GET") {
  SchemeRequest req;
  req.method = std::move(method);
  req.path = raw_path;
  if (!range.empty()) req.headers.push_back({"range", range});
  return webframe::serve_asset(req, scope, kOrigin);
}

// One pattern, "**", which admits every path, and no denied patterns.
const AssetScope kAll{{"**"}, {}};

TEST(AssetScheme, ServesAFileStreamedWithItsTypeAndCrossOriginHeaders) {
  TempDir dir;
  const auto path = dir.file("clip folder/playlist.m3u8", "#EXTM3U\n");
  const auto r = get_asset(encode(path), kAll);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(body(r), "#EXTM3U\n");
  // Streamed from the open file, never read whole into memory.
  EXPECT_TRUE(std::holds_alternative<webframe::FileSlice>(r.body));
  ASSERT_NE(r.header("Content-Type"), nullptr);
  EXPECT_EQ(*r.header("Content-Type"), "application/vnd.apple.mpegurl");
  EXPECT_EQ(*r.header("Access-Control-Allow-Origin"), kOrigin);
  // The page can read Content-Range only when it is listed among the exposed headers.
  EXPECT_NE(r.header("Access-Control-Expose-Headers")->find("Content-Range"), std::string::npos);
  EXPECT_EQ(*r.header("Accept-Ranges"), "bytes");
  // Eight: the length of "#EXTM3U\n".
  EXPECT_EQ(*r.header("Content-Length"), "8");
}

TEST(AssetScheme, AnswersByteRanges) {
  TempDir dir;
  const auto path = encode(dir.file("seg.ts", "0123456789"));
  struct Case {
    std::string range;
    int status;
    std::string content_range;
    std::string body;
  };
  const Case cases[] = {
      {"bytes=2-5", 206, "bytes 2-5/10", "2345"},
      {"bytes=7-", 206, "bytes 7-9/10", "789"},
      {"bytes=-3", 206, "bytes 7-9/10", "789"},
      {"bytes=8-100", 206, "bytes 8-9/10", "89"},
      {"bytes=10-", 416, "bytes */10", ""},
      {"bytes=0-1,4-5", 200, "", "0123456789"},  // several ranges: the whole file
      {"items=0-1", 200, "", "0123456789"},
      {"bytes=5-2", 200, "", "0123456789"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    const auto r = get_asset(path, kAll, c.range);
    EXPECT_EQ(r.status, c.status);
    const auto* cr = r.header("Content-Range");
    // A missing Content-Range header compares as the empty string.
    EXPECT_EQ(cr ? *cr : "", c.content_range);
    // The body of a 416 answer is not checked.
    if (c.status != 416) {
      EXPECT_EQ(body(r), c.body);
    }
  }
}

TEST(AssetScheme, RefusesWhatItMustNotServe) {
  TempDir dir;
  // A second folder, outside the scope, holds the file that no request may reach.
  TempDir outside;
  const auto inside_file = dir.file("in/a.ts", "in");
  const auto secret = outside.file("secret.txt", "secret");
  // The link sits inside the admitted folder but points at the outside file; the case below
  // expects 403 for it.
  fs::create_symlink(secret, dir.path() + "/in/link.txt");
  // Admits everything below in/ and denies names starting with "private" directly in in/.
  const AssetScope scope{{dir.path() + "/in/**"}, {dir.path() + "/in/private*"}};
  dir.file("in/private.ts", "p");
  fs::create_directories(dir.path() + "/in/sub");
  struct Case {
    const char* name;
    std::string raw_path;
    int status;
  };
  // 404 for a missing file or a folder. 403 for a path outside the scope, whether reached
  // directly, through ".." or through a link, and for one matching the deny pattern. 400 for a
  // relative path, broken escapes, or an empty path.
  const Case cases[] = {
      {"in scope", encode(inside_file), 200},
      {"missing file", encode(dir.path() + "/in/none.ts"), 404},
      {"outside the scope", encode(secret), 403},
      {"dot-dot out of the scope", encode(dir.path() + "/in/../../" + fs::path(outside.path()).filename().string() +
                                          "/secret.txt"),
       403},
      {"link leading out of the scope", encode(dir.path() + "/in/link.txt"), 403},
      {"denied pattern", encode(dir.path() + "/in/private.ts"), 403},
      {"a folder is never listed", encode(dir.path() + "/in/sub"), 404},
      {"relative path", encode("in/a.ts"), 400},
      {"malformed encoding", "/%2Ftmp%2", 400},
      {"bad hex digits", "/%2Ftmp%zz", 400},
      {"empty", "/", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = get_asset(c.raw_path, scope);
    EXPECT_EQ(r.status, c.status);
    // A refusal must carry none of the secret file's text and must still carry the cross-origin
    // header.
    if (c.status != 200) {
      EXPECT_EQ(body(r).find("secret"), std::string::npos);
      EXPECT_EQ(*r.header("Access-Control-Allow-Origin"), kOrigin);
    }
  }
}

// A FIFO or a device node is never opened: opening a FIFO for reading would
// release a writer waiting on it. inotify sees every open of the FIFO.
TEST(AssetScheme, NeverOpensWhatIsNotARegularFile) {
  TempDir dir;
  const std::string fifo = dir.path() + "/pipe.ts";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(fifo, dir.path() + "/link-to-pipe.ts");
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // Only the FIFO itself is watched for IN_OPEN, so any open of it is queued as an event here.
  ASSERT_GE(inotify_add_watch(watch, fifo.c_str(), IN_OPEN), 0);
  // The FIFO, a link to it and a character device: each must get 404 "not a file" for GET and HEAD
  // alike, even with a range header.
  for (const std::string& path : {fifo, dir.path() + "/link-to-pipe.ts", std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    for (const char* method : {"GET", "HEAD"}) {
      const auto r = get_asset(encode(path), kAll, "bytes=0-", method);
      EXPECT_EQ(r.status, 404);
      EXPECT_EQ(body(r), "not a file");
    }
  }
  char events[256];
  // The watch is non-blocking, so read fails with EAGAIN only when no open event was queued.
  EXPECT_EQ(read(watch, events, sizeof events), -1) << "the FIFO was opened";
  EXPECT_EQ(errno, EAGAIN);
  close(watch);
}

// The scope reads "*" as the fs plug-in's scope does: one folder, no deeper.
TEST(AssetScheme, OneStarAdmitsOneFolderOnly) {
  TempDir dir;
  // One star: in/a.ts is admitted, but in/sub/b.ts lies one folder deeper and gets 403.
  const AssetScope scope{{dir.path() + "/in/*"}, {}};
  EXPECT_EQ(get_asset(encode(dir.file("in/a.ts", "a")), scope).status, 200);
  EXPECT_EQ(get_asset(encode(dir.file("in/sub/b.ts", "b")), scope).status, 403);
}

TEST(AssetScheme, HandlesMethods) {
  TempDir dir;
  const auto path = encode(dir.file("a.mp4", "abc"));
  // POST gets 405.
  EXPECT_EQ(get_asset(path, kAll, "", "POST").status, 405);
  // HEAD reports the length of the three-byte file but carries no body.
  const auto head = get_asset(path, kAll, "", "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(*head.header("Content-Length"), "3");
  EXPECT_EQ(body(head), "");
  // A preflight answers 204 and must list Range among the allowed headers.
  const auto preflight = get_asset(path, kAll, "", "OPTIONS");
  EXPECT_EQ(preflight.status, 204);
  EXPECT_NE(preflight.header("Access-Control-Allow-Headers")->find("Range"), std::string::npos);
}

TEST(AppAddress, OnlyTheAppsOwnOrigin) {
  for (const char* uri : {"webframe://localhost", "webframe://localhost/", "webframe://localhost/index.html",
                          "webframe://localhost/index.html?a=1#top", "webframe://localhost#x"}) {
    EXPECT_TRUE(webframe::is_app_address(uri)) << uri;
  }
  // Refused: other schemes, a host that only starts with "localhost", a port, user info, another
  // host, a single slash after the scheme, and a prefixed scheme.
  for (const char* uri : {"", "about:blank", "file:///tmp/page.html", "http://127.0.0.1:8000/",
                          "data:text/html,<p>x</p>", "blob:http://127.0.0.1/1b2c", "asset://localhost/%2Ftmp%2Fa.mp4",
                          "webframe://localhost.evil/", "webframe://localhost:8080/", "webframe://localhost@evil/",
                          "webframe://other/index.html", "webframe:/localhost/", "xwebframe://localhost/"}) {
    EXPECT_FALSE(webframe::is_app_address(uri)) << uri;
  }
}

TEST(EmbeddedScheme, ServesTheTableByKey) {
  // Answers only two keys. The page asks for "/assets/a%20b.js", so this getter's key "/assets/a
  // b.js" shows that keys arrive percent-decoded.
  const webframe::EmbeddedFileGetter get = [](std::string_view key) -> std::optional<webframe::Bytes> {
    if (key == "/index.html") return webframe::Bytes{'<', 'p', '>'};
    if (key == "/assets/a b.js") return webframe::Bytes{'1'};
    return std::nullopt;
  };
  auto serve = [&](std::string path) { return webframe::serve_embedded(SchemeRequest{"GET", std::move(path), {}}, get); };
  // "/", an empty path and "/index.html" all resolve to the key "/index.html".
  for (const char* root : {"/", "", "/index.html"}) {
    const auto r = serve(root);
    EXPECT_EQ(r.status, 200) << root;
    EXPECT_EQ(body(r), "<p>");
    EXPECT_EQ(*r.header("Content-Type"), "text/html; charset=utf-8");
  }
  const auto js = serve("/assets/a%20b.js");
  EXPECT_EQ(js.status, 200);
  // The type is checked on the content_type field here, not only in the header.
  EXPECT_EQ(js.content_type, "text/javascript; charset=utf-8");
  // No near match is tried: "/index.htm" gets 404, while a bad escape gets 400.
  EXPECT_EQ(serve("/index.htm").status, 404);
  EXPECT_EQ(serve("/%zz").status, 400);
}

TEST(ContentTypes, ByExtension) {
  // "CLIP.MP4" shows the extension matches case-insensitively. No extension, or an unknown one,
  // falls back to application/octet-stream.
  const std::pair<const char*, const char*> cases[] = {
      {"/x/playlist.m3u8", "application/vnd.apple.mpegurl"},
      {"/x/playlist0.ts", "video/mp2t"},
      {"/x/CLIP.MP4", "video/mp4"},
      {"/logo.webp", "image/webp"},
      {"/a.css", "text/css; charset=utf-8"},
      {"/a.svg", "image/svg+xml"},
      {"/noextension", "application/octet-stream"},
      {"/x/clip.zzqx", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(webframe::detail::content_type_for(path), type) << path;
}

TEST(PercentDecode, DecodesOrRefuses) {
  // "%C3%A9" decodes byte by byte into two raw bytes.
  EXPECT_EQ(webframe::detail::percent_decode("%2Ftmp%2Fa%20b%C3%A9").value(), "/tmp/a b\xC3\xA9");
  EXPECT_EQ(webframe::detail::percent_decode("plain").value(), "plain");
  // Each "%" needs two hex digits after it. A lone or short escape, or a non-hex digit in either
  // place, yields nothing.
  for (const char* bad : {"%", "%2", "abc%", "%G0", "%0g"}) EXPECT_FALSE(webframe::detail::percent_decode(bad)) << bad;
}

}  // namespace
