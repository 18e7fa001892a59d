/*
 * Builds the inputs of the updater tests in memory: signed texts in minisign's format and
 * gzip-compressed tar packages. Signing goes from a key pair through the text of a signature file
 * to the base64 form used as a setting. Packages come from two writers: one lets libarchive frame
 * the members, the other lays out the tar blocks by hand and uses libarchive for compression
 * alone. Both collect their output through the same append callback. A single member list
 * describes the sample program, and it serves both as a package and as an installed folder.
 */
#include "updater_test_support.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace qdrc::test {
namespace fs = std::filesystem;

namespace {
// The size is passed explicitly because keys, digests and signatures may contain zero bytes.
std::string bytes_of(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}
}  // namespace

std::string base64(const std::string& bytes) {
  // The macro's length includes the terminating zero: 3 input bytes give 5 here, and the resize
  // below brings the string down to the 4 characters of text.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

TestSigningKey::TestSigningKey() {
  // sodium_init returns 1 when the library is already running, which is normal from the second key
  // on, so only a negative result is a failure. It has to come before the key and random calls.
  if (sodium_init() < 0) throw std::runtime_error("libsodium failed to start");
  crypto_sign_keypair(public_key_.data(), secret_key_.data());
  randombytes_buf(key_id_.data(), key_id_.size());
}

TestSigningKey TestSigningKey::with_key_id(std::array<std::uint8_t, 8> id) const {
  // Both halves of the key pair stay, so what the copy signs carries the given id but still
  // verifies with this object's public key alone.
  TestSigningKey copy = *this;
  copy.key_id_ = id;
  return copy;
}

std::string TestSigningKey::public_key_setting() const {
  // 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the key. They are encoded once as a
  // line of the key file, and the whole file is then encoded again for the setting.
  const std::string raw =
      "Ed" + bytes_of(key_id_.data(), 8) + bytes_of(public_key_.data(), public_key_.size());
  return base64("untrusted comment: minisign public key (test)\n" + base64(raw) + "\n");
}

std::string TestSigningKey::signature_file(const std::string& content, bool prehashed,
                                           const std::string& trusted_comment) const {
  // What gets signed is the content itself in the plain form, or its 64-byte BLAKE2b digest in the
  // prehashed form.
  std::string message = content;
  if (prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest,
                       reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                       nullptr, 0);
    message = bytes_of(digest, sizeof digest);
  }
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), secret_key_.data());
  const std::string sig = bytes_of(signature, sizeof signature);
  unsigned char global[crypto_sign_BYTES];
  // The second signature covers the 64 raw bytes of the first one followed by the comment's text,
  // without the "trusted comment: " label. This ties the comment to this one signature, so neither
  // can be exchanged alone.
  const std::string global_message = sig + trusted_comment;
  crypto_sign_detached(global, nullptr,
                       reinterpret_cast<const unsigned char*>(global_message.data()),
                       global_message.size(), secret_key_.data());
  // The two letters tell the verifier which form was signed, "ED" for the digest and "Ed" for the
  // content. They must agree with the branch taken above.
  return "untrusted comment: signature from test key\n" +
         base64(std::string(prehashed ? "ED" : "Ed") + bytes_of(key_id_.data(), 8) + sig) +
         "\ntrusted comment: " + trusted_comment + "\n" + base64(bytes_of(global, sizeof global)) +
         "\n";
}

std::string TestSigningKey::sign(const std::string& content, bool prehashed,
                                 const std::string& trusted_comment) const {
  return base64(signature_file(content, prehashed, trusted_comment));
}

