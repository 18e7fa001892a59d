// The page's files as the build embedded them: a static table of Brotli streams keyed by path,
// the script hashes for the content security policy, and the per-page inline-script hashes.
//
// Everything here points into constant data generated at build time (see
// tools/embed-assets and the CMake function qdrc_embed_assets); the set is a small value that
// is copied freely, never written, and read by any thread without locking. Lookups allocate
// nothing; only get() allocates the decompressed bytes it returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace qdrc::shell {

// One embedded file. `key` is its path below the page's build folder with "/" separators and a
// leading "/", compared as exact, case-sensitive text.
struct AssetEntry {
  std::string_view key;
  std::span<const std::uint8_t> stored;  // the whole file as one Brotli stream
  std::size_t original_size = 0;         // the decompressed size, as the build measured it
};

// The collision-free slot index of a static table (see assets/asset_hash.hpp): one displacement
// per bucket, and a power-of-two number of slots each naming an entry or kEmptySlot.
struct SlotIndex {
  static constexpr std::uint32_t kEmptySlot = 0xffffffffU;

  std::span<const std::uint32_t> displacements;
  std::span<const std::uint32_t> slot_to_entry;
  std::uint64_t seed = 0;

  // The one candidate entry index for `key`, or kEmptySlot.
  std::uint32_t candidate(std::string_view key) const noexcept;
};

struct AssetTable {
  std::span<const AssetEntry> entries;
  SlotIndex index;

  // The entry with exactly this key, or null. One hash, one key comparison, no allocation.
  const AssetEntry* find(std::string_view key) const noexcept;
};

// The inline-script hashes of one HTML asset ("'sha256-<base64>'" texts, in document order).
struct InlineScriptHashes {
  std::string_view page_key;
  std::span<const std::string_view> hashes;
};

// Inline-script hashes per HTML key, with the same kind of slot index as the asset table.
struct InlineScriptTable {
  std::span<const InlineScriptHashes> entries;
  SlotIndex index;

  // The hashes of the page with this key; empty when the key is not an embedded HTML page.
  std::span<const std::string_view> find(std::string_view page_key) const noexcept;
};

struct EmbeddedAssetSet {
  AssetTable assets;
  // One "'sha256-<base64>'" text per script file (".js"), ordered by key.
  std::span<const std::string_view> global_script_hashes;
  InlineScriptTable inline_script_hashes;

  // The decompressed bytes of the asset with exactly this key; nothing when the key is absent or
  // its stream does not decode. Every call decompresses again; nothing is retained.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

  // The inline-script hashes of an HTML asset (empty when there are none or the key is unknown).
  std::span<const std::string_view> inline_hashes_of(std::string_view page_key) const noexcept {
    return inline_script_hashes.find(page_key);
  }
};

// Decompresses one whole Brotli stream through 4,096-byte buffers into a buffer whose initial
// capacity is the stored size. Nothing when the stream is damaged, truncated or followed by
// extra bytes.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stored);

}  // namespace qdrc::shell
