/*
 * Finds embedded files and script hashes by key and decompresses the files. A lookup hashes the
 * key to a bucket, uses that bucket's displacement to choose a slot, and reads an entry number
 * from it. Both find() methods then compare the stored key, because the index yields a candidate
 * and not a proven match. EmbeddedAssetSet::get() joins the lookup to brotli_decompress(), which
 * reports failure as an empty optional.
 */
#include "shell/assets/embedded_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

#include "shell/assets/asset_hash.hpp"

namespace qdrc::shell {
namespace {

struct DecoderDeleter {
  // The decoder instance comes from a C library, so this deleter lets unique_ptr release it on
  // each of the early returns below.
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

constexpr std::size_t kBufferSize = 4096;

}  // namespace

std::uint32_t SlotIndex::candidate(std::string_view key) const noexcept {
  if (slot_to_entry.empty() || displacements.empty()) return kEmptySlot;
  // A table the generator wrote always has a power-of-two slot count; anything else is refused
  // rather than indexed out of range.
  if ((slot_to_entry.size() & (slot_to_entry.size() - 1)) != 0) return kEmptySlot;
  const std::uint64_t hash = asset_key_hash(key, seed);
  const std::uint32_t displacement = displacements[asset_bucket(hash, displacements.size())];
  return slot_to_entry[asset_slot(hash, displacement, slot_to_entry.size())];
}

const AssetEntry* AssetTable::find(std::string_view key) const noexcept {
  const std::uint32_t at = index.candidate(key);
  // kEmptySlot is the largest 32-bit value, so this one test covers both an empty slot and an
  // entry number beyond the table.
  if (at >= entries.size()) return nullptr;
  const AssetEntry& entry = entries[at];
  // A key that is not in the table still hashes to some slot, which may name another file; only
  // this comparison tells them apart.
  return entry.key == key ? &entry : nullptr;
}

std::span<const std::string_view> InlineScriptTable::find(
    std::string_view page_key) const noexcept {
  const std::uint32_t at = index.candidate(page_key);
  if (at >= entries.size()) return {};
  const InlineScriptHashes& entry = entries[at];
  return entry.page_key == page_key ? entry.hashes : std::span<const std::string_view>{};
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssetSet::get(std::string_view key) const {
  const AssetEntry* entry = assets.find(key);
  if (entry == nullptr) return std::nullopt;
  return brotli_decompress(entry->stored);
}

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stored) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;

  std::vector<std::uint8_t> out;
  // Only a starting capacity; the vector grows when the file is larger than its stream.
  out.reserve(stored.size());
  std::array<std::uint8_t, kBufferSize> in_buffer{};
  std::array<std::uint8_t, kBufferSize> out_buffer{};
  std::size_t consumed = 0;
  std::size_t available_in = 0;
  const std::uint8_t* next_in = in_buffer.data();

  for (;;) {
    // Refilled only once the decoder has used everything, since a refill overwrites the buffer. A
    // stream of 10,000 bytes arrives as 4,096, 4,096 and 1,808.
    if (available_in == 0 && consumed < stored.size()) {
      const std::size_t chunk = std::min(kBufferSize, stored.size() - consumed);
      std::copy_n(stored.data() + consumed, chunk, in_buffer.data());
      consumed += chunk;
      available_in = chunk;
      next_in = in_buffer.data();
    }
    std::size_t available_out = out_buffer.size();
    std::uint8_t* next_out = out_buffer.data();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // next_out has moved past the last byte written, so exactly the new output is appended, before
    // the result is judged.
    out.insert(out.end(), out_buffer.data(), next_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream mean the entry is not what the build wrote.
        if (available_in != 0 || consumed != stored.size()) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // The decoder wants more but the whole stream has been handed over. Empty input ends here
        // too, instead of looping forever.
        if (consumed == stored.size()) return std::nullopt;  // truncated
        break;
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

}  // namespace qdrc::shell
