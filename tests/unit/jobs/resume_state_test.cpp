// Resume-state files: layout, reading rules, listing, loading, removal and hostile content.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

#include "base/files/data_files.hpp"
#include "jobs/resume_state.hpp"
#include "support.hpp"

namespace qdrc {
namespace {

namespace fs = std::filesystem;

// Exercises the store of resume states, which keeps one JSON file per job in a `job-state` folder
// under the data folder. States are serialised, saved, loaded, listed and removed, and files that
// saving would not produce are written straight to disk to see how the readers take them. The
// fixture gives each test its own folder with a real input file, because loading checks that the
// input still exists. Loading tells why a file is refused, while listing passes over a bad entry
// and goes on, yet fails when the folder itself can't be used.
JobResumeState sample_state(std::string job_id, std::string input, std::string output) {
  JobResumeState state;
  state.job_id = std::move(job_id);
  state.settings.input_path = std::move(input);
  state.settings.output_path = std::move(output);
  state.settings.preset = "Balanced";
  // The readings are kept as text, so "-39.20" keeps its final zero through a save and load.
  state.measured = {"-27.61", "-4.47", "18.06", "-39.20", "0.58"};
  state.settings.dialogue_boost = -5;
  state.settings.boost_offset = -12;
  state.settings.listening_mode = "surround";
  // The switches alternate true, false, true, so swapping two neighbours changes the written text.
  state.filter_options = {6, std::nullopt, true, false, true};
  state.settings.audio_stream_index = 1;
  return state;
}

class ResumeStateTest : public ::testing::Test {
 protected:
  // Runs before each test. The input's content doesn't matter, only that the file exists; the
  // output is just a name, but it must be the one the program derives from the input or loading
  // refuses it.
  void SetUp() override {
    input = (dir / "film.mkv").string();
    output = (dir / "film.quillbrook-drc.mkv").string();
    test::write_file(input, "not really media");
  }

  // Only the path is formed; the folder isn't created, so tests can also start without one.
  fs::path state_dir() const { return dir.path() / "job-state"; }
  fs::path state_file(const std::string& name) const { return state_dir() / name; }
  // Writes the bytes as they are, without the checks of `save_job_state`, so tests can plant files
  // that saving would refuse. The name includes its extension.
  void put(const std::string& name, const std::string& text) {
    fs::create_directories(state_dir());
    test::write_file(state_file(name), text);
  }
  // Text that loads cleanly for an ordinary id, since it uses the fixture's own paths. Serialising
  // doesn't check the id, so bad ids can be put into files this way too.
  std::string valid_text(const std::string& job_id) {
    return *serialize_job_state(sample_state(job_id, input, output));
  }
  std::string load_error(const std::string& job_id) {
    auto loaded = load_job_state(dir.path(), job_id);
    if (loaded.ok()) return loaded->has_value() ? "<state>" : "<none>";
    return app_error_message(loaded.error());
  }

  test::TempDir dir;
  std::string input, output;
};

TEST_F(ResumeStateTest, FileLayoutIsByteExact) {
  JobResumeState state = sample_state("job-1", "C:\\Movies\\a \"b\".mkv", "/out/\tx.mkv");
  state.filter_options.channel_layout = std::nullopt;
  // The text has two-space indents and no final newline. `stage` is written although the sample
  // doesn't set one, and the one preset in the settings appears twice, at the top and inside
  // `filter_options`. The error positions in later tests count on these 26 lines.
  const char* expected =
      "{\n"
      "  \"job_id\": \"job-1\",\n"
      "  \"input_path\": \"C:\\\\Movies\\\\a \\\"b\\\".mkv\",\n"
      "  \"output_path\": \"/out/\\tx.mkv\",\n"
      "  \"preset\": \"Balanced\",\n"
      "  \"stage\": \"awaiting_encode\",\n"
      "  \"measured\": {\n"
      "    \"input_i\": \"-27.61\",\n"
      "    \"input_tp\": \"-4.47\",\n"
      "    \"input_lra\": \"18.06\",\n"
      "    \"input_thresh\": \"-39.20\",\n"
      "    \"target_offset\": \"0.58\"\n"
      "  },\n"
      "  \"filter_options\": {\n"
      "    \"preset\": \"Balanced\",\n"
      "    \"dialogue_boost\": -5,\n"
      "    \"boost_offset\": -12,\n"
      "    \"listening_mode\": \"surround\",\n"
      "    \"channels\": 6,\n"
      "    \"channel_layout\": null,\n"
      "    \"dialogue_enhance\": true,\n"
      "    \"surround_dialogue_mode\": false,\n"
      "    \"night_mode\": true\n"
      "  },\n"
      "  \"audio_stream_index\": 1\n"
      "}";
  auto text = serialize_job_state(state);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, expected);

