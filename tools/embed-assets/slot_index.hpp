// Building the collision-free slot index of a static table at build time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qdrc::embed {

struct BuiltSlotIndex {
  std::uint64_t seed = 0;
  std::vector<std::uint32_t> displacements;  // one per bucket
  std::vector<std::uint32_t> slots;          // entry index per slot, or 0xffffffff
};

// Finds a seed and per-bucket displacements under which every key of `keys` (all distinct)
// has a slot of its own. Nothing only when no seed in a generous range works, which for
// distinct keys does not happen in practice.
std::optional<BuiltSlotIndex> build_slot_index(const std::vector<std::string>& keys);

}  // namespace qdrc::embed
