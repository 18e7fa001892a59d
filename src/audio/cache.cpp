/*
 * Keeps finished analyses in one JSON file, each under a hash of its path, modification time and
 * size. Lookup and store both compute that key and load the whole list; a lookup returns a copy of
 * the match, while a store drops the entries of the same key, appends the new one, trims the front
 * and writes everything back. The list therefore runs from oldest to newest store, and a lookup
 * does not change an entry's place.
 */
#include "audio/cache.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "audio/siphash.hpp"
#include "base/files/data_files.hpp"

namespace qdrc {

namespace {

// Shifting instead of copying memory gives the same bytes on any processor: 0x0102 becomes 02 01
// and six zeros. All eight bytes are overwritten, so the caller can reuse one buffer.
void append_le64(std::array<std::uint8_t, 8>& out, std::uint64_t value) {
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

Result<FileStamp> file_mtime_and_size(std::string_view path) {
  // A NUL would silently cut the path short at the system call.
  if (path.find('\0') != std::string_view::npos) {
    return AppError::io(std::make_error_code(std::errc::invalid_argument));
  }
  struct stat info {};
  // The view need not end in a NUL, which stat requires, hence the string copy.
  if (::stat(std::string(path).c_str(), &info) != 0) {
    return AppError::io(std::error_code(errno, std::generic_category()));
  }
  FileStamp stamp;
  // Cast directly, a time of -1 would wrap to the largest 64-bit number.
  stamp.mtime = info.st_mtim.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(info.st_mtim.tv_sec);
  stamp.size = static_cast<std::uint64_t>(info.st_size);
  return stamp;
}

std::string analysis_cache_key(std::string_view path, std::uint64_t mtime, std::uint64_t size) {
  SipHasher13 hasher(0, 0);
  hasher.update(path);
  // 0xFF never occurs in UTF-8, so it marks the end of such a path; the two numbers after it have
  // a fixed width. Changing this sequence would leave all stored entries unfound.
  const std::array<std::uint8_t, 1> separator{0xFF};
  hasher.update(separator);
  std::array<std::uint8_t, 8> number{};
  append_le64(number, mtime);
  hasher.update(number);
  append_le64(number, size);
  hasher.update(number);
  // Sixteen digits and the closing NUL.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hasher.finish()));
  return hex;
}

std::vector<CachedAnalysisEntry> load_analysis_cache(const std::filesystem::path& folder) {
  auto text = read_data_file(folder, kAnalysisCacheFileName);
  if (!text) return {};
  auto entries = parse_analysis_cache(*text);
  // One unreadable entry discards the whole list, and the next store then begins a new one.
  if (!entries) return {};
  return std::move(entries).value();
}

std::optional<AudioAnalysis> lookup_analysis_cache(const std::filesystem::path& folder,
                                                   std::string_view path, std::uint64_t mtime,
                                                   std::uint64_t size) {
  const auto key = analysis_cache_key(path, mtime, size);
  const auto entries = load_analysis_cache(folder);
  const CachedAnalysisEntry* entry = find_cache_entry(entries, key, mtime, size);
  if (entry == nullptr) return std::nullopt;
  // Copied because `entry` points into the local list, which ends with this call.
  AudioAnalysis analysis = entry->analysis;
  analysis.cached = true;
  return analysis;
}

const CachedAnalysisEntry* find_cache_entry(const std::vector<CachedAnalysisEntry>& entries,
                                            std::string_view key, std::uint64_t mtime,
                                            std::uint64_t size) {
  for (const auto& entry : entries) {
    if (entry.key == key && entry.mtime == mtime && entry.size == size) return &entry;
  }
  return nullptr;
}

void drop_cache_entries_with_key(std::vector<CachedAnalysisEntry>& entries, std::string_view key) {
  // `key` must not point into one of the entries: their strings move while the others are still
  // being compared.
  std::erase_if(entries, [key](const CachedAnalysisEntry& entry) { return entry.key == key; });
}

Status store_analysis_cache(const std::filesystem::path& folder, std::string_view path,
                            std::uint64_t mtime, std::uint64_t size,
                            const AudioAnalysis& analysis) {
  const auto key = analysis_cache_key(path, mtime, size);
  auto entries = load_analysis_cache(folder);
  drop_cache_entries_with_key(entries, key);
  entries.push_back({key, mtime, size, analysis});
  if (entries.size() > kAnalysisCacheMaxEntries) {
    // Removes the oldest entries. Usually 65 become 64 by dropping one, but a file that held 70
    // others gives 71 and loses seven.
    entries.erase(
        entries.begin(),
        entries.begin() + static_cast<std::ptrdiff_t>(entries.size() - kAnalysisCacheMaxEntries));
  }
  return write_data_file(folder, kAnalysisCacheFileName, serialize_analysis_cache(entries), false);
}

namespace {

const json::Fields<CachedAnalysisEntry>& cached_analysis_entry_fields() {
  using E = CachedAnalysisEntry;
  // The analysis is nested through its own table, so a new required field there makes existing
  // cache files read as empty.
  static const json::Fields<E> fields(
      "CachedAnalysisEntry", json::required("key", &E::key, json::as_text),
      json::required("mtime", &E::mtime, json::as_u64),
      json::required("size", &E::size, json::as_u64),
      json::required("analysis", &E::analysis, json::record_of(audio_analysis_fields())));
  return fields;
}

}  // namespace

json::Ordered cached_analysis_entry_to_json(const CachedAnalysisEntry& entry) {
  return cached_analysis_entry_fields().tree(entry);
}

std::string serialize_cached_analysis_entry(const CachedAnalysisEntry& entry) {
  return cached_analysis_entry_fields().text(entry, json::Layout::Pretty);
}

std::string serialize_analysis_cache(const std::vector<CachedAnalysisEntry>& entries) {
  return json::write_text(json::list_of(json::record_of(cached_analysis_entry_fields())), entries,
                          json::Layout::Pretty);
}

const json::RecordReader<CachedAnalysisEntry>& cached_analysis_entry_reader() {
  return cached_analysis_entry_fields().reader();
}

json::ReadResult<std::vector<CachedAnalysisEntry>> parse_analysis_cache(std::string_view text) {
  return json::read_document(text, [](const json::Node& root) {
    return json::read_vector(root, cached_analysis_entry_reader());
  });
}

}  // namespace qdrc
