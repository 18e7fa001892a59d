#include "base/program/allocator.hpp"

#include <malloc.h>

namespace qdrc {

namespace {

// Blocks below this come from the heap, not from a mapping of their own.
constexpr int kMmapThreshold = 4 * 1024 * 1024;
// Free memory at the top of a heap is handed back only beyond this.
constexpr int kTrimThreshold = 16 * 1024 * 1024;

}  // namespace

void keep_large_blocks_for_reuse() {
  ::mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  ::mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

}  // namespace qdrc
