/*
 * Signs known content with a throwaway key and expects the updater's parsing and verifying
 * functions to accept it, or to refuse it with a particular message. The in-memory checks go
 * through one helper that parses the key, then the signature, and then verifies the bytes.
 * Tampering tests change a single ingredient at a time, so the expected text shows which check
 * refused. The last test swaps the test key for the installed minisign tool, so that the helper's
 * own idea of the format is not the sole evidence.
 */
#include "shell/updater/minisign.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include "support.hpp"
#include "updater_test_support.hpp"

namespace qdrc::updater {
namespace {

using qdrc::test::TestSigningKey;

const std::string kContent = "the package's bytes\n" + std::string(100000, 'x');

// Stops at the first failure, with the key parsed before the signature. A test of bad signatures
// must therefore pass a good key, or it would see the key's error instead.
Status verify(const std::string& content, const std::string& signature_b64,
              const std::string& key_b64) {
  auto key = parse_public_key(key_b64);
  if (!key) return std::move(key).error();
  auto signature = parse_signature(signature_b64);
  if (!signature) return std::move(signature).error();
  return verify_bytes(content, *signature, *key);
}

// The ASSERT leaves this helper but not the calling test, and it guards the error() call below,
// which needs a failed status.
void expect_not_verified(const Status& status, const std::string& why) {
  ASSERT_FALSE(status);
  const std::string message = app_error_message(status.error());
  // rfind with position 0 can match at the very start alone, so this is a prefix check.
  EXPECT_EQ(message.rfind("The update package signature did not verify", 0), 0u) << message;
  EXPECT_NE(message.find(why), std::string::npos) << message;
}

TEST(UpdaterMinisign, VerifiesBothAlgorithms) {
  const TestSigningKey key;
  EXPECT_TRUE(verify(kContent, key.sign(kContent, true), key.public_key_setting()));
  EXPECT_TRUE(verify(kContent, key.sign(kContent, false), key.public_key_setting()));
}

TEST(UpdaterMinisign, RefusesEveryTamperedPart) {
  const TestSigningKey key;
  const TestSigningKey other;
  std::string changed = kContent;
  // Flips the lowest bit of one byte: index 5 is the 'a' of "package", which becomes a backquote.
  // The length stays the same.
  changed[5] ^= 1;
  expect_not_verified(verify(changed, key.sign(kContent), key.public_key_setting()),
                      "the package does not match its signature");
  expect_not_verified(verify(changed, key.sign(kContent, false), key.public_key_setting()),
                      "the package does not match its signature");
  expect_not_verified(verify(kContent, other.sign(kContent), key.public_key_setting()),
                      "another key");
  // The right key id but another key's signature.
  expect_not_verified(
      verify(kContent, other.with_key_id(key.key_id()).sign(kContent), key.public_key_setting()),
      "the trusted comment does not match");

  // The trusted comment edited after signing.
  std::string file = key.signature_file(kContent, true, "timestamp:1\tfile:a.tar.gz");
  // Both names are six characters long, and the signature over the comment is left as it was, so
  // nothing but the signed text differs.
  file.replace(file.find("file:a"), 6, "file:b");
  expect_not_verified(verify(kContent, test::base64(file), key.public_key_setting()),
                      "the trusted comment does not match its signature");

  // The algorithm switched from prehashed to plain.
  std::string algo = key.signature_file(kContent, true, "t");
  // Start of the second line, the one that holds the encoded algorithm, key id and signature.
  auto lines = algo.find('\n') + 1;
  std::string sig_line = algo.substr(lines, algo.find('\n', lines) - lines);
  // Decode, flip "ED" to "Ed", encode again.
  std::string raw(74, '\0');
  // The decoded line is 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the signature.
  std::size_t len = 0;
  ASSERT_EQ(
      sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), sig_line.data(),
                        sig_line.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL),
      0);
  // Neither signature covers the algorithm bytes, so the trusted comment still verifies. The
  // refusal has to come from the package check, where a signature made over the digest is now
  // tested against the content itself.
  raw[1] = 'd';
  algo.replace(lines, sig_line.size(), test::base64(raw));
  expect_not_verified(verify(kContent, test::base64(algo), key.public_key_setting()),
                      "the package does not match its signature");
}

TEST(UpdaterMinisign, MalformedSignaturesAndKeysAreRefused) {
  const TestSigningKey key;
  // The third text has its four lines, but "AAAA" decodes to three bytes, far short of a
  // signature.
  for (const std::string& bad :
       {std::string("not base64!"), test::base64("one line only\n"),
        test::base64("untrusted comment: x\nAAAA\ntrusted comment: t\nAAAA\n"), std::string()}) {
    expect_not_verified(verify(kContent, bad, key.public_key_setting()), "malformed");
  }
  // The last two have no key line, and a key line of three bytes where 42 are needed (2 + 8 + 32).
  for (const std::string& bad : {std::string("%%%"), test::base64("untrusted comment: x\n"),
                                 test::base64("untrusted comment: x\nAAAA\n")}) {
    auto parsed = parse_public_key(bad);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(app_error_message(parsed.error()).rfind("The update public key is invalid", 0), 0u);
  }
}

TEST(UpdaterMinisign, VerifiesAFileWithinItsSizeLimit) {
  const TestSigningKey key;
  test::TempDir dir;
  test::write_file(dir / "p", kContent);
  const int fd = ::open((dir / "p").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const auto public_key = *parse_public_key(key.public_key_setting());
  // The descriptor is shared by four calls and not rewound here, so the test passes only if
  // verify_file does not depend on where the previous call stopped reading.
  for (bool prehashed : {true, false}) {
    const auto signature = *parse_signature(key.sign(kContent, prehashed));
    // The limit is inclusive: 100020 bytes pass with a limit of 100020 and are refused with
    // 100019.
    EXPECT_TRUE(verify_file(fd, signature, public_key, kContent.size()));
    expect_not_verified(verify_file(fd, signature, public_key, kContent.size() - 1),
                        "larger than allowed");
  }
  ::close(fd);
}

// Signatures made by the minisign tool itself, both its default (prehashed) and legacy form.
TEST(UpdaterMinisign, AcceptsSignaturesOfTheMinisignTool) {
  test::TempDir dir;
  // -W makes a key without a password, so that neither this run nor the signing runs wait at a
  // prompt.
  auto generated = test::run_command(
      {"minisign", "-G", "-W", "-p", (dir / "k.pub").string(), "-s", (dir / "k.key").string()});
  ASSERT_EQ(generated.exit_code, 0) << generated.err;
  test::write_file(dir / "pkg", kContent);
  const std::string key_setting = test::base64(test::read_file(dir / "k.pub"));
  for (bool legacy : {false, true}) {
    std::vector<std::string> argv = {
        "minisign", "-S",           "-s", (dir / "k.key").string(), "-m", (dir / "pkg").string(),
        "-t",       "release 1.2.0"};
    if (legacy) argv.push_back("-l");
    auto signed_run = test::run_command(argv);
    ASSERT_EQ(signed_run.exit_code, 0) << signed_run.err;
    // The tool puts its signature beside the package under this name, and the second round
    // replaces it, so it is read inside the loop.
    const std::string signature = test::base64(test::read_file(dir / "pkg.minisig"));
    EXPECT_TRUE(verify(kContent, signature, key_setting)) << (legacy ? "legacy" : "prehashed");
    expect_not_verified(verify(kContent + "!", signature, key_setting), "does not match");
  }
}

}  // namespace
}  // namespace qdrc::updater
