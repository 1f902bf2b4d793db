// The page's files: read from its folder, compressed one stream each, hashed.
#include "embed_assets.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <glib.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace pelmo::tools {
namespace fs = std::filesystem;

// Checks the folder and its top-level index.html before walking it, and throws GeneratorError when
// either is missing. The error_code overloads keep those two checks from throwing filesystem
// errors.
std::vector<SourceFile> collect_files(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    throw GeneratorError("page folder " + folder.string() + " does not exist or is not a folder");
  }
  if (!fs::is_regular_file(folder / "index.html", ec)) {
    throw GeneratorError("page folder " + folder.string() + " has no index.html");
  }
  std::vector<SourceFile> files;
  // Each regular file becomes one entry whose key is "/" plus its path relative to the folder with
  // forward slashes, such as "/assets/app.js". Anything that is not a regular file is skipped.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    SourceFile file;
    file.key = '/';
    file.key += entry.path().lexically_relative(folder).generic_string();
    std::ifstream in(entry.path(), std::ios::binary);
    file.contents.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) throw GeneratorError("cannot read " + entry.path().string());
    files.push_back(std::move(file));
  }
  // The directory walk has no fixed order, so sorting by key keeps the generated source the same
  // from run to run.
  std::ranges::sort(files, [](const SourceFile& a, const SourceFile& b) { return a.key < b.key; });
  return files;
}

std::vector<std::uint8_t> brotli_compress(std::span<const std::uint8_t> data, bool text) {
  int lgwin = BROTLI_MIN_WINDOW_BITS;
  while (lgwin < BROTLI_MAX_WINDOW_BITS && (std::size_t{1} << lgwin) - 16 < data.size()) ++lgwin;
  // At least 64 bytes of room, so even an empty input has space for its stream.
  std::vector<std::uint8_t> out(std::max<std::size_t>(BrotliEncoderMaxCompressedSize(data.size()), 64));
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, lgwin, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC,
                             data.size(), data.data(), &size, out.data())) {
    throw GeneratorError("brotli compression failed");
  }
  out.resize(size);
  // The table must hold streams that decode to exactly the file.
  std::vector<std::uint8_t> check(data.size() + 1);
  std::size_t check_size = check.size();
  if (BrotliDecoderDecompress(out.size(), out.data(), &check_size, check.data()) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      check_size != data.size() || !std::equal(data.begin(), data.end(), check.begin())) {
    throw GeneratorError("brotli stream does not decode back to the file");
  }
  return out;
}

std::string sha256_hash_source(std::span<const std::uint8_t> data) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, data.data(), static_cast<gssize>(data.size()));
  guint8 digest[32];
  gsize digest_size = sizeof digest;
  g_checksum_get_digest(checksum, digest, &digest_size);
  g_checksum_free(checksum);
  gchar* base64 = g_base64_encode(digest, digest_size);
  // Quoted as a Content-Security-Policy hash source: "'sha256-" plus the base64 of the 32-byte
  // digest plus "'".
  std::string text = std::string("'sha256-") + base64 + "'";
  g_free(base64);
  return text;
}

}  // namespace pelmo::tools
