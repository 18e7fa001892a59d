// How the process's allocator treats large blocks.
#pragma once

namespace qdrc {

// Keeps blocks of up to a few megabytes on the heap after they are freed instead of handing them
// back to the system. Answers such as a long job list are built, copied and freed on every call;
// with the allocator's defaults each call maps fresh pages for them and faults every page in
// again, which costs more than building the answer. Call once, early in main.
void keep_large_blocks_for_reuse();

}  // namespace qdrc
