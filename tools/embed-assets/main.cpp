// qdrc-embed-assets: turns the page's build output into a generated C++ table.
//
//   qdrc-embed-assets <dir> <out.cpp> <out.hpp> <function> [<depfile>]
//
// Every regular file below <dir> becomes one entry keyed "/<relative path>", compressed as one
// Brotli stream (quality 11, 22-bit window) and checked to decompress to the same bytes. The
// script files (".js") give the global "'sha256-…'" hashes, the inline <script> elements of each
// HTML file its per-page hashes. The header declares
//   qdrc::shell::EmbeddedAssetSet qdrc::shell::embedded::<function>();
// Outputs are written beside their targets under a temporary name and renamed, so an
// interrupted run never leaves a half-written table for the next build to compile.
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "inline_scripts.hpp"
#include "slot_index.hpp"

namespace fs = std::filesystem;

namespace {

struct Asset {
  std::string key;
  fs::path source;
  std::string bytes;
  std::string stored;
};

[[noreturn]] void fail(const std::string& message) {
  std::cerr << "qdrc-embed-assets: " << message << '\n';
  std::exit(1);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) fail("cannot read " + path.string());
  return std::move(out).str();
}

std::string compress(const std::string& bytes, const std::string& key) {
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = bytes.size() + 1024;
  std::string out(size, '\0');
  if (BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, bytes.size(),
                            reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                            reinterpret_cast<std::uint8_t*>(out.data())) != BROTLI_TRUE) {
    fail("cannot compress " + key);
  }
  out.resize(size);
  // The run-time decoder must give back exactly these bytes; check it here, once.
  std::string back(bytes.size(), '\0');
  std::size_t back_size = back.size();
  if (BrotliDecoderDecompress(out.size(), reinterpret_cast<const std::uint8_t*>(out.data()),
                              &back_size, reinterpret_cast<std::uint8_t*>(back.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      back_size != bytes.size() || back != bytes) {
    fail("compressed " + key + " does not decompress to its bytes");
  }
  return out;
}

std::string sha256_source(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(base64) + "'";
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A C++ string literal for any bytes: printable ASCII as is, everything else as three-digit octal
// escapes (which, unlike hex escapes, never swallow a following digit).
std::string cpp_literal(std::string_view bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      out.push_back(static_cast<char>(c));
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", c);
      out += escape;
    }
  }
  out += "\"";
  return out;
}

std::string view_literal(std::string_view bytes) {
  return "std::string_view(" + cpp_literal(bytes) + ", " + std::to_string(bytes.size()) + ")";
}

template <class T>
std::string number_list(const std::vector<T>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) {
    out += std::to_string(values[i]);
    out += (i + 1) % 16 == 0 ? ",\n    " : ", ";
  }
  return out;
}

std::string byte_list(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 4);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out += std::to_string(static_cast<unsigned char>(bytes[i]));
    out += (i + 1) % 24 == 0 ? ",\n    " : ",";
  }
  return out;
}

bool is_identifier(const std::string& name) {
  if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) {
    return false;
  }
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

std::vector<Asset> collect(const fs::path& dir) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) fail(dir.string() + " is not a folder");
  std::vector<Asset> assets;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    Asset asset;
    asset.source = it->path();
    asset.key = "/" + it->path().lexically_relative(dir).generic_string();
    assets.push_back(std::move(asset));
  }
  if (ec) fail("cannot list " + dir.string() + ": " + ec.message());
  std::sort(assets.begin(), assets.end(),
            [](const Asset& a, const Asset& b) { return a.key < b.key; });
  for (Asset& asset : assets) {
    asset.bytes = read_file(asset.source);
    asset.stored = compress(asset.bytes, asset.key);
  }
  return assets;
}

std::string slot_index_code(const std::string& prefix, const qdrc::embed::BuiltSlotIndex& index) {
  std::string out;
  out += "constexpr std::uint32_t " + prefix + "Displacements[] = {\n    " +
         number_list(index.displacements) + "};\n";
  out +=
      "constexpr std::uint32_t " + prefix + "Slots[] = {\n    " + number_list(index.slots) + "};\n";
  return out;
}