  state.filter_options.channel_layout = "5.1(side)";
  state.settings.input_path = "\x01\x1f\x7f\xc3\xa9";
  text = serialize_job_state(state);
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->find("\"channel_layout\": \"5.1(side)\""), std::string::npos);
  EXPECT_NE(text->find("\"input_path\": \"\\u0001\\u001f\x7f\xc3\xa9\""), std::string::npos);
}

TEST_F(ResumeStateTest, TextThatIsNotUtf8CannotBeWritten) {
  JobResumeState state = sample_state("job", "/films/\xff.mkv", output);
  auto text = serialize_job_state(state);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().kind(), ErrorKind::Job);
  // Searching backwards from position 0 can only match at the start, so this is a prefix test that
  // leaves the rest of the wording open.
  EXPECT_EQ(text.error().payload().rfind("Failed to serialize job state: ", 0), 0u);
  EXPECT_FALSE(save_job_state(dir.path(), state).ok());
  // A state that can't be serialised must not leave a file behind.
  EXPECT_FALSE(fs::exists(state_file("job.json")));
}

TEST_F(ResumeStateTest, SaveLoadRoundTripAndReplace) {
  ASSERT_FALSE(fs::exists(state_dir()));
  JobResumeState state = sample_state("job", input, output);
  ASSERT_TRUE(save_job_state(dir.path(), state).ok());
  EXPECT_EQ(job_state_path(dir.path(), "job"), state_file("job.json"));
  EXPECT_EQ(test::read_file(state_file("job.json")), valid_text("job"));
  // After a successful save no temporary file may remain beside the state.
  EXPECT_FALSE(fs::exists(state_file("job.json.tmp")));

  auto loaded = load_job_state(dir.path(), "job");
  ASSERT_TRUE(loaded.ok()) << app_error_message(loaded.error());
  ASSERT_TRUE(loaded->has_value());
  // The first star opens the result and the second the optional inside it.
  EXPECT_EQ(**loaded, state);

  state.measured.input_i = "-30.00";
  ASSERT_TRUE(save_job_state(dir.path(), state).ok());
  EXPECT_EQ((*load_job_state(dir.path(), "job"))->measured.input_i, "-30.00");
  // Counts the folder's entries: the second save must replace the file, not add another.
  EXPECT_EQ(std::distance(fs::directory_iterator(state_dir()), fs::directory_iterator()), 1);
}