namespace {

// libarchive's write callback reports how many bytes it took; returning the full size says that
// the whole block was consumed.
la_ssize_t append_to_string(archive*, void* user, const void* data, std::size_t size) {
  static_cast<std::string*>(user)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

}  // namespace

std::string tar_gz_bytes(const std::vector<TarEntry>& entries) {
  // Declared before the archive so that it is destroyed after it, because the archive holds a
  // pointer to this string.
  std::string out;
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(),
                                                            archive_write_free);
  archive_write_add_filter_gzip(a.get());
  archive_write_set_format_pax_restricted(a.get());
  // Sparse members need the full pax writer (GNU sparse records); the rest stays restricted.
  for (const TarEntry& e : entries) {
    // The format belongs to the whole archive and must be chosen before it is opened, hence a pass
    // over the entries ahead of the writing loop.
    if (e.sparse_size > 0) archive_write_set_format_pax(a.get());
  }
  // A last block of one byte turns off the padding that would otherwise follow the compressed
  // data.
  archive_write_set_bytes_in_last_block(a.get(), 1);
  archive_write_open(a.get(), &out, nullptr, append_to_string, nullptr);
  for (const TarEntry& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.path.c_str());
    archive_entry_set_perm(entry.get(), e.mode);
    // A fixed time keeps the clock out of the member headers.
    archive_entry_set_mtime(entry.get(), 1765000000, 0);
    switch (e.type) {
      case EntryType::File:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
        if (e.sparse_size > 0) {
          // The apparent size replaces the content's size, and one data region is declared at the
          // end: size 1000 with 10 bytes of content gives offset 990, length 10. sparse_size must
          // not be below the content's size, or the unsigned subtraction wraps.
          archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.sparse_size));
          archive_entry_sparse_add_entry(entry.get(),
                                         static_cast<la_int64_t>(e.sparse_size - e.content.size()),
                                         static_cast<la_int64_t>(e.content.size()));
        }
        break;
      case EntryType::Directory:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        break;
      case EntryType::Symlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), e.link.c_str());
        break;
      case EntryType::Hardlink:
        // A hard link is a regular entry with a link target. No size is set and the entry's
        // content is ignored.
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), e.link.c_str());
        break;
      case EntryType::Fifo:
        archive_entry_set_filetype(entry.get(), AE_IFIFO);
        break;
      case EntryType::CharDevice:
        archive_entry_set_filetype(entry.get(), AE_IFCHR);
        archive_entry_set_rdev(entry.get(), makedev(1, 3));
        break;
    }
    archive_write_header(a.get(), entry.get());
    if (e.type == EntryType::File && !e.content.empty()) {
      archive_write_data(a.get(), e.content.data(), e.content.size());
    }
  }
  // Closing writes the end of the tar and the gzip trailer into out. Left to the unique_ptr, that
  // would happen after the return value had been made.
  archive_write_close(a.get());
  return out;
}

namespace {

// A ustar header block; numbers are octal, the checksum is over the block with its own field
// read as spaces.
std::string ustar_header(const std::string& path, char type, const std::string& link, unsigned mode,
                         std::uint64_t size) {
  std::string block(512, '\0');
  auto put = [&block](std::size_t at, std::size_t width, const std::string& text) {
    // Replaces as many bytes as it writes, so the block stays at 512. Longer text is cut to the
    // field, and shorter text leaves the zeros behind it.
    block.replace(at, std::min(width, text.size()), text.substr(0, width));
  };
  auto octal = [](std::uint64_t value, std::size_t width) {
    std::string digits(width - 1, '0');
    // Fills the digits from the right and leaves one byte of the field for the closing zero: mode
    // 0644 in width 8 gives "0000644". Digits that do not fit are dropped at the high end.
    for (std::size_t i = width - 1; i-- > 0 && value > 0; value >>= 3) {
      digits[i] = static_cast<char>('0' + (value & 7));
    }
    return digits;
  };
  put(0, 100, path);
  put(100, 8, octal(mode, 8));
  put(108, 8, octal(0, 8));
  put(116, 8, octal(0, 8));
  put(124, 12, octal(size, 12));
  put(136, 12, octal(1765000000, 12));
  put(148, 8, std::string(8, ' '));
  block[156] = type;
  put(157, 100, link);
  // The explicit length keeps the zero byte that belongs to the magic; without it the string would
  // end after "ustar".
  put(257, 6, std::string("ustar\0", 6));
  put(263, 2, "00");
  unsigned sum = 0;
  // The cast makes bytes above 127 count as positive where char is signed.
  for (const char c : block) sum += static_cast<unsigned char>(c);
  // Six digits and a zero byte fill seven places; the eighth keeps its space from above.
  put(148, 8, octal(sum, 7) + std::string(1, '\0'));
  return block;
}

std::string padded(std::string data) {
  // Rounds up to whole tar blocks: 0 stays 0, 1 becomes 512 and 513 becomes 1024.
  data.resize((data.size() + 511) / 512 * 512, '\0');
  return data;
}

// A pax record: "<length> <key>=<value>\n", the length counting itself.
std::string pax_record(const std::string& key, const std::string& value) {
  const std::string body = " " + key + "=" + value + "\n";
  // Starts from a one-digit length and counts up until the number fits itself. " size=5\n" has 8
  // bytes, which gives 9 at once; " size=50\n" has 9, so 10 fails and 11 fits (2 digits + 9).
  std::size_t length = body.size() + 1;
  while (std::to_string(length).size() + body.size() != length) ++length;
  return std::to_string(length) + body;
}

}  // namespace

