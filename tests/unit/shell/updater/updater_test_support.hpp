// Helpers of the updater tests: a signing key made for the test run (no secret key is kept
// anywhere), signature files in minisign's format, and tar.gz packages built member by member
// (including the hostile members that real tools refuse to write).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/errors/error.hpp"

namespace qdrc::test {

// EXPECT_TRUE(succeeded(result)) prints the error's text when the result is an error.
template <class R>
::testing::AssertionResult succeeded(const R& result) {
  if (result) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << app_error_message(result.error());
}

class TestSigningKey {
 public:
  TestSigningKey();  // a fresh Ed25519 key with a random key id
  // The public key setting: base64 of the public-key file.
  std::string public_key_setting() const;
  // The signature as the feed carries it: base64 of the signature file.
  std::string sign(
      const std::string& content, bool prehashed = true,
      const std::string& trusted_comment = "timestamp:1765000000\tfile:update.tar.gz") const;
  // The signature file's text itself.
  std::string signature_file(const std::string& content, bool prehashed,
                             const std::string& trusted_comment) const;
  const std::array<std::uint8_t, 8>& key_id() const { return key_id_; }
  // The same secret with another key id (a signature that names a different key).
  TestSigningKey with_key_id(std::array<std::uint8_t, 8> id) const;

 private:
  std::array<std::uint8_t, 8> key_id_{};
  std::array<std::uint8_t, 32> public_key_{};
  std::array<std::uint8_t, 64> secret_key_{};
};

std::string base64(const std::string& bytes);

enum class EntryType { File, Directory, Symlink, Hardlink, Fifo, CharDevice };

struct TarEntry {
  TarEntry(std::string path_, EntryType type_ = EntryType::File, std::string content_ = {},
           std::string link_ = {}, unsigned mode_ = 0644)
      : path(std::move(path_)),
        type(type_),
        content(std::move(content_)),
        link(std::move(link_)),
        mode(mode_) {}
  std::string path;
  EntryType type = EntryType::File;
  std::string content;  // File
  std::string link;     // Symlink / Hardlink target
  unsigned mode = 0644;
  // File only: the file is written as a sparse member of this apparent size, its content the
  // last bytes (the rest a hole).
  std::uint64_t sparse_size = 0;
};

// Writes a gzip-compressed tar of the entries, in order, exactly as given.
void write_tar_gz(const std::filesystem::path& file, const std::vector<TarEntry>& entries);
std::string tar_gz_bytes(const std::vector<TarEntry>& entries);

// One member of a tar written byte by byte, for what libarchive's writer refuses to make: a
// ustar header of `type` ('0' file, '1' hard link, '2' symbolic link, '5' folder) with
// `data` after it, optionally preceded by a pax header of `pax` records (e.g. {"size", "5"}).
struct RawMember {
  RawMember(std::string path_, char type_, std::string link_ = {}, unsigned mode_ = 0644,
            std::string data_ = {})
      : path(std::move(path_)),
        type(type_),
        link(std::move(link_)),
        mode(mode_),
        data(std::move(data_)) {}
  std::string path;
  char type = '0';
  std::string link;
  unsigned mode = 0644;
  std::string data;
  std::vector<std::pair<std::string, std::string>> pax;
};
std::string raw_tar_gz_bytes(const std::vector<RawMember>& members);

// An install prefix's worth of members for a program that prints `version` when run:
// lib/quillbrook-drc/quillbrook-drc (a /bin/sh script), its ffmpeg/ffprobe links to the system
// tools the build found, bin/quillbrook-drc and a desktop file under share.
std::vector<TarEntry> program_package(const std::string& version);

// Lays out an installed prefix from the same members (as `cmake --install` would).
void install_program(const std::filesystem::path& prefix, const std::string& version);

}  // namespace qdrc::test