// The all-channel reading of an output of more than six channels travels inside "measured";
// files without it keep their exact layout, and an older reader skips it as an unknown member.
TEST_F(ResumeStateTest, AllChannelsLoudnessRoundTripsInsideTheMeasurement) {
  JobResumeState state = sample_state("job", input, output);
  state.measured.all_channels_i = "-21.7";
  ASSERT_TRUE(save_job_state(dir.path(), state).ok());
  const std::string text = test::read_file(state_file("job.json"));
  const auto document = nlohmann::json::parse(text);
  EXPECT_EQ(document["measured"]["all_channels_i"], "-21.7");
  // The five usual readings plus the optional one.
  EXPECT_EQ(document["measured"].size(), 6u);
  auto loaded = load_job_state(dir.path(), "job");
  ASSERT_TRUE(loaded.ok() && loaded->has_value());
  EXPECT_EQ(**loaded, state);

  // Another value type, or the member outside "measured", is not it.
  std::string other = text;
  // Seven characters are replaced, quotes included, which turns the text into a bare number. The
  // file still reads and just loses this value, whereas a number in `input_i` is an error.
  other.replace(other.find("\"-21.7\""), 7, "-21.7");
  ASSERT_TRUE(parse_job_state(other));
  EXPECT_EQ(parse_job_state(other)->measured.all_channels_i, std::nullopt);
  state.measured.all_channels_i.reset();
  ASSERT_TRUE(save_job_state(dir.path(), state).ok());
  // Without the reading the member is left out altogether, not written as null.
  EXPECT_EQ(test::read_file(state_file("job.json")), valid_text("job"));
}

// The file the values were measured on travels after the other members; files without it keep
// their exact layout, and a member of another shape is no identity.
TEST_F(ResumeStateTest, TheMeasuredSourceRoundTripsAfterTheOtherMembers) {
  JobResumeState state = sample_state("job", input, output);
  // The inode is the largest unsigned 64-bit value and the size doesn't fit a signed 32-bit one,
  // so a narrower or signed type on the way would change them.
  state.source = SourceIdentity{18446744073709551615u, 4000000000u, 1766000000, 999999999};
  ASSERT_TRUE(save_job_state(dir.path(), state).ok());
  const std::string text = test::read_file(state_file("job.json"));
  // An ordered document keeps the file's order, which lets the next line check that `source` comes
  // last.
  const auto document = nlohmann::ordered_json::parse(text);
  EXPECT_EQ(std::prev(document.end()).key(), "source");
  EXPECT_EQ(document["source"].dump(),
            R"({"inode":18446744073709551615,"size":4000000000,"change_secs":1766000000,)"
            R"("change_nanos":999999999})");
  auto loaded = load_job_state(dir.path(), "job");
  ASSERT_TRUE(loaded.ok() && loaded->has_value());
  EXPECT_EQ(**loaded, state);

  // A missing member, a negative inode and an array in place of an object: each gives no identity,
  // yet the rest of the file still reads.
  for (const char* member : {R"("source":{"inode":1,"size":2,"change_secs":3})",
                             R"("source":{"inode":-1,"size":2,"change_secs":3,"change_nanos":4})",
                             R"("source":[1,2,3,4])"}) {
    std::string other = text;
    // Cuts from `source` to the end of the text, which takes the document's closing brace along,
    // so one is added back. This works only while `source` is the last member.
    other.replace(other.find("\"source\""), std::string::npos, std::string(member) + "}");
    ASSERT_TRUE(parse_job_state(other)) << other;
    EXPECT_EQ(parse_job_state(other)->source, std::nullopt) << member;
  }
  state.source.reset();
  ASSERT_TRUE(save_job_state(dir.path(), state).ok());
  EXPECT_EQ(test::read_file(state_file("job.json")), valid_text("job"));
}

TEST(SourceChange, SaysHowTheFileChanged) {
  const SourceIdentity was{7, 1000, 50, 10};
  struct Case {
    SourceIdentity now;
    std::optional<std::string> how;
  };
  // The checks have an order: inode, then size, then change time. The third case differs in all of
  // them but is reported as a replacement, and the fourth reports its size although its time
  // differs too. A single nanosecond, 10 to 11, is enough to count as written to.
  const Case cases[] = {
      {{7, 1000, 50, 10}, std::nullopt},
      {{8, 1000, 50, 10}, "it was replaced by another file"},
      {{8, 10, 60, 0}, "it was replaced by another file"},
      {{7, 400, 60, 0}, "its size went from 1000 to 400 bytes"},
      {{7, 1000, 50, 11}, "it was written to"},
      {{7, 1000, 51, 10}, "it was written to"},
  };
  for (const Case& c : cases) EXPECT_EQ(source_change(was, c.now), c.how);
  EXPECT_EQ(app_error_message(source_changed_error("it was written to")),
            "Job error: The input file changed while the job ran (it was written to): add it "
            "again to process it as it is now");
}

