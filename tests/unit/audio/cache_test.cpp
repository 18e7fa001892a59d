/*
 * Checks the cache of finished analyses, a single JSON file holding a list of entries keyed by
 * path, modification time and size. The tests work in temporary folders: they store, look up and
 * then inspect the file or the loaded list. Together they fix what a store does: it drops entries
 * with the same key, appends the new one, keeps the newest 64 and renames a temporary file into
 * place. Reading is lenient, so a damaged or unsuitable file counts as empty, while a store that
 * cannot write reports an Io error.
 */
#include "audio/cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "base/files/data_files.hpp"
#include "support.hpp"

namespace qdrc {
namespace {

namespace fs = std::filesystem;

// The duration doubles as a mark: tests store 60 and 61, or 30 and 32, to tell later which store
// an entry came from. The suggestion is computed from the segments, so the lookup test compares a
// fully filled analysis.
AudioAnalysis analysis_of(double duration) {
  AudioAnalysis analysis;
  analysis.duration_secs = duration;
  analysis.segments = {{SegmentKind::Quiet, 0.0, -50.0, -30.0, -55.0},
                       {SegmentKind::Typical, 30.0, -25.0, -8.0, -30.0},
                       {SegmentKind::Loud, 60.0, -12.0, -0.5, -15.0},
                       {SegmentKind::DialogueMusic, 30.0, -25.0, -8.0, -30.0}};
  analysis.suggested_preset = suggest_preset(analysis.segments);
  return analysis;
}

// Keys come in file order, oldest first, which is what the replacement and trimming tests depend
// on.
std::vector<std::string> keys_in(const fs::path& folder) {
  std::vector<std::string> keys;
  for (const auto& entry : load_analysis_cache(folder)) keys.push_back(entry.key);
  return keys;
}

// The keys are literals because they are stored on disk: a change in how they are derived would
// turn existing entries into misses, and comparing two computed keys would not notice.
TEST(CacheKeyTest, KnownKeys) {
  EXPECT_EQ(analysis_cache_key("C:\\a.mkv", 1, 2), "0950469edc5c8125");
  // The literal is split before "code" because a \x escape takes in as many hex digits as follow,
  // and the c would become part of the last byte.
  EXPECT_EQ(analysis_cache_key("/films/\xC3\x9Cn\xC3\xAF"
                               "code.mkv",
                               1700000000, 123456789),
            "41ed77fab19b1e30");
}

// The path is not normalized: another letter case or slash direction gives another key, even where
// the system would open the same file. The cost is a needless miss, not a wrong hit.
TEST(CacheKeyTest, PathTextIsUsedAsGiven) {
  const auto key = analysis_cache_key("C:\\Movies\\a.mkv", 10, 20);
  EXPECT_EQ(key.size(), 16u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(key, analysis_cache_key("c:\\movies\\a.mkv", 10, 20));
  EXPECT_NE(key, analysis_cache_key("C:/Movies/a.mkv", 10, 20));
  EXPECT_NE(key, analysis_cache_key("C:\\Movies\\a.mkv", 11, 20));
  EXPECT_NE(key, analysis_cache_key("C:\\Movies\\a.mkv", 10, 21));
}

TEST(FileStampTest, WholeSecondsSizeAndLinks) {
  test::TempDir dir;
  const auto file = dir / "a.mkv";
  test::write_file(file, "12345");
  // UTIME_OMIT leaves the access time alone, so only the modification time is set.
  const timespec times[2] = {{0, UTIME_OMIT}, {1000000001, 900000000}};  // 1.9 s past 1000000000
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  auto stamp = file_mtime_and_size(file.string());
  ASSERT_TRUE(stamp);
  EXPECT_EQ(*stamp, (FileStamp{1000000001, 5}));  // the fraction is dropped

  // The stamp is that of the file behind the link, so changing the target changes the stamp seen
  // through the link as well.
  fs::create_symlink(file, dir / "link.mkv");
  auto linked = file_mtime_and_size((dir / "link.mkv").string());
  ASSERT_TRUE(linked);
  EXPECT_EQ(*linked, *stamp);

  // A time one day before 1970 is reported as 0, not as a negative or wrapped-around number.
  const timespec before_1970[2] = {{0, UTIME_OMIT}, {-86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), before_1970, 0), 0);
  EXPECT_EQ(file_mtime_and_size(file.string())->mtime, 0u);
}

TEST(FileStampTest, MissingFileIsAnIoError) {
  test::TempDir dir;
  auto stamp = file_mtime_and_size((dir / "missing.mkv").string());
  ASSERT_FALSE(stamp);
  EXPECT_EQ(stamp.error().kind(), ErrorKind::Io);
  EXPECT_EQ(stamp.error().io_code(), std::errc::no_such_file_or_directory);
  // The explicit length keeps the zero byte in the string. A system call would stop there and look
  // at "a", a different path, so such a name has to fail.
  EXPECT_FALSE(file_mtime_and_size(std::string("a\0b", 3)));
}

// Two folder levels are missing at first and the store creates both. The analysis goes in with
// cached false and comes out with it true, which is the one difference the comparison allows for.
TEST(AnalysisCacheTest, StoreCreatesTheFolderAndLookupHits) {
  test::TempDir dir;
  const auto folder = dir / "data" / "nested";
  const auto analysis = analysis_of(120.0);
  ASSERT_TRUE(store_analysis_cache(folder, "/films/a.mkv", 100, 2000, analysis));

  auto hit = lookup_analysis_cache(folder, "/films/a.mkv", 100, 2000);
  ASSERT_TRUE(hit);
  EXPECT_TRUE(hit->cached);
  AudioAnalysis expected = analysis;
  expected.cached = true;
  EXPECT_EQ(*hit, expected);

  // Only the cache file is left in the folder: the temporary file was renamed over it.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"analysis-cache.json"});
}

// The exact text is fixed, from the two-space indentation to the missing newline at the end. The
// key is the literal from KnownKeys, for the same path and stamp, and the unset suggestion leaves
// no line behind.
TEST(AnalysisCacheTest, FileLayoutIsPretty) {
  test::TempDir dir;
  AudioAnalysis analysis;
  analysis.duration_secs = 40.0;
  analysis.segments = {{SegmentKind::Loud, 10.0, -3.0, 0.0, -9.5}};
  ASSERT_TRUE(store_analysis_cache(dir.path(), "C:\\a.mkv", 1, 2, analysis));
  EXPECT_EQ(test::read_file(dir / "analysis-cache.json"),
            "[\n"
            "  {\n"
            "    \"key\": \"0950469edc5c8125\",\n"
            "    \"mtime\": 1,\n"
            "    \"size\": 2,\n"
            "    \"analysis\": {\n"
            "      \"duration_secs\": 40.0,\n"
            "      \"segments\": [\n"
            "        {\n"
            "          \"kind\": \"loud\",\n"
            "          \"start_secs\": 10.0,\n"
            "          \"mean_volume_db\": -3.0,\n"
            "          \"max_volume_db\": 0.0,\n"
            "          \"speech_band_mean_db\": -9.5\n"
            "        }\n"
            "      ],\n"
            "      \"cached\": false\n"
            "    }\n"
            "  }\n"
            "]");
}

TEST(AnalysisCacheTest, LookupWithoutFileMissesAndCreatesNothing) {
  test::TempDir dir;
  const auto folder = dir / "never";
  EXPECT_FALSE(lookup_analysis_cache(folder, "/films/a.mkv", 1, 2));
  EXPECT_FALSE(fs::exists(folder));
}

// Size, time and path are changed one at a time, and each change alone is a miss. Since the stamp
// is part of the key, a newer version of a file does not push out the older entry, and both can
// still be found.
TEST(AnalysisCacheTest, ChangedStampMissesAndKeepsBothEntries) {
  test::TempDir dir;
  ASSERT_TRUE(store_analysis_cache(dir.path(), "/films/a.mkv", 100, 2000, analysis_of(60)));
  EXPECT_FALSE(lookup_analysis_cache(dir.path(), "/films/a.mkv", 100, 2001));
  EXPECT_FALSE(lookup_analysis_cache(dir.path(), "/films/a.mkv", 101, 2000));
  EXPECT_FALSE(lookup_analysis_cache(dir.path(), "/films/A.mkv", 100, 2000));

  ASSERT_TRUE(store_analysis_cache(dir.path(), "/films/a.mkv", 101, 2000, analysis_of(61)));
  EXPECT_EQ(load_analysis_cache(dir.path()).size(), 2u);
  EXPECT_EQ(lookup_analysis_cache(dir.path(), "/films/a.mkv", 100, 2000)->duration_secs, 60.0);
  EXPECT_EQ(lookup_analysis_cache(dir.path(), "/films/a.mkv", 101, 2000)->duration_secs, 61.0);
}

// The list goes from a, b to b, a: the old entry is dropped and the new one appended. Its place at
// the end makes a file analyzed again count as newest when the list is trimmed.
TEST(AnalysisCacheTest, StoringTheSameFileAgainReplacesItsEntryAtTheEnd) {
  test::TempDir dir;
  ASSERT_TRUE(store_analysis_cache(dir.path(), "/a.mkv", 1, 1, analysis_of(30)));
  ASSERT_TRUE(store_analysis_cache(dir.path(), "/b.mkv", 1, 1, analysis_of(31)));
  ASSERT_TRUE(store_analysis_cache(dir.path(), "/a.mkv", 1, 1, analysis_of(32)));
  EXPECT_EQ(keys_in(dir.path()), (std::vector<std::string>{analysis_cache_key("/b.mkv", 1, 1),
                                                           analysis_cache_key("/a.mkv", 1, 1)}));
  EXPECT_EQ(lookup_analysis_cache(dir.path(), "/a.mkv", 1, 1)->duration_secs, 32.0);
}

// With 65 stores the list is one over the limit and loses its front entry, f0. The entries f1 to
// f64 stay in order.
TEST(AnalysisCacheTest, KeepsTheNewest64) {
  test::TempDir dir;
  for (int i = 0; i < 65; ++i) {
    ASSERT_TRUE(store_analysis_cache(dir.path(), "/f" + std::to_string(i) + ".mkv", 1, 1,
                                     analysis_of(30 + i)));
  }
  const auto entries = load_analysis_cache(dir.path());
  ASSERT_EQ(entries.size(), 64u);
  EXPECT_EQ(entries.front().key, analysis_cache_key("/f1.mkv", 1, 1));
  EXPECT_EQ(entries.back().key, analysis_cache_key("/f64.mkv", 1, 1));
  EXPECT_FALSE(lookup_analysis_cache(dir.path(), "/f0.mkv", 1, 1));
  EXPECT_TRUE(lookup_analysis_cache(dir.path(), "/f1.mkv", 1, 1));
}

// Finding needs key, time and size to match, so "a" with 1 and 2 gives null although both numbers
// occur under that key. Dropping goes by key alone and removes both "a" entries, while the others
// keep their order. The pointers returned earlier must not be used after the drop, which changes
// the vector.
TEST(AnalysisCacheTest, DropAndFind) {
  std::vector<CachedAnalysisEntry> entries = {
      {"a", 1, 1, {}}, {"b", 1, 1, {}}, {"a", 2, 2, {}}, {"c", 1, 1, {}}};
  EXPECT_EQ(find_cache_entry(entries, "a", 2, 2), &entries[2]);
  EXPECT_EQ(find_cache_entry(entries, "a", 1, 1), &entries[0]);
  EXPECT_EQ(find_cache_entry(entries, "a", 1, 2), nullptr);
  drop_cache_entries_with_key(entries, "a");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].key, "b");
  EXPECT_EQ(entries[1].key, "c");
}

