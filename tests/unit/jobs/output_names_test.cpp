// The names of a job's files: the output beside its input or in a chosen folder, and the
// partial file an encode writes before the output takes its name.
#include "jobs/output_names.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "path_errors.hpp"
#include "privileges.hpp"
#include "support.hpp"

namespace qdrc {
namespace {

namespace fs = std::filesystem;
using test::as_unprivileged;
using test::expect_path_error;
using test::kOptionMessage;
using test::kReadOnlyOutput;
using test::kReadOnlySource;
using test::option_error;
using test::TempDir;

class PathAccess : public ::testing::Test {
 protected:
  // The film is written into locked before the folder loses its write permission; the other way
  // round, an ordinary user could not create it.
  void SetUp() override {
    fs::create_directory(dir_ / "folder");
    fs::create_directory(dir_ / "locked");
    test::write_file(dir_ / "folder" / "film.mkv", "x");
    test::write_file(dir_ / "locked" / "film.mkv", "x");
    ::chmod((dir_ / "locked").c_str(), 0555);
  }
  // Write permission has to be back before dir_ is destroyed, because deleting the film inside
  // needs a writable folder. TearDown runs ahead of the fixture's destructor.
  void TearDown() override { ::chmod((dir_ / "locked").c_str(), 0755); }

  std::string at(const std::string& name) const { return (dir_ / name).string(); }