TEST_F(ResumeStateTest, SaveFailsWhenTheFolderCannotBeMade) {
  // An ordinary file stands where the data folder should be, so no state folder can be made inside
  // it. The error kind is Io here, not Job.
  test::write_file(dir / "blocked", "");
  auto saved = save_job_state(dir / "blocked", sample_state("job", input, output));
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().kind(), ErrorKind::Io);
}

TEST_F(ResumeStateTest, NoFolderMeansNothingToFind) {
  // A folder that was never made is a normal state: loading, listing and removing all succeed and
  // find nothing.
  EXPECT_EQ(load_error("job"), "<none>");
  auto listed = list_job_states(dir.path());
  ASSERT_TRUE(listed.ok());
  EXPECT_TRUE(listed->empty());
  EXPECT_TRUE(remove_job_state(dir.path(), "job").ok());
}

TEST_F(ResumeStateTest, RemoveDeletesOnlyTheStateFile) {
  put("job.json", valid_text("job"));
  // A leftover temporary file shows that removal touches exactly the one file name.
  put("job.json.tmp", "partial");
  EXPECT_TRUE(remove_job_state(dir.path(), "job").ok());
  EXPECT_FALSE(fs::exists(state_file("job.json")));
  EXPECT_TRUE(fs::exists(state_file("job.json.tmp")));
  // Removing a state that is already gone counts as success, so the call can be repeated.
  EXPECT_TRUE(remove_job_state(dir.path(), "job").ok());
}

TEST_F(ResumeStateTest, MissingStageIsReportedAtTheClosingBrace) {
  std::string text = valid_text("job");
  auto begin = text.find("  \"stage\"");
  text.erase(begin, text.find('\n', begin) + 1 - begin);
  put("job.json", text);
  EXPECT_EQ(load_error("job"),
            "Job error: Failed to parse job state: missing field `stage` at line 25 column 1");
}

// Replaces the first occurrence of `from` in the valid file text.
std::string edited(std::string text, const std::string& from, const std::string& to) {
  auto pos = text.find(from);
  // EXPECT only records the failure and carries on, so the check below is still needed: `replace`
  // throws when given npos as its position.
  EXPECT_NE(pos, std::string::npos) << from;
  if (pos != std::string::npos) text.replace(pos, from.size(), to);
  return text;
}

