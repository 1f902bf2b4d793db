// The perfect hash layout of the embedded-file table's keys.
#include <algorithm>
#include <numeric>

#include "embed_assets.hpp"
#include "pelmo/config/siphash.hpp"

namespace pelmo::tools {

namespace {

std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// The keys' hashes under one hash key, and the keys (by index) of each bucket.
struct HashedKeys {
  std::vector<config::SlotHashes> hashes;
  std::vector<std::vector<std::size_t>> buckets;
};

HashedKeys hash_keys(std::span<const std::string_view> keys, std::uint64_t hash_key, std::size_t bucket_count) {
  HashedKeys hashed{{}, std::vector<std::vector<std::size_t>>(bucket_count)};
  hashed.hashes.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    hashed.hashes.push_back(config::slot_hashes(hash_key, keys[i]));
    hashed.buckets[hashed.hashes.back().g % bucket_count].push_back(i);
  }
  return hashed;
}

// Whether displacement pair (d1, d2) puts every key of the bucket in a slot
// that is free and not shared; `taken` receives those slots in key order.
bool fits(const std::vector<std::size_t>& bucket, const HashedKeys& hashed, const std::vector<std::size_t>& slots,
          std::uint32_t d1, std::uint32_t d2, std::vector<std::uint32_t>& taken) {
  const auto entries = static_cast<std::uint32_t>(slots.size());
  taken.clear();
  for (std::size_t k : bucket) {
    const std::uint32_t slot = config::slot_of(hashed.hashes[k], d1, d2, entries);
    if (slots[slot] != slots.size() || std::ranges::find(taken, slot) != taken.end()) return false;
    taken.push_back(slot);
  }
  return true;
}

// Places the bucket's keys with the first displacement pair that fits them
// all; nothing when none does.
std::optional<config::Displacement> place_bucket(const std::vector<std::size_t>& bucket, const HashedKeys& hashed,
                                                 std::vector<std::size_t>& slots) {
  const auto entries = static_cast<std::uint32_t>(slots.size());
  std::vector<std::uint32_t> taken;
  for (std::uint32_t d1 = 0; d1 < entries; ++d1) {
    for (std::uint32_t d2 = 0; d2 < entries; ++d2) {
      if (!fits(bucket, hashed, slots, d1, d2, taken)) continue;
      for (std::size_t j = 0; j < bucket.size(); ++j) slots[taken[j]] = bucket[j];
      return config::Displacement{d1, d2};
    }
  }
  return std::nullopt;
}

// Tries one hash key: buckets of keys sharing a displacement pair are placed
// largest first, each with the first pair that puts all its keys in free slots.
std::optional<TableLayout> try_layout(std::span<const std::string_view> keys, std::uint64_t hash_key) {
  constexpr std::size_t kKeysPerBucket = 5;
  const std::size_t n = keys.size();
  const std::size_t bucket_count = (n + kKeysPerBucket - 1) / kKeysPerBucket;
  const HashedKeys hashed = hash_keys(keys, hash_key, bucket_count);
  std::vector<std::size_t> order(bucket_count);
  std::iota(order.begin(), order.end(), 0);
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) {
    return hashed.buckets[a].size() > hashed.buckets[b].size();
  });

  TableLayout layout{hash_key, std::vector<config::Displacement>(bucket_count, {0, 0}),
                     std::vector<std::size_t>(n, n)};
  for (std::size_t b : order) {
    if (hashed.buckets[b].empty()) continue;
    const auto pair = place_bucket(hashed.buckets[b], hashed, layout.slots);
    if (!pair) return std::nullopt;
    layout.displacements[b] = *pair;
  }
  return layout;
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

}  // namespace pelmo::tools
