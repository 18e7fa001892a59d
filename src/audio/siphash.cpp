/*
 * Hashes a whole buffer in one call with a hasher of its own, since finish changes the state and
 * ends its use.
 */
#include "audio/siphash.hpp"

namespace qdrc {

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> bytes) {
  SipHasher13 hasher(k0, k1);
  hasher.update(bytes);
  return hasher.finish();
}

std::uint64_t siphash24(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> bytes) {
  SipHasher24 hasher(k0, k1);
  hasher.update(bytes);
  return hasher.finish();
}

}  // namespace qdrc
