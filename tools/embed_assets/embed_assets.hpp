// Build-time generator of the embedded-file table: reads the page's build
// output, compresses every file as one brotli stream, lays the keys out in a
// perfect hash table, hashes the script bundle and writes the C++ source.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pelmo/config/embedded_assets.hpp"

namespace pelmo::tools {

class GeneratorError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SourceFile {
  std::string key;                    // "/" + path relative to the folder, "/"-separated
  std::vector<std::uint8_t> contents;
};

// Every regular file under `folder`, sorted by key. Refuses a folder that is
// missing or has no index.html at its top.
std::vector<SourceFile> collect_files(const std::filesystem::path& folder);

// Where every key goes: slots[i] is the index (into the given keys) of the key
// stored in slot i.
struct TableLayout {
  std::uint64_t hash_key = 0;
  std::vector<config::Displacement> displacements;
  std::vector<std::size_t> slots;
};

// Tries hash keys from a fixed sequence (so the output is reproducible) until
// one puts every key in a slot of its own; nothing when none of the first
// `attempts` does (duplicate keys can never be separated).
std::optional<TableLayout> find_layout(std::span<const std::string_view> keys,
                                       unsigned attempts = 10000);

// One complete brotli stream at the highest quality, with the smallest window
// that holds the whole file (less memory for the decoder at run time).
std::vector<std::uint8_t> brotli_compress(std::span<const std::uint8_t> data, bool text);

// "'sha256-" + standard base64 of the SHA-256 digest + "'".
std::string sha256_hash_source(std::span<const std::uint8_t> data);

// Whether a key names a script whose hash goes into the global hash list.
bool is_script_key(std::string_view key);

// The C++ source defining `const EmbeddedAssetTables& pelmo::config::<function>()`.
std::string generate_table_source(const std::vector<SourceFile>& files, std::string_view function,
                                  std::string_view origin);

}  // namespace pelmo::tools