TEST_F(ResumeStateTest, ReadingRules) {
  const std::string valid = valid_text("job");
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // Lines and columns count from 1, and for a bad value the column is that of its last character:
  // -1 for `channels` fills columns 17 and 18 and is reported at 18. The duplicate case also
  // matches the `stage` line, so that the edit hits the outer preset and not the one in
  // `filter_options`. A stage may be a string or an object with a null value, unknown members are
  // skipped, and a missing channel layout still reads, but a byte order mark is refused.
  const Case cases[] = {
      {valid + " \t\r\n", ""},
      {valid + "x", "trailing characters at line 26 column 2"},
      {"\xEF\xBB\xBF" + valid, "expected value at line 1 column 1"},
      {edited(valid, "\"preset\": \"Balanced\",\n  \"stage\"",
              "\"preset\": \"Balanced\",\n  \"preset\": \"x\",\n  \"stage\""),
       "duplicate field `preset` at line 6 column 10"},
      {edited(valid, "\"stage\": \"awaiting_encode\"", "\"stage\": \"encoding\""),
       "unknown variant `encoding`, expected `awaiting_encode` at line 6 column 21"},
      {edited(valid, "\"stage\": \"awaiting_encode\"", "\"stage\": {\"awaiting_encode\": null}"),
       ""},
      {edited(valid, "\"stage\": \"awaiting_encode\"", "\"stage\": {\"awaiting_encode\": 0}"),
       "invalid type: integer `0`, expected unit at line 6 column 32"},
      {edited(valid, "\"dialogue_boost\": -5", "\"dialogue_boost\": 2147483648"),
       "invalid value: integer `2147483648`, expected i32 at line 16 column 32"},
      {edited(valid, "\"channels\": 6", "\"channels\": -1"),
       "invalid value: integer `-1`, expected u32 at line 19 column 18"},
      {edited(valid, "\"channels\": 6", "\"channels\": 6.0"),
       "invalid type: floating point `6.0`, expected u32 at line 19 column 19"},
      {edited(valid, "  \"audio_stream_index\": 1",
              "  \"extra\": [1, {\"a\": null}],\n  \"audio_stream_index\": 1"),
       ""},
      {edited(valid, "    \"channel_layout\": null,\n", ""), ""},
      {edited(valid, "\"input_i\": \"-27.61\"", "\"input_i\": -27.61"),
       "invalid type: floating point `-27.61`, expected a string at line 8 column 21"},
      {"[]", "invalid length 0, expected struct JobResumeState with 8 elements at line 1 column 2"},
      {"\"x\"", "invalid type: string \"x\", expected struct JobResumeState at line 1 column 3"},
      {"{", "EOF while parsing an object at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto read = parse_job_state(c.text);
    // A successful read becomes the empty string, which is how the table marks the cases that must
    // read.
    EXPECT_EQ(read.ok() ? std::string() : read.error().message, c.error) << c.text;
  }
}

TEST_F(ResumeStateTest, ArrayShapesMixWithObjects) {
  const std::string measured = R"(["-27.61","-4.47","18.06","-39.20","0.58"])";
  const std::string snapshot = R"(["Balanced",-5,-12,"surround",6,null,true,false,true])";
  // The paths are pasted in without escaping, so they must contain no quote or backslash.
  const std::string head =
      "[\"job\",\"" + input + "\",\"" + output + "\",\"Balanced\",\"awaiting_encode\",";
  // The outer value and both inner ones are arrays here, and the result must equal the state built
  // directly.
  auto read = parse_job_state(head + measured + "," + snapshot + ",1]");
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(*read, sample_state("job", input, output));

  // Seven elements leave out the audio stream, whose place must be filled in the array form.
  auto seven = parse_job_state(head + measured + "," + snapshot + "]");
  ASSERT_FALSE(seven.ok());
  EXPECT_EQ(seven.error().message.rfind(
                "invalid length 7, expected struct JobResumeState with 8 elements", 0),
            0u)
      << seven.error().message;

  // After the eighth element only the closing bracket may follow, so a ninth is reported as
  // trailing characters and not as a wrong length.
  auto nine = parse_job_state(head + measured + "," + snapshot + ",1,2]");
  ASSERT_FALSE(nine.ok());
  EXPECT_EQ(nine.error().message.rfind("trailing characters", 0), 0u) << nine.error().message;

  // Position 5 is the channel layout. An object may leave it out, but an array may not.
  auto short_snapshot =
      parse_job_state(head + measured + R"(,["Balanced",-5,-12,"surround",6],1])");
  ASSERT_FALSE(short_snapshot.ok());
  EXPECT_EQ(short_snapshot.error().message.rfind(
                "invalid length 5, expected struct FilterOptionsSnapshot with 9 elements", 0),
            0u)
      << short_snapshot.error().message;
}

TEST_F(ResumeStateTest, LoadErrors) {
  put("broken.json", "{ nope");
  EXPECT_EQ(load_error("broken").rfind("Job error: Failed to parse job state: ", 0), 0u);

  // Bad UTF-8 is caught while the file is read, before parsing, so the message says "read" and not
  // "parse".
  put("utf8.json", "{\"job_id\": \"\xff\"}");
  EXPECT_EQ(load_error("utf8"),
            "Job error: Failed to read job state: stream did not contain valid UTF-8");

  fs::create_directories(state_file("folder.json"));
  EXPECT_EQ(load_error("folder").rfind("Job error: Failed to read job state: ", 0), 0u);

  // The state is well formed; its input was simply never created, and that alone makes the load
  // fail.
  auto gone = sample_state("gone", (dir / "deleted.mkv").string(), output);
  put("gone.json", *serialize_job_state(gone));
  EXPECT_EQ(load_error("gone"),
            "Job error: Resume input no longer exists: " + (dir / "deleted.mkv").string());

  // This output also isn't the name derived from the input, so the Path error shows that path
  // components are checked before that rule.
  auto bad_path = sample_state("badpath", input, "/out/-x/film.mkv");
  put("badpath.json", *serialize_job_state(bad_path));
  EXPECT_EQ(load_error("badpath").rfind("Path error: Path component '-x' looks like", 0), 0u);

  // Nothing that fails to read is ever deleted.
  for (auto name : {"broken.json", "utf8.json", "gone.json", "badpath.json"}) {
    EXPECT_TRUE(fs::exists(state_file(name))) << name;
  }
}

TEST_F(ResumeStateTest, StoredIdWinsOverTheFileName) {
  // The file name serves only to find the file. The state keeps the id stored inside it, so saving
  // it again would write to `stored-id.json`.
  put("file-name.json", valid_text("stored-id"));
  auto loaded = load_job_state(dir.path(), "file-name");
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ((*loaded)->job_id, "stored-id");
  auto listed = list_job_states(dir.path());
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].job_id, "stored-id");
  EXPECT_EQ(job_summary((*listed)[0]),
            (ResumableJobSummary{"stored-id", input, output, "Balanced"}));
}

