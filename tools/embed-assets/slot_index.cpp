/*
 * Builds a perfect hash table by trial. build_slot_index sizes the tables once, then passes the
 * same BuiltSlotIndex to try_seed for one seed after another. try_seed groups the keys into
 * buckets by hash and looks, bucket by bucket, for a displacement that sends the bucket's keys to
 * free slots. It resets both tables first, so nothing of a failed seed reaches the result.
 */
#include "slot_index.hpp"

#include <algorithm>
#include <numeric>

#include "shell/assets/asset_hash.hpp"

namespace qdrc::embed {
namespace {

constexpr std::uint32_t kEmpty = 0xffffffffU;
constexpr std::uint64_t kSeedsToTry = 10000;

std::size_t next_power_of_two(std::size_t n) {
  std::size_t p = 1;
  while (p < n) p <<= 1;
  return p;
}

// Tries one seed; fills `out` and returns true when every bucket found a displacement.
bool try_seed(const std::vector<std::string>& keys, std::uint64_t seed, BuiltSlotIndex& out) {
  const std::size_t slot_count = out.slots.size();
  const std::size_t bucket_count = out.displacements.size();
  std::vector<std::uint64_t> hashes(keys.size());
  std::vector<std::vector<std::uint32_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    hashes[i] = shell::asset_key_hash(keys[i], seed);
    buckets[shell::asset_bucket(hashes[i], bucket_count)].push_back(static_cast<std::uint32_t>(i));
  }
  std::vector<std::size_t> order(bucket_count);
  std::iota(order.begin(), order.end(), 0);
  // Large buckets go first, while many slots are free, because they are the hardest to fit; the
  // stable sort fixes the order of equal sizes.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return buckets[a].size() > buckets[b].size();
  });

  std::fill(out.slots.begin(), out.slots.end(), kEmpty);
  std::fill(out.displacements.begin(), out.displacements.end(), 0);
  std::vector<std::size_t> chosen;
  for (std::size_t b : order) {
    if (buckets[b].empty()) break;
    bool placed = false;
    for (std::uint32_t d = 0; d < slot_count * 4 && !placed; ++d) {
      chosen.clear();
      bool fits = true;
      for (std::uint32_t key : buckets[b]) {
        const std::size_t slot = shell::asset_slot(hashes[key], d, slot_count);
        // Two keys of one bucket can also clash; chosen catches that, since slots is written only
        // once the whole bucket fits.
        if (out.slots[slot] != kEmpty ||
            std::find(chosen.begin(), chosen.end(), slot) != chosen.end()) {
          fits = false;
          break;
        }
        chosen.push_back(slot);
      }
      if (!fits) continue;
      for (std::size_t k = 0; k < chosen.size(); ++k) out.slots[chosen[k]] = buckets[b][k];
      out.displacements[b] = d;
      placed = true;
    }
    if (!placed) return false;
  }
  out.seed = seed;
  return true;
}

}  // namespace

std::optional<BuiltSlotIndex> build_slot_index(const std::vector<std::string>& keys) {
  BuiltSlotIndex index;
  // 5 keys give 10, rounded up to 16 slots, and (5 + 3) / 4 = 2 buckets; no keys still give 2
  // slots and 1 bucket.
  index.slots.resize(next_power_of_two(std::max<std::size_t>(2, keys.size() * 2)));
  index.displacements.resize(std::max<std::size_t>(1, (keys.size() + 3) / 4));
  for (std::uint64_t seed = 0; seed < kSeedsToTry; ++seed) {
    if (try_seed(keys, seed, index)) return index;
  }
  return std::nullopt;
}

}  // namespace qdrc::embed
