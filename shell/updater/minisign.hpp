// Minisign signatures, verified with libsodium.
//
// A public key is given as the base64 of a minisign public-key file ("untrusted comment: ..."
// then the key line, base64 of "Ed" + 8-byte key id + 32-byte Ed25519 key). A signature is the
// base64 of a signature file: an untrusted comment line, the signature line (base64 of the
// algorithm "Ed" or "ED", the key id and a 64-byte Ed25519 signature), "trusted comment: ..." and
// the global signature line (64 bytes over the signature followed by the trusted comment text).
// "Ed" signs the file itself, "ED" its BLAKE2b-512 hash.
//
// Thread-safe; the functions initialise libsodium themselves.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors/error.hpp"

namespace qdrc::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// Reads the public-key setting. Error: "The update public key is invalid: {why}".
Result<PublicKey> parse_public_key(std::string_view base64_file);

// Reads a signature as the feed carries it. Error: "The update package signature did not
// verify: the signature is malformed ({why})".
Result<Signature> parse_signature(std::string_view base64_file);

// What can be verified before the content is at hand: the key ids are equal and the global
// signature holds over signature ‖ trusted comment (so the trusted comment is the signer's).
// Error: "The update package signature did not verify: {why}".
Status verify_signer(const Signature& signature, const PublicKey& key);

// Verifies the file at `fd` (read from its start, left at an unspecified offset) against the
// signature and key: key ids equal, the global signature over signature ‖ trusted comment, and
// the signature over the content (or its BLAKE2b-512 hash). Reads at most `max_bytes` (a
// longer file fails). Error: "The update package signature did not verify: {why}".
Status verify_file(int fd, const Signature& signature, const PublicKey& key,
                   std::uint64_t max_bytes);

// The same over bytes in memory.
Status verify_bytes(std::string_view content, const Signature& signature, const PublicKey& key);

}  // namespace qdrc::updater
