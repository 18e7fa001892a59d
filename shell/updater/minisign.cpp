/*
 * Parses minisign public keys and signatures, and checks Ed25519 signatures over a package held in
 * memory or in an open file. Text goes through decode_base64 and lines_of into a PublicKey or a
 * Signature, which the verify functions then take together. Both package checks first run
 * verify_header, which ties the signature and its trusted comment to the key, and only then look
 * at the content, either directly or through its BLAKE2b hash, as the signature's algorithm
 * demands. The only state kept between calls is libsodium's one-time set-up, which each public
 * function triggers itself.
 */
#include "shell/updater/minisign.hpp"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

namespace qdrc::updater {
namespace {

void ensure_sodium() {
  // sodium_init is itself thread-safe and idempotent; a failure leaves the library unusable,
  // which every later call then reports through its own checks.
  static const int ready = sodium_init();
  (void)ready;
}

// The buffer is an upper bound: 56 characters give 56 / 4 * 3 + 3 = 45 bytes for at most 42
// decoded ones, and the resize cuts off the rest. Given an end pointer, sodium_base642bin can
// succeed after stopping at a foreign character, so the text counts as base64 only when that
// pointer reached its end.
std::optional<std::string> decode_base64(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // Line breaks and surrounding spaces are tolerated (settings and feeds wrap or pad them).
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), " \t\r\n", &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// The views point into `text`, so the decoded string must outlive them. Only trailing empty lines
// are dropped: "a\r\n\nb\n\n" gives "a", "" and "b", so a blank line in the middle still counts
// towards the number of lines the parsers demand.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

constexpr std::string_view kUntrusted = "untrusted comment:";
// The final space belongs to the prefix: the text after it is signed byte for byte, so a space
// left in the comment would make verify_header fail.
constexpr std::string_view kTrusted = "trusted comment: ";

AppError key_error(const std::string& why) {
  return AppError::other("The update public key is invalid: " + why);
}
AppError signature_error(const std::string& why) {
  return AppError::other(
      "The update package signature did not verify: the signature is malformed (" + why + ")");
}
AppError not_verified(const std::string& why) {
  return AppError::other("The update package signature did not verify: " + why);
}

Status verify_header(const Signature& signature, const PublicKey& key) {
  if (signature.key_id != key.key_id) {
    return not_verified("it was made with another key than the configured one");
  }
  // The global signature covers the 64 raw signature bytes and then the comment text without its
  // prefix, so a 20-byte comment makes an 84-byte message. A comment copied from another package's
  // signature therefore fails here.
  std::string signed_part(reinterpret_cast<const char*>(signature.signature.data()),
                          signature.signature.size());
  signed_part += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_part.data()),
                                  signed_part.size(), key.key.data()) != 0) {
    return not_verified("the trusted comment does not match its signature");
  }
  return {};
}

// `data` is the 64-byte hash for a prehashed signature and the content itself otherwise; nothing
// here can tell them apart, so the caller must choose by `prehashed`.
Status verify_digest_or_content(const unsigned char* data, std::size_t size,
                                const Signature& signature, const PublicKey& key) {
  if (crypto_sign_verify_detached(signature.signature.data(), data, size, key.key.data()) != 0) {
    return not_verified("the package does not match its signature");
  }
  return {};
}

}  // namespace

// Success covers only the signature bytes and the trusted comment; whether a package matches them
// is left to verify_bytes or verify_file.
Status verify_signer(const Signature& signature, const PublicKey& key) {
  ensure_sodium();
  return verify_header(signature, key);
}

Result<PublicKey> parse_public_key(std::string_view base64_file) {
  ensure_sodium();
  const auto file = decode_base64(base64_file);
  if (!file) return key_error("it is not base64");
  const auto lines = lines_of(*file);
  if (lines.size() != 2 || lines[0].substr(0, kUntrusted.size()) != kUntrusted) {
    return key_error("expected a comment line and a key line");
  }
  const auto raw = decode_base64(lines[1]);
  // Bytes 0-1 name the algorithm, 2-9 the key id and 10-41 the key; the exact length of 42 keeps
  // the fixed-offset copies below inside the data.
  if (!raw || raw->size() != 2 + 8 + 32) return key_error("the key line is not a minisign key");
  if (raw->substr(0, 2) != "Ed") return key_error("the key is not an Ed25519 key");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<Signature> parse_signature(std::string_view base64_file) {
  ensure_sodium();
  const auto file = decode_base64(base64_file);
  if (!file) return signature_error("it is not base64");
  const auto lines = lines_of(*file);
  if (lines.size() != 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
      lines[2].substr(0, kTrusted.size()) != kTrusted) {
    return signature_error("expected four lines: comment, signature, trusted comment, signature");
  }
  const auto raw = decode_base64(lines[1]);
  if (!raw || raw->size() != 2 + 8 + 64) return signature_error("bad signature line");
  Signature signature;
  // The two names differ only in case: "ED" signs the content's hash, "Ed" the content itself.
  if (raw->substr(0, 2) == "ED") {
    signature.prehashed = true;
  } else if (raw->substr(0, 2) != "Ed") {
    return signature_error("unknown signature algorithm");
  }
  std::memcpy(signature.key_id.data(), raw->data() + 2, 8);
  std::memcpy(signature.signature.data(), raw->data() + 10, 64);
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  const auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) return signature_error("bad global signature line");
  std::memcpy(signature.global_signature.data(), global->data(), 64);
  return signature;
}

Status verify_bytes(std::string_view content, const Signature& signature, const PublicKey& key) {
  ensure_sodium();
  if (auto header = verify_header(signature, key); !header) return header;
  const auto* data = reinterpret_cast<const unsigned char*>(content.data());
  if (!signature.prehashed) {
    return verify_digest_or_content(data, content.size(), signature, key);
  }
  // The output length is a parameter of BLAKE2b, so a shorter digest would be a different hash,
  // not a prefix of this one; verify_file must use the same length.
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash(digest, sizeof digest, data, content.size(), nullptr, 0);
  return verify_digest_or_content(digest, sizeof digest, signature, key);
}

Status verify_file(int fd, const Signature& signature, const PublicKey& key,
                   std::uint64_t max_bytes) {
  ensure_sodium();
  if (auto header = verify_header(signature, key); !header) return header;
  // The descriptor must be seekable, and its offset on entry does not matter. A successful check
  // leaves it at the end of the file, so a caller that reads the package next has to rewind.
  if (::lseek(fd, 0, SEEK_SET) != 0) return not_verified("the package cannot be read");
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::string whole;  // only for the legacy algorithm, which signs the content itself
  std::vector<unsigned char> buffer(1 << 16);
  std::uint64_t total = 0;
  while (true) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return not_verified(std::string("reading the package failed: ") + strerror(errno));
    if (n == 0) break;
    total += static_cast<std::uint64_t>(n);
    // Tested before the piece is used, so `whole` never outgrows `max_bytes`; a file of exactly
    // that size passes.
    if (total > max_bytes) return not_verified("the package is larger than allowed");
    if (signature.prehashed) {
      crypto_generichash_update(&state, buffer.data(), static_cast<std::size_t>(n));
    } else {
      whole.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
    }
  }
  if (!signature.prehashed) {
    return verify_digest_or_content(reinterpret_cast<const unsigned char*>(whole.data()),
                                    whole.size(), signature, key);
  }
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&state, digest, sizeof digest);
  return verify_digest_or_content(digest, sizeof digest, signature, key);
}

}  // namespace qdrc::updater