std::string slot_index_value(const std::string& prefix, const qdrc::embed::BuiltSlotIndex& index) {
  return "qdrc::shell::SlotIndex{std::span<const std::uint32_t>(" + prefix +
         "Displacements), std::span<const std::uint32_t>(" + prefix + "Slots), " +
         std::to_string(index.seed) + "ULL}";
}

qdrc::embed::BuiltSlotIndex index_of(const std::vector<std::string>& keys) {
  auto index = qdrc::embed::build_slot_index(keys);
  if (!index) fail("no collision-free slot index for these keys");
  return *index;
}

std::vector<std::string> keys_of(const std::vector<Asset>& assets) {
  std::vector<std::string> keys;
  for (const Asset& asset : assets) keys.push_back(asset.key);
  return keys;
}

// Every asset's stored bytes, one array each, and the table of entries that names them.
std::string entries_code(const std::vector<Asset>& assets) {
  std::ostringstream out;
  for (std::size_t i = 0; i < assets.size(); ++i) {
    out << "// " << assets[i].key.size() << "-byte key " << cpp_literal(assets[i].key) << "\n"
        << "constexpr std::uint8_t kStored" << i << "[] = {\n    " << byte_list(assets[i].stored)
        << "};\n";
  }
  out << "\nconstexpr qdrc::shell::AssetEntry kEntries[] = {\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    out << "    {" << view_literal(assets[i].key) << ", std::span<const std::uint8_t>(kStored" << i
        << "), " << assets[i].bytes.size() << "},\n";
  }
  out << "};\n";
  return out.str();
}

// The hashes of the script files, which every page may run.
std::vector<std::string> global_script_hashes(const std::vector<Asset>& assets) {
  std::vector<std::string> hashes;
  for (const Asset& asset : assets) {
    if (ends_with(asset.key, ".js")) hashes.push_back(sha256_source(asset.bytes));
  }
  return hashes;
}

std::string global_script_hashes_code(const std::vector<std::string>& hashes) {
  if (hashes.empty()) return {};
  std::string out = "\nconstexpr std::string_view kGlobalScriptHashes[] = {\n";
  for (const std::string& hash : hashes) out += "    " + view_literal(hash) + ",\n";
  out += "};\n";
  return out;
}

// The HTML files, each with the hashes of its own inline scripts.
struct PageScripts {
  std::vector<std::string> keys;
  std::vector<std::vector<std::string>> hashes;
};

PageScripts page_scripts(const std::vector<Asset>& assets) {
  PageScripts pages;
  for (const Asset& asset : assets) {
    if (!ends_with(asset.key, ".html")) continue;
    pages.keys.push_back(asset.key);
    std::vector<std::string> hashes;
    for (const std::string& script : qdrc::embed::inline_scripts(asset.bytes)) {
      hashes.push_back(sha256_source(script));
    }
    pages.hashes.push_back(std::move(hashes));
  }
  return pages;
}

// Each page's inline hashes, one array per page that has any, and the table of pages.
std::string pages_code(const PageScripts& pages, const qdrc::embed::BuiltSlotIndex& index) {
  std::ostringstream out;
  for (std::size_t i = 0; i < pages.keys.size(); ++i) {
    if (pages.hashes[i].empty()) continue;
    out << "constexpr std::string_view kInline" << i << "[] = {\n";
    for (const std::string& hash : pages.hashes[i]) out << "    " << view_literal(hash) << ",\n";
    out << "};\n";
  }
  if (pages.keys.empty()) return out.str();
  out << "\nconstexpr qdrc::shell::InlineScriptHashes kPages[] = {\n";
  for (std::size_t i = 0; i < pages.keys.size(); ++i) {
    out << "    {" << view_literal(pages.keys[i]) << ", ";
    if (pages.hashes[i].empty()) {
      out << "std::span<const std::string_view>()";
    } else {
      out << "std::span<const std::string_view>(kInline" << i << ")";
    }
    out << "},\n";
  }
  out << "};\n";
  out << slot_index_code("kPage", index);
  return out.str();
}

// The declared function, which hands out the tables above.
std::string accessor_code(const std::string& function,
                          const qdrc::embed::BuiltSlotIndex& asset_index, bool has_script_hashes,
                          bool has_pages, const qdrc::embed::BuiltSlotIndex& page_index) {
  std::ostringstream out;
  out << "\n}  // namespace\n\n"
      << "qdrc::shell::EmbeddedAssetSet qdrc::shell::embedded::" << function << "() {\n"
      << "  return qdrc::shell::EmbeddedAssetSet{\n"
      << "      qdrc::shell::AssetTable{std::span<const qdrc::shell::AssetEntry>(kEntries),\n"
      << "                              " << slot_index_value("kAsset", asset_index) << "},\n"
      << "      "
      << (has_script_hashes ? "std::span<const std::string_view>(kGlobalScriptHashes)"
                            : "std::span<const std::string_view>()")
      << ",\n      ";
  if (!has_pages) {
    out << "qdrc::shell::InlineScriptTable{}";
  } else {
    out << "qdrc::shell::InlineScriptTable{std::span<const qdrc::shell::InlineScriptHashes>("
           "kPages),\n                                     "
        << slot_index_value("kPage", page_index) << "}";
  }
  out << "};\n}\n";
  return out.str();
}

std::string generate_source(const std::vector<Asset>& assets, const std::string& function,
                            const std::string& header_name) {
  const auto asset_index = index_of(keys_of(assets));
  const std::vector<std::string> script_hashes = global_script_hashes(assets);
  const PageScripts pages = page_scripts(assets);
  const auto page_index = index_of(pages.keys);
  std::ostringstream out;
  out << "// Generated by qdrc-embed-assets; do not edit.\n"
      << "#include \"" << header_name << "\"\n\n"
      << "#include <cstdint>\n#include <span>\n#include <string_view>\n\n"
      << "namespace {\n\n"
      << entries_code(assets) << slot_index_code("kAsset", asset_index)
      << global_script_hashes_code(script_hashes) << pages_code(pages, page_index)
      << accessor_code(function, asset_index, !script_hashes.empty(), !pages.keys.empty(),
                       page_index);
  return out.str();
}

std::string generate_header(const std::string& function) {
  return "// Generated by qdrc-embed-assets; do not edit.\n#pragma once\n\n"
         "#include \"shell/assets/embedded_assets.hpp\"\n\n"
         "namespace qdrc::shell::embedded {\n\n"
         "// The page's files as this build embedded them; constant data, cheap to call.\n"
         "EmbeddedAssetSet " +
         function + "();\n\n}  // namespace qdrc::shell::embedded\n";
}

std::string depfile_path(const fs::path& path) {
  std::string out;
  for (char c : path.string()) {
    if (c == ' ' || c == '#' || c == '\\') out.push_back('\\');
    if (c == '$') out.push_back('$');
    out.push_back(c);
  }
  return out;
}

void write_atomically(const fs::path& target, const std::string& text) {
  std::error_code ec;
  const fs::path temp = target.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) fail("cannot write " + temp.string());
  }
  fs::rename(temp, target, ec);
  if (ec) fail("cannot rename " + temp.string() + ": " + ec.message());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::cerr << "usage: qdrc-embed-assets <dir> <out.cpp> <out.hpp> <function> [<depfile>]\n";
    return 2;
  }
  if (sodium_init() < 0) fail("libsodium failed to initialise");
  const fs::path dir = argv[1];
  const fs::path out_cpp = argv[2];
  const fs::path out_hpp = argv[3];
  const std::string function = argv[4];
  if (!is_identifier(function)) fail("not a C++ identifier: " + function);

  const std::vector<Asset> assets = collect(dir);
  const bool has_start_page = std::any_of(assets.begin(), assets.end(),
                                          [](const Asset& a) { return a.key == "/index.html"; });
  // Every request falls back to the start page; a table without it answers nothing.
  if (!has_start_page) fail(dir.string() + " holds no index.html");

  write_atomically(out_hpp, generate_header(function));
  write_atomically(out_cpp, generate_source(assets, function, out_hpp.filename().string()));
  if (argc == 6) {
    std::string deps = depfile_path(out_cpp) + ":";
    for (const Asset& asset : assets) deps += " \\\n  " + depfile_path(fs::absolute(asset.source));
    write_atomically(argv[5], deps + "\n");
  }
  return 0;
}
