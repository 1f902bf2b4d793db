// The page's files, compiled into the program as brotli streams in a perfect
// hash table. The tables are generated at build time by tools/embed_assets
// from the page's build output; they are constants and nothing here copies them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "pelmo/config/siphash.hpp"

namespace pelmo::config {

// A displacement pair (d1, d2) of a perfect hash table.
using Displacement = std::pair<std::uint32_t, std::uint32_t>;

// One stored file: its absolute key ("/index.html") and its complete brotli stream.
struct EmbeddedFile {
  std::string_view key;
  std::span<const std::uint8_t> data;
};

enum class CspHashKind { Script, Style };

// A content-security-policy hash source such as "'sha256-…'".
struct CspHash {
  CspHashKind kind;
  std::string_view text;
  friend bool operator==(const CspHash&, const CspHash&) = default;
};

// Hashes that one page adds to the global list.
struct PageCspHashes {
  std::string_view key;
  std::span<const CspHash> hashes;
};

// Key lookup of a generated table: SipHash-1-3 with the key pair (0, hash_key)
// picks a displacement pair, which gives the slot; the slot's key must then
// match byte for byte. Returns nullptr for a key that is not in the table.
template <typename Entry>
struct HashTable {
  std::span<const Displacement> displacements;
  std::span<const Entry> entries;
  std::uint64_t hash_key = 0;

  const Entry* find(std::string_view key) const noexcept;
  // The slot that `key` maps to, whether or not it is stored there.
  std::optional<std::size_t> slot(std::string_view key) const noexcept;
};

template <typename Entry>
std::optional<std::size_t> HashTable<Entry>::slot(std::string_view key) const noexcept {
  if (displacements.empty() || entries.empty()) return std::nullopt;
  const SlotHashes h = slot_hashes(hash_key, key);
  const Displacement& d = displacements[h.g % displacements.size()];
  return slot_of(h, d.first, d.second, static_cast<std::uint32_t>(entries.size()));
}

template <typename Entry>
const Entry* HashTable<Entry>::find(std::string_view key) const noexcept {
  const auto index = slot(key);
  if (!index) return nullptr;
  const Entry& entry = entries[*index];
  return entry.key == key ? &entry : nullptr;
}

// Everything the generator writes for one folder of page files.
struct EmbeddedAssetTables {
  HashTable<EmbeddedFile> files;
  std::span<const CspHash> global_hashes;
  HashTable<PageCspHashes> page_hashes;
};

// The operations the framework uses on the page's files.
class Assets {
 public:
  virtual ~Assets() = default;
  virtual void prepare() const = 0;
  // The decompressed bytes stored under exactly `key`, or nothing.
  virtual std::optional<std::vector<std::uint8_t>> get(std::string_view key) const = 0;
  // Every (key, stored brotli bytes) pair, in slot order.
  virtual std::span<const EmbeddedFile> iterate() const = 0;
  // The global hashes followed by those of the page `key`.
  virtual std::vector<CspHash> csp_hashes(std::string_view key) const = 0;
};

class EmbeddedAssets final : public Assets {
 public:
  explicit constexpr EmbeddedAssets(const EmbeddedAssetTables& tables) : tables_(tables) {}

  void prepare() const override;
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override;
  std::span<const EmbeddedFile> iterate() const override;
  std::vector<CspHash> csp_hashes(std::string_view key) const override;

  const EmbeddedAssetTables& tables() const { return tables_; }

 private:
  const EmbeddedAssetTables& tables_;
};

// Decompresses one complete brotli stream through a 4,096-byte input and a
// 4,096-byte output buffer. Nothing for a corrupt, truncated or over-long stream.
std::optional<std::vector<std::uint8_t>> decompress_brotli(std::span<const std::uint8_t> stream);

// The tables generated from the page's build output (ui/dist).
const EmbeddedAssetTables& page_asset_tables();

}  // namespace pelmo::config
