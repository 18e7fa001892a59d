// The hash and slot index of the embedded asset tables, shared by the build-time generator and
// the run-time lookup so that both place a key in the same slot.
//
// One seeded 64-bit hash of the key gives both a bucket and a probe step; each bucket carries a
// displacement that the generator chose so that no two keys share a slot (hash and displace).
// A lookup therefore costs one hash and one key comparison. Not a defence against chosen keys:
// the keys are fixed at build time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qdrc::shell {

constexpr std::uint64_t asset_key_hash(std::string_view key, std::uint64_t seed) noexcept {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ (seed * 0x9e3779b97f4a7c15ULL);
  for (char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// The bucket of a hash among `bucket_count` buckets (bucket_count > 0).
constexpr std::size_t asset_bucket(std::uint64_t hash, std::size_t bucket_count) noexcept {
  return static_cast<std::size_t>((hash >> 40) % bucket_count);
}

// The slot of a hash with its bucket's displacement; `slot_count` is a power of two.
constexpr std::size_t asset_slot(std::uint64_t hash, std::uint32_t displacement,
                                 std::size_t slot_count) noexcept {
  const std::uint64_t base = hash & 0xffffffffULL;
  const std::uint64_t step = (hash >> 32) | 1U;  // odd: every displacement reaches a new slot
  return static_cast<std::size_t>((base + displacement * step) & (slot_count - 1));
}

}  // namespace qdrc::shell