TEST_F(ResumeStateTest, HostileIdsAreNeverLookedUp) {
  // A valid state just outside the folder, and one two levels up.
  test::write_file(dir / "outside.json", valid_text("outside"));
  fs::create_directories(state_dir());
  // Covers both kinds of slash, a drive prefix, the dot names, an empty id and one with a NUL,
  // which needs its explicit length. The planted `outside.json` would load as "<state>" if
  // "../outside" were ever turned into a path.
  for (const std::string& id : std::vector<std::string>{"../outside", "..\\outside", "c:outside",
                                                        "..", ".", "", std::string("a\0b", 3)}) {
    EXPECT_EQ(load_error(id), "<none>") << id;
    EXPECT_FALSE(is_safe_job_id(id)) << id;
  }
  EXPECT_TRUE(is_safe_job_id("0b6f3c9e-2a4d-4f1e-9c3b-7d5e8a1f2c4b"));
  // Dots are refused as the whole id, not as the start of a longer one.
  EXPECT_TRUE(is_safe_job_id("..a"));

  // Removing and saving report such an id as an error, while loading merely finds nothing.
  auto removed = remove_job_state(dir.path(), "../outside");
  EXPECT_FALSE(removed.ok());
  EXPECT_TRUE(fs::exists(dir / "outside.json"));
  EXPECT_FALSE(save_job_state(dir.path(), sample_state("../x", input, output)).ok());
  EXPECT_FALSE(fs::exists(dir / "x.json"));
}

TEST_F(ResumeStateTest, AStoredHostileIdMakesTheFileInvalid) {
  // Resuming it would later save and delete "<folder>/../../victim.json".
  put("evil.json", valid_text("../../victim"));
  // The name `evil` passes the id check, so the stored id has to be checked again after parsing.
  EXPECT_EQ(load_error("evil"), "Job error: Invalid job id in resume state: ../../victim");
  auto listed = list_job_states(dir.path());
  ASSERT_TRUE(listed.ok());
  EXPECT_TRUE(listed->empty());
}