  TempDir dir_;
};

TEST_F(PathAccess, OutputNamesBesideTheInput) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // The suffix goes before the last dot, so Film.Part1.MP4 splits into Film.Part1 and .MP4, with
  // the case kept. A leading dot starts no extension and a trailing dot leaves an empty one, so
  // .hidden and film. both get .mkv. A suffix that is already there is not recognised and is added
  // again.
  const Case cases[] = {
      {"folder/Film.Part1.MP4", "folder/Film.Part1.quillbrook-drc.MP4"},
      {"folder/clip", "folder/clip.quillbrook-drc.mkv"},
      {"folder/.hidden", "folder/.hidden.quillbrook-drc.mkv"},
      {"folder/.hidden.mp4", "folder/.hidden.quillbrook-drc.mp4"},
      {"folder/film.", "folder/film.quillbrook-drc.mkv"},
      {"folder/a.b.c", "folder/a.b.quillbrook-drc.c"},
      {"folder/film.quillbrook-drc.mkv", "folder/film.quillbrook-drc.quillbrook-drc.mkv"},
      {"folder/film.mkv/", "folder/film.quillbrook-drc.mkv"},
      {"folder/Ünïcödé film.MkV", "folder/Ünïcödé film.quillbrook-drc.MkV"},
      {"folder/a\\b.avi", "folder/a\\b.quillbrook-drc.avi"},
      // Extensions that would pick a muxer scattering segment files beside the output.
      {"folder/clip.m3u8", "folder/clip.quillbrook-drc.mkv"},
      {"folder/clip.MPD", "folder/clip.quillbrook-drc.mkv"},
      {"folder/clip.chk", "folder/clip.quillbrook-drc.mkv"},
      {"folder/clip.xml", "folder/clip.quillbrook-drc.mkv"},
      {"folder/clip.m3u8.mka", "folder/clip.m3u8.quillbrook-drc.mka"},
  };
  for (const Case& c : cases) {
    // Apart from film.mkv these inputs do not exist: the name is derived without the input file,
    // though its folder has to be there.
    Result<std::string> result = derive_output_path(at(c.input), std::nullopt);
    // Stops at the first failed case and prints its error, before value() is called on a result
    // that holds none.
    ASSERT_TRUE(result.ok()) << c.input << ": " << app_error_message(result.error());
    EXPECT_EQ(result.value(), at(c.expected)) << c.input;
  }
}

// The folder /elsewhere is not created by the fixture: with a chosen folder, only the input's file
// name matters and its own folder is not checked.
TEST_F(PathAccess, OutputNamesInAChosenFolder) {
  // The folder text is used as given, trailing separator or not.
  EXPECT_EQ(derive_output_path("/elsewhere/film.mkv", at("folder")).value(),
            at("folder/film.quillbrook-drc.mkv"));
  EXPECT_EQ(derive_output_path("/elsewhere/film.mkv", at("folder") + "/").value(),
            at("folder/film.quillbrook-drc.mkv"));
  // A bare input name is fine when the output folder is given.
  EXPECT_EQ(derive_output_path("clip", at("folder")).value(), at("folder/clip.quillbrook-drc.mkv"));
}

TEST_F(PathAccess, OutputNameFailures) {
  expect_path_error(derive_output_path("/", std::nullopt), "Invalid input filename", "/");
  // The chosen folder is valid here, so the failure is due to the last segment alone, which names
  // a folder and not a file.
  expect_path_error(derive_output_path(at("folder/.."), at("folder")), "Invalid input filename",
                    "..");
  expect_path_error(derive_output_path("", std::nullopt), "Invalid input filename", "empty");
  // A bare name has no folder to put the output beside, so it gets the same message as a source
  // folder that cannot be written. The same kind of name passes once an output folder is given.
  expect_path_error(derive_output_path("film.mkv", std::nullopt), kReadOnlySource, "bare name");
  expect_path_error(derive_output_path(at("missing/film.mkv"), std::nullopt), kReadOnlySource,
                    "missing folder");
  // A missing output folder is reported as such, never as the source-folder problem.
  Result<std::string> missing_out =
      as_unprivileged([&] { return derive_output_path(at("locked/film.mkv"), at("missing")); });
  // The input lies in the locked folder on purpose: a check of the source folder would have
  // produced the other message.
  expect_path_error(missing_out, "Path not reachable: No such file or directory", "missing out");
  // "..x" is a name, not a parent segment: the folder is simply missing.
  expect_path_error(derive_output_path(at("folder/film.mkv"), at("locked/..x")),
                    "Path not reachable: No such file or directory", "..x folder");
  // The leading dash is refused before the folder is looked up, so the message is not the one for
  // a missing folder.
  expect_path_error(derive_output_path(at("folder/film.mkv"), "-out"), option_error("-out"),
                    "option folder");
  // Root may write to a 0555 folder, so the check shows its effect only without privileges.
  Result<std::string> locked_out =
      as_unprivileged([&] { return derive_output_path(at("folder/film.mkv"), at("locked")); });
  expect_path_error(locked_out, kReadOnlyOutput, "locked out");
  Result<std::string> locked_source =
      as_unprivileged([&] { return derive_output_path(at("locked/film.mkv"), std::nullopt); });
  // The same locked folder gives a different message depending on its role: chosen as the output
  // folder above, source folder here.
  expect_path_error(locked_source, kReadOnlySource, "locked source");
}

TEST(PartialOutputPath, BesideTheOutputWithItsExtension) {
  const std::string id = "0b6f3c9e-2a4d-4f1e-9c3b-7d5e8a1f2c4b";
  // The id is cut to its first eight hex digits, 0b6f3c9e, and the run tag follows. Both go before
  // the extension, so the partial file keeps .mkv at its end.
  EXPECT_EQ(partial_output_path("/m/Film.quillbrook-drc.mkv", id, "a1b2c3d4"),
            "/m/Film.quillbrook-drc.part-0b6f3c9e-a1b2c3d4.mkv");
  // The dot in the folder m.d is not taken for an extension, so the name simply ends with the tag.
  EXPECT_EQ(partial_output_path("/m.d/clip", id, "00000000"), "/m.d/clip.part-0b6f3c9e-00000000");
  // An id without hex digits, such as zz, becomes 0. A tag without any, as in the last case below,
  // drops out together with its dash.
  EXPECT_EQ(partial_output_path("/m/.hidden", "zz", "ffffffff"), "/m/.hidden.part-0-ffffffff");
  // Whatever a stored id holds, only hex digits reach the name (and the deny list).
  EXPECT_EQ(partial_output_path("/m/a.mp4", "testsrc=lavfi/", "x/../y"), "/m/a.part-ecaf.mp4");
}

TEST(PartialOutputPath, EachRunHasANameOfItsOwn) {
  const std::string a = new_run_tag();
  const std::string b = new_run_tag();
  // Eight is also the length that is_partial_of_job expects; a shorter tag such as a1b2 is not
  // recognised.
  EXPECT_EQ(a.size(), 8u);
  EXPECT_NE(a, b);
  // The job id and output are equal, so only the tag keeps two runs of one job from writing to the
  // same partial file.
  EXPECT_NE(partial_output_path("/m/a.mkv", "0b6f", a), partial_output_path("/m/a.mkv", "0b6f", b));
}

TEST(PartialOutputPath, StalePartialsOfTheJobAreRecognised) {
  const std::string id = "0b6f3c9e-2a4d";
  const std::string out = "/m/Film.quillbrook-drc.mkv";
  struct Case {
    std::string name;
    bool ours;
  };
  // A match needs the output's stem, the job's id digits and the same extension; the tag may be
  // absent but must otherwise be eight hex digits. The text notahex! has the right length and
  // still fails. The finished output itself must not match, or it would count as a stale partial.
  for (const Case& c : std::vector<Case>{
           {"Film.quillbrook-drc.part-0b6f3c9e-a1b2c3d4.mkv", true},
           {"Film.quillbrook-drc.part-0b6f3c9e.mkv", true},            // an older program's name
           {"Film.quillbrook-drc.part-0b6f3c9f-a1b2c3d4.mkv", false},  // another job
           {"Film.quillbrook-drc.part-0b6f3c9e-a1b2c3d4.mp4", false},
           {"Film.quillbrook-drc.part-0b6f3c9e-a1b2.mkv", false},
           {"Film.quillbrook-drc.part-0b6f3c9e-notahex!.mkv", false},
           {"Film.quillbrook-drc.mkv", false},
           {"Other.quillbrook-drc.part-0b6f3c9e-a1b2c3d4.mkv", false},
       }) {
    // Takes a bare file name, while the output is a full path.
    EXPECT_EQ(is_partial_of_job(c.name, out, id), c.ours) << c.name;
  }
  EXPECT_TRUE(is_partial_of_job("clip.part-0b6f3c9e-a1b2c3d4", "/m/clip", id));
}

}  // namespace
}  // namespace qdrc