// One valid entry for "/a.mkv", mtime 1, size 1, without a suggestion.
std::string valid_entry(const std::string& extra = "") {
  // The extra text lands just before the entry's closing brace, so it has to start with its own
  // comma.
  return R"j({"key":")j" + analysis_cache_key("/a.mkv", 1, 1) +
         R"j(","mtime":1,"size":1,"analysis":{"duration_secs":30.0,"segments":[]})j" + extra + "}";
}

// Accepted are white space around the list, unknown keys, and the array form, where an entry is
// key, time, size and analysis by position.
TEST(AnalysisCacheTest, ReadableFileShapes) {
  const std::string key = analysis_cache_key("/a.mkv", 1, 1);
  const std::string good[] = {
      "[" + valid_entry() + "]",
      " \t\r\n[" + valid_entry() + "] \n\r\t\n",
      "[" + valid_entry(R"j(,"note":{"any":[1,2]})j") + "]",
      R"([[")" + key + R"(",1,1,[30.0,[],false,null]]])",
  };
  for (const auto& text : good) {
    test::TempDir dir;
    test::write_file(dir / "analysis-cache.json", text);
    auto hit = lookup_analysis_cache(dir.path(), "/a.mkv", 1, 1);
    ASSERT_TRUE(hit) << text;
    EXPECT_TRUE(hit->cached);
    EXPECT_FALSE(hit->suggested_preset);  // the command computes one then
  }
}

