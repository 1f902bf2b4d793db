// SipHash with c compression and d finalisation rounds, 128-bit output. The
// embedded-file table uses SipHash-1-3 to place each key in its slot; the
// generator in tools/ and the lookup at run time share this one definition.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pelmo::config {

struct SipHash128 {
  std::uint64_t first;   // the output's first eight bytes, little-endian
  std::uint64_t second;  // its last eight bytes
};

namespace siphash_detail {

constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct State {
  std::uint64_t v0, v1, v2, v3;
  constexpr void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
};

// The key schedule; the 128-bit form marks its state with 0xee.
constexpr State initial_state(std::uint64_t k0, std::uint64_t k1, bool wide) {
  return {k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL ^ (wide ? 0xee : 0),
          k0 ^ 0x6c7967656e657261ULL, k1 ^ 0x7465646279746573ULL};
}

// Compresses the message: its whole 8-byte words, then the last block with the
// length in its top byte.
template <int C>
constexpr void absorb(State& s, std::string_view data) {
  const std::size_t n = data.size();
  const std::size_t whole = n - n % 8;
  auto byte = [&](std::size_t i) { return static_cast<std::uint64_t>(static_cast<unsigned char>(data[i])); };
  auto compress = [&](std::uint64_t m) {
    s.v3 ^= m;
    for (int r = 0; r < C; ++r) s.round();
    s.v0 ^= m;
  };
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = 0;
    for (int j = 0; j < 8; ++j) m |= byte(i + j) << (8 * j);
    compress(m);
  }
  std::uint64_t b = static_cast<std::uint64_t>(n) << 56;
  for (std::size_t j = 0; whole + j < n; ++j) b |= byte(whole + j) << (8 * j);
  compress(b);
}

}  // namespace siphash_detail

// Hashes the bytes of `data` with the key (k0, k1).
template <int C, int D>
constexpr SipHash128 siphash128(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  siphash_detail::State s = siphash_detail::initial_state(k0, k1, true);
  siphash_detail::absorb<C>(s, data);

  s.v2 ^= 0xee;
  for (int r = 0; r < D; ++r) s.round();
  const std::uint64_t first = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  s.v1 ^= 0xdd;
  for (int r = 0; r < D; ++r) s.round();
  const std::uint64_t second = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
  return {first, second};
}

// SipHash-c-d with 64-bit output, the original form (used to check the rounds).
template <int C, int D>
constexpr std::uint64_t siphash64(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  siphash_detail::State s = siphash_detail::initial_state(k0, k1, false);
  siphash_detail::absorb<C>(s, data);
  s.v2 ^= 0xff;
  for (int r = 0; r < D; ++r) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// The three numbers that place a key: g picks the displacement pair, f1 and f2
// combine with it into the slot.
struct SlotHashes {
  std::uint32_t g, f1, f2;
};

constexpr SlotHashes slot_hashes(std::uint64_t hash_key, std::string_view key) {
  const SipHash128 h = siphash128<1, 3>(0, hash_key, key);
  return {static_cast<std::uint32_t>(h.first >> 32), static_cast<std::uint32_t>(h.first),
          static_cast<std::uint32_t>(h.second)};
}

// Slot of a key with hashes `h` under displacement pair (d1, d2) in a table of
// `entries` slots; unsigned 32-bit arithmetic wraps on purpose.
constexpr std::uint32_t slot_of(const SlotHashes& h, std::uint32_t d1, std::uint32_t d2,
                                std::uint32_t entries) {
  return (d2 + h.f1 * d1 + h.f2) % entries;
}

}  // namespace pelmo::config
