// The analysis cache: recent segment analyses kept in "analysis-cache.json" in the local data
// folder, so an unchanged file (same path text, modification second and size) is not analysed
// again.
//
// The file is the only state; each lookup and each store reads it whole again. Lookups never
// fail: a missing, unreadable or malformed file counts as empty, and so does a link, anything
// but a regular file, or a file over kDataFileMaxBytes (data_files.hpp). A store rewrites the file
// through a temporary file beside it that is renamed over it, so a reader sees either the old
// or the new list, never a partial one. Two stores at the same time may still lose one of the
// new entries (the later rename wins); that only costs an analysis. Synchronous file I/O on the
// calling thread; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/analyze.hpp"
#include "base/errors/error.hpp"
#include "base/json/json.hpp"

namespace qdrc {

inline constexpr std::string_view kAnalysisCacheFileName = "analysis-cache.json";
inline constexpr std::size_t kAnalysisCacheMaxEntries = 64;

// One analysed file. key = analysis_cache_key(path, mtime, size).
struct CachedAnalysisEntry {
  std::string key;
  std::uint64_t mtime = 0;  // whole seconds since 1970-01-01 UTC
  std::uint64_t size = 0;   // bytes
  AudioAnalysis analysis;
  friend bool operator==(const CachedAnalysisEntry&, const CachedAnalysisEntry&) = default;
};

struct FileStamp {
  std::uint64_t mtime = 0;  // whole seconds (fraction dropped); 0 for times before 1970
  std::uint64_t size = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The file's modification time and size, links followed. Io error with the OS error.
Result<FileStamp> file_mtime_and_size(std::string_view path);

// SipHash-1-3 (zero keys) of the path's bytes, 0xFF, mtime and size as 8 little-endian bytes
// each, as 16 lower-case hex digits. The path text is used as given (no normalisation).
std::string analysis_cache_key(std::string_view path, std::uint64_t mtime, std::uint64_t size);

// The entries of `folder`/analysis-cache.json in file order; empty on any problem.
std::vector<CachedAnalysisEntry> load_analysis_cache(const std::filesystem::path& folder);

// The file's text as a list of entries: one JSON array (white space around it), a repeated key
// anywhere is an error, every entry must read.
json::ReadResult<std::vector<CachedAnalysisEntry>> parse_analysis_cache(std::string_view text);

// The stored analysis of (path, mtime, size) with cached set to true, or nothing.
std::optional<AudioAnalysis> lookup_analysis_cache(const std::filesystem::path& folder,
                                                   std::string_view path, std::uint64_t mtime,
                                                   std::uint64_t size);

// The first entry with this key, mtime and size, or null. Points into `entries`.
const CachedAnalysisEntry* find_cache_entry(const std::vector<CachedAnalysisEntry>& entries,
                                            std::string_view key, std::uint64_t mtime,
                                            std::uint64_t size);

// Replaces the entries of the same key by one new entry at the end, keeps the newest 64,
// creates `folder` (with parents) and rewrites the file. Errors: Io (folder, write, rename);
// the existing file is left as it was on any failure. (The writer cannot fail: a text that is
// not UTF-8 is written with U+FFFD, so the Json error of a failed serialisation never occurs.)
Status store_analysis_cache(const std::filesystem::path& folder, std::string_view path,
                            std::uint64_t mtime, std::uint64_t size, const AudioAnalysis& analysis);

// Removes every entry with `key`, the others keeping their order.
void drop_cache_entries_with_key(std::vector<CachedAnalysisEntry>& entries, std::string_view key);

// Writers (pretty: two-space indent, one space after each colon, no final line feed).
json::Ordered cached_analysis_entry_to_json(const CachedAnalysisEntry& entry);
std::string serialize_cached_analysis_entry(const CachedAnalysisEntry& entry);
std::string serialize_analysis_cache(const std::vector<CachedAnalysisEntry>& entries);

// Reader of one entry: an object with the four keys (any order, unknown keys skipped) or an
// array of the four values; all four are required.
const json::RecordReader<CachedAnalysisEntry>& cached_analysis_entry_reader();

}  // namespace qdrc