// Reading is all or nothing: one faulty entry beside a valid one empties the whole list. Other
// cases are a missing size, a repeated key, a negative or fractional time, invalid UTF-8 and a
// leading byte order mark. The plain [] is well formed and stands here because its outcome is the
// same.
TEST(AnalysisCacheTest, UnreadableFilesCountAsEmptyAndAreReplaced) {
  const std::string key = analysis_cache_key("/a.mkv", 1, 1);
  const std::string bad[] = {
      "",
      "[]",
      "{}",
      "not json",
      "[" + valid_entry() + "] x",
      "[" + valid_entry() + "],",
      "[" + valid_entry() + ",{\"key\":\"x\"}]",
      R"([{"key":")" + key + R"(","mtime":1,"analysis":{"duration_secs":30.0,"segments":[]}}])",
      R"([{"key":")" + key + R"(","key":")" + key +
          R"j(","mtime":1,"size":1,"analysis":{"duration_secs":30.0,"segments":[]}}])j",
      R"j([{"key":")j" + key +
          R"j(","mtime":-1,"size":1,"analysis":{"duration_secs":30.0,"segments":[]}}])j",
      R"j([{"key":")j" + key +
          R"j(","mtime":1.0,"size":1,"analysis":{"duration_secs":30.0,"segments":[]}}])j",
      "[" + valid_entry(",\"bad\":\"\xFF\xFE\"") + "]",  // not UTF-8
      "\xEF\xBB\xBF[" + valid_entry() + "]",
  };
  for (const auto& text : bad) {
    test::TempDir dir;
    test::write_file(dir / "analysis-cache.json", text);
    EXPECT_TRUE(load_analysis_cache(dir.path()).empty()) << text;
    EXPECT_FALSE(lookup_analysis_cache(dir.path(), "/a.mkv", 1, 1)) << text;
    // The store succeeds over the bad text, and afterwards the list holds just the new key:
    // nothing is rescued from the old content.
    ASSERT_TRUE(store_analysis_cache(dir.path(), "/b.mkv", 2, 2, analysis_of(30)));
    EXPECT_EQ(keys_in(dir.path()), std::vector<std::string>{analysis_cache_key("/b.mkv", 2, 2)});
  }
}