TEST_F(ResumeStateTest, ListingPassesOverOtherNamesAndBadFiles) {
  // Only `a.json` and `i.json` should be listed. The names between them fail on their ending, on
  // upper case or on an empty stem; `f` and `g` don't parse, and the input of `h` doesn't exist.
  put("a.json", valid_text("a"));
  put("b.json.tmp", valid_text("b"));
  put("c.JSON", valid_text("c"));
  put(".json", valid_text("d"));
  put("e.txt", valid_text("e"));
  put("f.json", "{ broken");
  put("g.json", edited(valid_text("g"), "\"channels\": 6", "\"channels\": -1"));
  put("h.json", *serialize_job_state(sample_state("h", (dir / "nope.mkv").string(), output)));
  put("i.json", valid_text("i"));
  auto listed = list_job_states(dir.path());
  ASSERT_TRUE(listed.ok()) << app_error_message(listed.error());
  std::vector<std::string> ids;
  for (const auto& state : *listed) ids.push_back(state.job_id);
  // Directory order is unspecified, so the ids are sorted before they are compared.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "i"}));
  EXPECT_TRUE(fs::exists(state_file("f.json")));
  EXPECT_TRUE(fs::exists(state_file("g.json")));
  EXPECT_TRUE(fs::exists(state_file("h.json")));
}

TEST_F(ResumeStateTest, AnUnreadableEntryIsPassedOverAndTheRestListed) {
  // Each of these once failed the whole listing or hung it; now each is skipped on its own.
  put("a.json", valid_text("a"));
  put("bad.json", "\xff\xfe");
  fs::create_directories(state_file("sub.json"));
  fs::create_symlink(dir / "nowhere", state_file("dangling.json"));
  // Reading this device never reaches an end, so following the link would not finish.
  fs::create_symlink("/dev/zero", state_file("zero.json"));
  // Opening a pipe for reading normally waits for a writer, and none ever comes here.
  ASSERT_EQ(::mkfifo(state_file("pipe.json").c_str(), 0600), 0);
  // Spaces after the document are allowed, so size is the only reason for refusing this file.
  put("huge.json", valid_text("huge") + std::string(kDataFileMaxBytes, ' '));
  // A valid state behind a link is not followed either.
  put("real.txt", valid_text("linked"));
  fs::create_symlink(state_file("real.txt"), state_file("linked.json"));
  put("z.json", valid_text("z"));

  auto listed = list_job_states(dir.path());
  ASSERT_TRUE(listed.ok()) << app_error_message(listed.error());
  std::vector<std::string> ids;
  for (const auto& state : *listed) ids.push_back(state.job_id);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "z"}));

  // Loading one of them names the reason and reads nothing forever.
  EXPECT_EQ(load_error("pipe"),
            "Job error: Failed to read job state: pipe.json: not a regular file");
  // The link itself is refused, whatever it leads to: a device here and a missing target below
  // give the same reason.
  EXPECT_EQ(load_error("zero"),
            "Job error: Failed to read job state: zero.json: is a symbolic link");
  EXPECT_EQ(load_error("huge"),
            "Job error: Failed to read job state: huge.json: larger than 4 MiB");
  EXPECT_EQ(load_error("dangling"),
            "Job error: Failed to read job state: dangling.json: is a symbolic link");
}

TEST_F(ResumeStateTest, AStateFolderThatIsALinkIsNeitherReadNorWritten) {
  const fs::path elsewhere = dir / "elsewhere";
  fs::create_directories(elsewhere);
  test::write_file(elsewhere / "x.json", valid_text("x"));
  // The link leads to a real folder with a valid state, so following it would list `x`.
  fs::create_directory_symlink(elsewhere, state_dir());
  auto listed = list_job_states(dir.path());
  // A bad entry is skipped, but a folder that can't be used fails the whole listing, so the caller
  // doesn't mistake it for an empty one.
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(app_error_message(listed.error()),
            "Job error: Failed to read job state dir: job-state: is a symbolic link");
  EXPECT_FALSE(save_job_state(dir.path(), sample_state("y", input, output)).ok());
  EXPECT_FALSE(fs::exists(elsewhere / "y.json"));
  (void)remove_job_state(dir.path(), "x");
  // The result of the removal is left open; what counts is that the file behind the link is still
  // there.
  EXPECT_TRUE(fs::exists(elsewhere / "x.json"));
}

