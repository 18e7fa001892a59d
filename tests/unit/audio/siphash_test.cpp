/*
 * Checks two SipHash variants against outside values: siphash24 against known vectors and
 * libsodium, siphash13 against a table. It then checks that SipHasher13, fed in pieces, agrees
 * with the one-call form. Messages are counting bytes, so swapping or dropping a byte would change
 * the input.
 */
#include "audio/siphash.hpp"

#include <sodium.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

namespace qdrc {
namespace {

std::vector<std::uint8_t> counting_bytes(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  return bytes;
}

// The reference key 00 01 .. 0f as the two little-endian words.
constexpr std::uint64_t kRefK0 = 0x0706050403020100ULL;
constexpr std::uint64_t kRefK1 = 0x0f0e0d0c0b0a0908ULL;

TEST(SipHashTest, TwoFourMatchesThePublishedVectors) {
  // Message 00 .. (n-1) under key 00 .. 0f.
  EXPECT_EQ(siphash24(kRefK0, kRefK1, counting_bytes(0)), 0x726fdb47dd0e0e31ULL);
  EXPECT_EQ(siphash24(kRefK0, kRefK1, counting_bytes(15)), 0xa129ca6149be45e5ULL);
}

TEST(SipHashTest, TwoFourMatchesLibsodiumForEveryLengthUpTo64) {
  // sodium_init returns 1 when already initialised and -1 on failure, so both 0 and 1 pass.
  ASSERT_GE(sodium_init(), 0);
  unsigned char key[crypto_shorthash_siphash24_KEYBYTES];
  for (unsigned i = 0; i < sizeof key; ++i) key[i] = static_cast<unsigned char>(i);
  for (std::size_t n = 0; n <= 64; ++n) {
    const auto message = counting_bytes(n);
    unsigned char out[crypto_shorthash_siphash24_BYTES];
    crypto_shorthash_siphash24(out, message.data(), message.size(), key);
    std::uint64_t expected = 0;
    // libsodium writes the hash as bytes, lowest first; shifting in from out[7] down to out[0]
    // rebuilds the integer whatever the host's byte order.
    for (int i = 7; i >= 0; --i) expected = (expected << 8) | out[i];
    EXPECT_EQ(siphash24(kRefK0, kRefK1, message), expected) << "length " << n;
  }
}

TEST(SipHashTest, OneThreeWithZeroKeys) {
  // Independent values of SipHash-1-3 with zero keys over 00 .. (n-1), covering partial,
  // exact and multi-block messages.
  const struct {
    std::size_t length;
    std::uint64_t hash;
  } cases[] = {
      {1, 0x68a914128e01e473ULL},  {7, 0x2f098ab0c751325aULL},  {8, 0xead411e67ebe2eeaULL},
      {9, 0x75927f9d95124362ULL},  {15, 0xf30eb725bb91c9eaULL}, {16, 0x8972188433a5c5b7ULL},
      {17, 0x4883c49a2c009c1dULL}, {63, 0x385d3e39e5f37359ULL}, {64, 0x75e05fd5bbc870c6ULL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(siphash13(0, 0, counting_bytes(c.length)), c.hash) << "length " << c.length;
  }
}

TEST(SipHashTest, FeedingInPiecesGivesTheSameHash) {
  const auto message = counting_bytes(41);
  const std::uint64_t whole = siphash13(0, 0, message);
  // Cuts at 0 and 41 make one piece empty. A cut at 13 leaves five bytes of the second eight-byte
  // block for the next update to complete.
  for (std::size_t cut = 0; cut <= message.size(); ++cut) {
    SipHasher13 hasher(0, 0);
    hasher.update(std::span(message).first(cut));
    hasher.update(std::span(message).subspan(cut));
    EXPECT_EQ(hasher.finish(), whole) << "cut at " << cut;
  }
}

}  // namespace
}  // namespace qdrc
