#include "embed_assets.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <numeric>

#include "pelmo/config/siphash.hpp"

namespace pelmo::tools {
namespace fs = std::filesystem;

std::vector<SourceFile> collect_files(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    throw GeneratorError("page folder " + folder.string() + " does not exist or is not a folder");
  }
  if (!fs::is_regular_file(folder / "index.html", ec)) {
    throw GeneratorError("page folder " + folder.string() + " has no index.html");
  }
  std::vector<SourceFile> files;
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
  std::sort(files.begin(), files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.key < b.key; });
  return files;
}

namespace {

std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Tries one hash key: buckets of keys sharing a displacement pair are placed
// largest first, each with the first pair that puts all its keys in free slots.
std::optional<TableLayout> try_layout(std::span<const std::string_view> keys, std::uint64_t hash_key) {
  constexpr std::size_t kKeysPerBucket = 5;
  const std::size_t n = keys.size();
  const std::size_t bucket_count = (n + kKeysPerBucket - 1) / kKeysPerBucket;
  const auto entries = static_cast<std::uint32_t>(n);

  std::vector<config::SlotHashes> hashes;
  hashes.reserve(n);
  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < n; ++i) {
    hashes.push_back(config::slot_hashes(hash_key, keys[i]));
    buckets[hashes.back().g % bucket_count].push_back(i);
  }
  std::vector<std::size_t> order(bucket_count);
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return buckets[a].size() > buckets[b].size();
  });

  TableLayout layout{hash_key, std::vector<config::Displacement>(bucket_count, {0, 0}),
                     std::vector<std::size_t>(n, n)};
  std::vector<std::uint32_t> taken;
  for (std::size_t b : order) {
    const auto& bucket = buckets[b];
    if (bucket.empty()) continue;
    bool placed = false;
    for (std::uint32_t d1 = 0; d1 < entries && !placed; ++d1) {
      for (std::uint32_t d2 = 0; d2 < entries && !placed; ++d2) {
        taken.clear();
        bool fits = true;
        for (std::size_t k : bucket) {
          const std::uint32_t slot = config::slot_of(hashes[k], d1, d2, entries);
          if (layout.slots[slot] != n ||
              std::find(taken.begin(), taken.end(), slot) != taken.end()) {
            fits = false;
            break;
          }
          taken.push_back(slot);
        }
        if (!fits) continue;
        for (std::size_t j = 0; j < bucket.size(); ++j) layout.slots[taken[j]] = bucket[j];
        layout.displacements[b] = {d1, d2};
        placed = true;
      }
    }
    if (!placed) return std::nullopt;
  }
  return layout;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool is_text_key(std::string_view key) {
  for (std::string_view ext : {".html", ".js", ".mjs", ".css", ".svg", ".json", ".txt", ".map"}) {
    if (ends_with(key, ext)) return true;
  }
  return false;
}

// A C++ string literal for any bytes: printable ASCII as is, the rest as
// three-digit octal escapes (which never swallow a following character).
std::string cpp_string_literal(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
    } else {
      const char digits[] = {'\\', static_cast<char>('0' + (c >> 6)),
                             static_cast<char>('0' + ((c >> 3) & 7)), static_cast<char>('0' + (c & 7))};
      out.append(digits, 4);
    }
  }
  return out + "\"";
}

std::string hex64(std::uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%016llxULL", static_cast<unsigned long long>(v));
  return buf;
}

bool is_identifier(std::string_view s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

}  // namespace

std::optional<TableLayout> find_layout(std::span<const std::string_view> keys, unsigned attempts) {
  if (keys.empty()) return TableLayout{};
  std::uint64_t seed = 0x50656c6d6f546162ULL;
  for (unsigned i = 0; i < attempts; ++i) {
    if (auto layout = try_layout(keys, splitmix64(seed))) return layout;
  }
  return std::nullopt;
}

std::vector<std::uint8_t> brotli_compress(std::span<const std::uint8_t> data, bool text) {
  int lgwin = BROTLI_MIN_WINDOW_BITS;
  while (lgwin < BROTLI_MAX_WINDOW_BITS && (std::size_t{1} << lgwin) - 16 < data.size()) ++lgwin;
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
  std::string text = std::string("'sha256-") + base64 + "'";
  g_free(base64);
  return text;
}

bool is_script_key(std::string_view key) { return ends_with(key, ".js") || ends_with(key, ".mjs"); }

std::string generate_table_source(const std::vector<SourceFile>& files, std::string_view function,
                                  std::string_view origin) {
  if (!is_identifier(function)) throw GeneratorError("not a C++ name: " + std::string(function));
  std::vector<std::string_view> keys;
  for (const auto& f : files) keys.push_back(f.key);
  const auto layout = find_layout(keys);
  if (!layout) {
    throw GeneratorError("no hash key separates the " + std::to_string(keys.size()) +
                         " keys of the page folder (is a key listed twice?)");
  }

  std::string out;
  out += "// Generated by tools/embed_assets from " + std::string(origin) + "; do not edit.\n";
  out += "#include \"pelmo/config/embedded_assets.hpp\"\n\nnamespace pelmo::config {\nnamespace {\n\n";
  for (std::size_t slot = 0; slot < layout->slots.size(); ++slot) {
    const SourceFile& file = files[layout->slots[slot]];
    const auto stream = brotli_compress(file.contents, is_text_key(file.key));
    out += "// " + std::to_string(file.contents.size()) + " bytes, " + std::to_string(stream.size()) +
           " compressed\nconstexpr std::uint8_t kData" + std::to_string(slot) + "[] = {";
    for (std::size_t i = 0; i < stream.size(); ++i) {
      out += (i % 20 == 0) ? "\n    " : " ";
      out += std::to_string(stream[i]);
      out += ',';
    }
    out += "\n};\n\n";
  }
  out += "constexpr EmbeddedFile kFiles[] = {\n";
  for (std::size_t slot = 0; slot < layout->slots.size(); ++slot) {
    out += "    {" + cpp_string_literal(files[layout->slots[slot]].key) + ", kData" +
           std::to_string(slot) + "},\n";
  }
  out += "};\n\nconstexpr Displacement kDisplacements[] = {\n";
  for (const auto& [d1, d2] : layout->displacements) {
    out += "    {" + std::to_string(d1) + "u, " + std::to_string(d2) + "u},\n";
  }
  out += "};\n\n";

  std::string hashes;
  for (const auto& f : files) {
    if (is_script_key(f.key)) {
      hashes += "    {CspHashKind::Script, " + cpp_string_literal(sha256_hash_source(f.contents)) + "},\n";
    }
  }
  if (!hashes.empty()) out += "constexpr CspHash kGlobalHashes[] = {\n" + hashes + "};\n\n";
  out += "constexpr EmbeddedAssetTables kTables{\n";
  out += "    {kDisplacements, kFiles, " + hex64(layout->hash_key) + "},\n";
  out += hashes.empty() ? "    {},\n" : "    kGlobalHashes,\n";
  // No page has hashes of its own; the empty table shares the file table's key.
  out += "    {{}, {}, " + hex64(layout->hash_key) + "},\n};\n\n";
  out += "}  // namespace\n\nconst EmbeddedAssetTables& " + std::string(function) +
         "() { return kTables; }\n\n}  // namespace pelmo::config\n";
  return out;
}

}  // namespace pelmo::tools