std::string raw_tar_gz_bytes(const std::vector<RawMember>& members) {
  std::string tar;
  for (const RawMember& m : members) {
    if (!m.pax.empty()) {
      std::string records;
      for (const auto& [key, value] : m.pax) records += pax_record(key, value);
      // The 'x' header describes the member that follows it. Cutting the path to 80 keeps the name
      // at 91 characters at most, within the 100-byte field.
      tar += ustar_header("PaxHeaders/" + m.path.substr(0, 80), 'x', "", 0644, records.size());
      tar += padded(records);
    }
    // A hard link's own header says no data; a pax size record may say otherwise.
    tar += ustar_header(m.path, m.type, m.link, m.mode, m.type == '1' ? 0 : m.data.size());
    // A hard link's data is written although its header says 0, so a reader going by that header
    // would take these bytes for the next header.
    tar += padded(m.data);
  }
  // Two zero blocks mark the end of a tar.
  tar += std::string(1024, '\0');

  std::string out;
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(),
                                                            archive_write_free);
  archive_write_add_filter_gzip(a.get());
  // The raw format adds no framing of its own and takes a single regular entry, so the hand-made
  // tar reaches the gzip filter byte for byte.
  archive_write_set_format_raw(a.get());
  archive_write_set_bytes_in_last_block(a.get(), 1);
  archive_write_open(a.get(), &out, nullptr, append_to_string, nullptr);
  std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                      archive_entry_free);
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_write_header(a.get(), entry.get());
  archive_write_data(a.get(), tar.data(), tar.size());
  archive_write_close(a.get());
  return out;
}

void write_tar_gz(const fs::path& file, const std::vector<TarEntry>& entries) {
  // The temporary stream is closed at the end of this statement, so the file is complete on
  // return.
  std::ofstream(file, std::ios::binary) << tar_gz_bytes(entries);
}

std::vector<TarEntry> program_package(const std::string& version) {
  // Folders come before what they contain. install_program depends on this order, since it does
  // not create parents for files and links.
  return {
      {"./", EntryType::Directory, "", "", 0755},
      {"./lib/", EntryType::Directory, "", "", 0755},
      {"./lib/quillbrook-drc/", EntryType::Directory, "", "", 0755},
      {"./lib/quillbrook-drc/quillbrook-drc", EntryType::File,
       // Marked as the real program's image is, so that the release script can read it.
       "#!/bin/sh\n# quillbrook-drc-version:" + version + "\necho \"Quillbrook DRC " + version +
           "\"\n",
       "", 0755},
      {"./lib/quillbrook-drc/ffmpeg", EntryType::Symlink, "", QDRC_TEST_SYSTEM_FFMPEG, 0777},
      {"./lib/quillbrook-drc/ffprobe", EntryType::Symlink, "", QDRC_TEST_SYSTEM_FFPROBE, 0777},
      {"./bin/", EntryType::Directory, "", "", 0755},
      {"./bin/quillbrook-drc", EntryType::Symlink, "", "../lib/quillbrook-drc/quillbrook-drc",
       0777},
      {"./share/", EntryType::Directory, "", "", 0755},
      {"./share/applications/", EntryType::Directory, "", "", 0755},
      {"./share/applications/com.brackenmoor.quillbrookdrc.desktop", EntryType::File,
       "[Desktop Entry]\nName=Quillbrook DRC\nComment=" + version + "\n", "", 0644},
  };
}

void install_program(const fs::path& prefix, const std::string& version) {
  for (const TarEntry& e : program_package(version)) {
    const fs::path target = prefix / e.path;
    switch (e.type) {
      case EntryType::Directory:
        fs::create_directories(target);
        break;
      case EntryType::File:
        std::ofstream(target, std::ios::binary) << e.content;
        // A newly created file is not executable, so the script's mode has to be set after
        // writing.
        fs::permissions(target, static_cast<fs::perms>(e.mode));
        break;
      case EntryType::Symlink:
        // Throws if the link already exists, so the prefix must not hold an earlier install.
        fs::create_symlink(e.link, target);
        break;
      default:
        break;
    }
  }
}

}  // namespace qdrc::test