TEST_F(ResumeStateTest, ALinkAtTheStateFileNameIsReplacedNotFollowed) {
  const fs::path victim = dir / "victim.txt";
  test::write_file(victim, "keep me");
  fs::create_directories(state_dir());
  fs::create_symlink(victim, state_file("v.json"));
  // Saving must put a new file in the link's place. Writing through the link would overwrite the
  // victim's text.
  ASSERT_TRUE(save_job_state(dir.path(), sample_state("v", input, output)).ok());
  EXPECT_EQ(test::read_file(victim), "keep me");
  EXPECT_FALSE(fs::is_symlink(state_file("v.json")));
  // Loading refuses links, so this also shows that a regular file now has the name.
  EXPECT_EQ(load_error("v"), "<state>");
}

TEST_F(ResumeStateTest, AStateFolderThatIsAFileCannotBeListed) {
  // Unlike a missing folder, which lists as empty, a file with the folder's name is an error.
  test::write_file(state_dir(), "");
  auto listed = list_job_states(dir.path());
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(app_error_message(listed.error()).rfind("Job error: Failed to read job state dir: ", 0),
            0u);
}

TEST_F(ResumeStateTest, RelativePathsComeBackNormalised) {
  // The working folder belongs to the whole process. It is restored right after the load and
  // before the first ASSERT, because a failed ASSERT leaves the test at once and later tests would
  // run in the wrong folder.
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  // The spaces around the output name must be trimmed before the path is made absolute.
  JobResumeState state = sample_state("rel", "film.mkv", " film.quillbrook-drc.mkv ");
  put("rel.json", *serialize_job_state(state));
  auto loaded = load_job_state(dir.path(), "rel");
  fs::current_path(previous);
  ASSERT_TRUE(loaded.ok()) << app_error_message(loaded.error());
  EXPECT_EQ((*loaded)->settings.input_path, (dir.path() / "film.mkv").string());
  EXPECT_EQ((*loaded)->settings.output_path, (dir.path() / "film.quillbrook-drc.mkv").string());
}

TEST_F(ResumeStateTest, AStoredOutputNeverReplacesItsInput) {
  // A hand-made state file must not make the resumed encode write over the source, by its own
  // name or any other.
  const std::string twin = (dir / "film.quillbrook-drc.mkv").string();
  // The hard link has exactly the output name derived from `film.mkv`, so it passes the name rule.
  // Only a comparison of the files themselves can tell that it is the input.
  fs::create_hard_link(input, twin);
  const std::string other = (dir / "elsewhere" / "film.quillbrook-drc.mkv").string();
  fs::create_directories(dir / "elsewhere");
  struct Case {
    std::string output;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{
           {input, "Job error: Resume output is not the output name of its input: " + input},
           {(dir / "notes.txt").string(),
            "Job error: Resume output is not the output name of its "
            "input: " +
                (dir / "notes.txt").string()},
           {twin, "Job error: Resume output would replace its input: " + twin},
       }) {
    // The same file is rewritten for each case, so only the output path differs between loads.
    put("x.json", *serialize_job_state(sample_state("x", input, c.output)));
    EXPECT_EQ(load_error("x"), c.error);
  }
  // The program's own name for the input, in another folder, is fine.
  put("x.json", *serialize_job_state(sample_state("x", input, other)));
  EXPECT_EQ(load_error("x"), "<state>");
}

}  // namespace
}  // namespace qdrc