// Reading and writing part ways here: the folder reads as an empty cache, but a file cannot be
// renamed over a directory, so the store has to report the failure.
TEST(AnalysisCacheTest, UnreadableFileIsEmpty) {
  test::TempDir dir;
  fs::create_directory(dir / "analysis-cache.json");  // a folder where the file should be
  EXPECT_TRUE(load_analysis_cache(dir.path()).empty());
  auto stored = store_analysis_cache(dir.path(), "/b.mkv", 2, 2, analysis_of(30));
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().kind(), ErrorKind::Io);
}

TEST(AnalysisCacheTest, HostileEntriesAreEmptyAtOnceAndNeverFollowed) {
  // Each of these used to hang the reader or grow it without bound.
  test::TempDir dir;
  const fs::path cache = dir / "analysis-cache.json";
  // This device delivers zero bytes without end, so reading until the end of the file would not
  // return.
  fs::create_symlink("/dev/zero", cache);
  EXPECT_TRUE(load_analysis_cache(dir.path()).empty());
  fs::remove(cache);
  // Opening a pipe for reading normally blocks until some process opens it for writing, and none
  // does here. That the test finishes is therefore part of the check.
  ASSERT_EQ(::mkfifo(cache.c_str(), 0600), 0);
  EXPECT_TRUE(load_analysis_cache(dir.path()).empty());
  fs::remove(cache);
  // The brackets bring the text to two bytes more than kDataFileMaxBytes.
  test::write_file(cache, "[" + std::string(kDataFileMaxBytes, ' ') + "]");
  EXPECT_TRUE(load_analysis_cache(dir.path()).empty());
  fs::remove(cache);

  // A link to a valid cache elsewhere is not read, and a store replaces the link itself.
  test::TempDir other;
  ASSERT_TRUE(store_analysis_cache(other.path(), "/a.mkv", 1, 1, analysis_of(30)));
  const std::string elsewhere = test::read_file(other / "analysis-cache.json");
  fs::create_symlink(other / "analysis-cache.json", cache);
  EXPECT_TRUE(load_analysis_cache(dir.path()).empty());
  // A rename acts on the name itself and not on what a link points to, so the link gives way to a
  // regular file. The other folder's cache must keep its bytes, and its entry for /a.mkv must not
  // turn up in the new list.
  ASSERT_TRUE(store_analysis_cache(dir.path(), "/b.mkv", 2, 2, analysis_of(30)));
  EXPECT_FALSE(fs::is_symlink(cache));
  EXPECT_EQ(test::read_file(other / "analysis-cache.json"), elsewhere);
  EXPECT_EQ(keys_in(dir.path()), std::vector<std::string>{analysis_cache_key("/b.mkv", 2, 2)});
}

// A regular file stands where a parent folder is needed, so the folder cannot be created. The file
// must survive the attempt unchanged.
TEST(AnalysisCacheTest, FolderThatCannotBeCreatedFailsWithIo) {
  test::TempDir dir;
  test::write_file(dir / "plain-file", "x");
  auto stored = store_analysis_cache(dir / "plain-file" / "data", "/a.mkv", 1, 1, analysis_of(30));
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().kind(), ErrorKind::Io);
  EXPECT_EQ(test::read_file(dir / "plain-file"), "x");
}

// The stored flag is written as given, and the lookup is what turns it to true on a hit. The check
// therefore goes through load_analysis_cache, because a lookup would return true whatever the file
// held.
TEST(AnalysisCacheTest, StoreKeepsTheCachedValueItIsGiven) {
  test::TempDir dir;
  AudioAnalysis analysis = analysis_of(30);
  analysis.cached = true;
  ASSERT_TRUE(store_analysis_cache(dir.path(), "/a.mkv", 1, 1, analysis));
  EXPECT_TRUE(load_analysis_cache(dir.path()).at(0).analysis.cached);
}

}  // namespace
}  // namespace qdrc
