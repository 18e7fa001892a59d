/*
 * Checks the rules for path text and the disk checks built on them. validate_path trims the text,
 * refuses bad components and makes relative text absolute; check_path_access then reports what the
 * disk holds, while check_output_dir and source_dir_writable turn that kind of question into an
 * error or a bool. The text tests are tables of input and expected outcome, and the fixture tests
 * work on a small temporary tree with a writable folder, a locked folder and a read-only file.
 * Checks of missing write permission go through as_unprivileged, because root is not held back by
 * mode bits. The working directory belongs to the whole process, so the test that changes it puts
 * it back before judging its results.
 */
#include "media/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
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

// Appends with the path operator and does not normalise: with /w as the working directory,
// "./clips/a.mp4" becomes "/w/./clips/a.mp4". An absolute argument would replace the working
// directory instead of being joined to it.
std::string cwd_joined(const std::string& relative) {
  return (fs::current_path() / relative).string();
}

// The component is quoted whole, with its extension and its letter case, so "con.txt" is reported
// and not just "con".
std::string device_error(const std::string& name) {
  return "Path component '" + name + "' is a reserved Windows device name";
}
const std::string kParentError = "Path must not contain '..' parent segments";

TEST(ValidatePath, AcceptsAndNormalises) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // Trimming takes Unicode spaces such as U+00A0 and U+3000 as well as ASCII ones, but the inside
  // of the text stays as typed, including a "." segment and a trailing slash. The near misses
  // guard the component rules: NULL, COM10 and COMA merely resemble device names, and the dash in
  // "film.-1.mkv" does not start the component.
  const Case cases[] = {
      {"/media/film.mkv", "/media/film.mkv"},
      {"  /media/film.mkv  ", "/media/film.mkv"},
      {"\t\n\r\f /media/film.mkv\u00A0\u3000", "/media/film.mkv"},
      {"/media/a-b/film-1.mkv", "/media/a-b/film-1.mkv"},
      {"/media/./film.mkv", "/media/./film.mkv"},
      {"/media/films/", "/media/films/"},
      {"/media/NULL.mkv", "/media/NULL.mkv"},
      {"/media/COM10/console/auxiliary.mkv", "/media/COM10/console/auxiliary.mkv"},
      {"/media/com/lpt/COMA.mkv", "/media/com/lpt/COMA.mkv"},
      {"/media/film.-1.mkv", "/media/film.-1.mkv"},
      {"//server/share/film.mkv", "//server/share/film.mkv"},
      // The server and share names are a prefix, not components.
      {"//-server/con/film.mkv", "//-server/con/film.mkv"},
      {"/", "/"},
  };
  for (const Case& c : cases) {
    Result<std::string> result = validate_path(c.input);
    // Stops the test here on a refusal, so that value() below is not read from a failed result.
    ASSERT_TRUE(result.ok()) << c.input << ": " << app_error_message(result.error());
    EXPECT_EQ(result.value(), c.expected) << c.input;
  }
}

TEST(ValidatePath, JoinsRelativePathsToTheWorkingDirectory) {
  EXPECT_EQ(validate_path("film.mkv").value(), cwd_joined("film.mkv"));
  // On this system a backslash is part of a name, so the text is joined as it stands.
  EXPECT_EQ(validate_path("movies\\film.mkv").value(), cwd_joined("movies\\film.mkv"));
  // The spaces go before the join, otherwise the text would be joined with a blank in front; the
  // "./" survives it.
  EXPECT_EQ(validate_path(" ./clips/a.mp4 ").value(), cwd_joined("./clips/a.mp4"));
  EXPECT_EQ(validate_path("\\\\server\\share\\a.mkv").value(),
            cwd_joined("\\\\server\\share\\a.mkv"));
}

TEST(ValidatePath, RejectsWithTheFirstFailingRule) {
  struct Case {
    std::string input;
    std::string error;
  };
  // The rows fix the order of the rules: empty text, then a NUL byte, then the extended-length
  // prefix, then the components from left to right. So "/media/nul.mkv/-x" reports the device
  // name, and "-x" followed by NUL reports the NUL. Backslashes split components here even though
  // the join keeps them as plain characters. A device name is compared without regard to case and
  // up to the first dot, so "PRN.tar.gz" is refused. The explicit lengths 14 and 3 keep the NUL
  // bytes, at which a plain literal would end.
  const Case cases[] = {
      {"", "Path is empty"},
      {"    ", "Path is empty"},
      {"\u00A0\u2028\t", "Path is empty"},
      {std::string("/media/a\0b.mkv", 14), "Path contains a NUL byte"},
      {std::string("-x\0", 3), "Path contains a NUL byte"},
      {"\\\\?\\C:\\film.mkv", "Extended-length paths (\\\\?\\) are not supported"},
      {"//?/C:/film.mkv", "Extended-length paths (\\\\?\\) are not supported"},
      {"  //?/x", "Extended-length paths (\\\\?\\) are not supported"},
      {"/media/../film.mkv", kParentError},
      {"/media/film/..", kParentError},
      {"C:\\media\\..\\film.mkv", kParentError},
      {"../film.mkv", kParentError},
      {"//server/share/../x", kParentError},
      {"/media/-x/film.mkv", option_error("-x")},
      {"-i", option_error("-i")},
      {"/media/film/-", option_error("-")},
      {"C:\\Movies\\-rf\\a.mkv", option_error("-rf")},
      {"//server/share/-y", option_error("-y")},
      {"/-x/../film.mkv", option_error("-x")},  // the first offending component decides
      {"/../-x", kParentError},
      {"/media/nul.mkv", device_error("nul.mkv")},
      {"/media/con.txt", device_error("con.txt")},
      {"/media/Aux/film.mkv", device_error("Aux")},
      {"/media/com0.mkv", device_error("com0.mkv")},
      {"/media/LPT1", device_error("LPT1")},
      {"/media/com9.txt", device_error("com9.txt")},
      {"/media/PRN.tar.gz", device_error("PRN.tar.gz")},
      {"C:\\x\\lpt9\\y", device_error("lpt9")},
      {"/media/nul.mkv/-x", device_error("nul.mkv")},
  };
  for (const Case& c : cases) expect_path_error(validate_path(c.input), c.error, c.input);
}

TEST(ValidatePath, ReportsAnUnknownWorkingDirectory) {
  const fs::path saved = fs::current_path();
  {
    // The inner scope ends after the working directory has been restored, so the temporary folder
    // is not destroyed while the process still stands inside it.
    TempDir temp;
    const fs::path gone = temp / "gone";
    fs::create_directory(gone);
    ASSERT_EQ(::chdir(gone.c_str()), 0);
    // Linux lets a process remove the folder it stands in; asking for the working directory
    // afterwards fails with "No such file or directory", which is the failure wanted here.
    fs::remove(gone);
    Result<std::string> result = validate_path("film.mkv");
    Result<std::string> absolute = validate_path("/media/film.mkv");
    // Both results are taken before this line and judged after it. An assertion that failed
    // earlier would return and leave later tests in a folder that no longer exists.
    ASSERT_EQ(::chdir(saved.c_str()), 0);
    expect_path_error(result, "Cannot resolve working directory: No such file or directory",
                      "film.mkv");
    // An absolute path never needs the working directory.
    EXPECT_TRUE(absolute.ok());
  }
}

TEST(WorkingDirError, CarriesTheOsMessage) {
  // The reason after the colon comes from the error code, while the leading "Path error: " is
  // added by app_error_message and is not part of the payload compared in other tests.
  AppError error = working_dir_error(std::make_error_code(std::errc::permission_denied));
  EXPECT_EQ(app_error_message(error),
            "Path error: Cannot resolve working directory: Permission denied");
}

class PathAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir_ / "folder");
    fs::create_directory(dir_ / "locked");
    test::write_file(dir_ / "folder" / "film.mkv", "x");
    // This file has to exist before the folder gets mode 0555 below, since an ordinary user cannot
    // create entries in it afterwards.
    test::write_file(dir_ / "locked" / "film.mkv", "x");
    test::write_file(dir_ / "readonly.mkv", "x");
    ::chmod((dir_ / "readonly.mkv").c_str(), 0444);
    ::chmod((dir_ / "locked").c_str(), 0555);
  }
  // Deleting an entry needs write permission on its folder, so without this an ordinary user could
  // not remove locked/film.mkv when the tree is cleared away.
  void TearDown() override { ::chmod((dir_ / "locked").c_str(), 0755); }

  // Builds text alone and does not ask the disk, so it also serves for names that are missing or
  // that the text rules refuse.
  std::string at(const std::string& name) const { return (dir_ / name).string(); }

  TempDir dir_;
};

TEST_F(PathAccess, ReachableFolderAndFile) {
  for (const std::string& path : {at("folder"), at("folder/film.mkv"), at("folder/")}) {
    Result<PathCheckResult> result = check_path_access(path);
    ASSERT_TRUE(result.ok());
    // The path comes back as it was given, trailing slash included, so a caller can match the
    // answer to its question.
    EXPECT_EQ(result->path, path);
    EXPECT_TRUE(result->reachable);
    EXPECT_TRUE(result->writable);
    EXPECT_FALSE(result->is_unc);
    EXPECT_FALSE(result->is_network);
    EXPECT_EQ(result->message, std::nullopt);
  }
}

TEST_F(PathAccess, MissingEntriesAreAnAnswerNotAnError) {
  struct Case {
    std::string path;
    std::string message;
  };
  // The operating system's reason is kept apart for the two failures: an absent name gives "No
  // such file or directory", while going below a regular file, as in film.mkv/inner.mkv, gives
  // "Not a directory".
  const Case cases[] = {
      {at("missing.mkv"), "Path not reachable: No such file or directory"},
      {at("missing/film.mkv"), "Path not reachable: No such file or directory"},
      {at("folder/film.mkv/inner.mkv"), "Path not reachable: Not a directory"},
  };
  for (const Case& c : cases) {
    Result<PathCheckResult> result = check_path_access(c.path);
    ASSERT_TRUE(result.ok());
    EXPECT_FALSE(result->reachable) << c.path;
    EXPECT_FALSE(result->writable) << c.path;
    EXPECT_FALSE(result->is_unc) << c.path;
    EXPECT_EQ(result->message, c.message) << c.path;
  }
}

TEST_F(PathAccess, AMissingNameAsTheWindowSpellsOneThatIsNotUtf8SaysWhatIsWrongWithIt) {
  // The file's name holds the byte 0xFF; the window hands the page U+FFFD in its place.
  std::ofstream(dir_ / "caf\xFF.mkv") << "x";
  // EF BF BD is U+FFFD in UTF-8, so the name looked up differs from the one on disk and the lookup
  // fails like that of a missing file. The extra text tells the user why.
  Result<PathCheckResult> result = check_path_access(at("caf\xEF\xBF\xBD.mkv"));
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(result->reachable);
  EXPECT_EQ(result->message,
            std::string("Path not reachable: No such file or directory") + kNotUtf8NameText);
  // The folder still holds the name with 0xFF, yet an ordinary missing name gets no such addition.
  EXPECT_EQ(check_path_access(at("missing.mkv"))->message,
            "Path not reachable: No such file or directory");
}

TEST_F(PathAccess, FollowsLinks) {
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  fs::create_directory_symlink(dir_ / "folder", dir_ / "alias");
  // The link itself exists, but the answer is about its target, which does not.
  EXPECT_FALSE(check_path_access(at("dangling"))->reachable);
  EXPECT_TRUE(check_path_access(at("alias"))->reachable);
}

TEST_F(PathAccess, ShareTextIsReportedAsANetworkPath) {
  // Linux reads the two leading slashes as one, so the lookup fails locally and needs no network.
  // The two network flags follow from the text and are set although nothing was reached.
  Result<PathCheckResult> result = check_path_access("//qdrc-no-such-server/share/film.mkv");
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->path, "//qdrc-no-such-server/share/film.mkv");
  EXPECT_FALSE(result->reachable);
  EXPECT_TRUE(result->is_unc);
  EXPECT_TRUE(result->is_network);
  EXPECT_FALSE(result->writable);
  EXPECT_EQ(result->message,
            "Cannot reach network path. Ensure the NAS is online and Windows credentials are "
            "saved. (No such file or directory)");
}

TEST_F(PathAccess, ReadOnlyEntriesAreReachableButNotWritable) {
  for (const std::string& path : {at("locked"), at("readonly.mkv")}) {
    // Mode bits do not stop root from writing, so without this wrapper the test would fail when
    // run as root.
    PathCheckResult result = as_unprivileged([&] { return check_path_access(path).value(); });
    EXPECT_TRUE(result.reachable) << path;
    EXPECT_FALSE(result.writable) << path;
    EXPECT_EQ(result.message, std::nullopt) << path;
  }
}

TEST_F(PathAccess, TextErrorsAreReturnedUnchanged) {
  // The component "-x" was not created, but the text rule answers first; a disk lookup would have
  // given an unreachable result instead of an error.
  Result<PathCheckResult> result = check_path_access(at("-x/film.mkv"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), AppError::path(option_error("-x")));
  EXPECT_EQ(check_path_access("  ").error(), AppError::path("Path is empty"));
}

TEST_F(PathAccess, OutputDirChecks) {
  EXPECT_TRUE(check_output_dir(at("folder")).ok());
  // The sentence that check_path_access hands back as a message inside a successful result is an
  // error here, because a job cannot go on without its output folder.
  EXPECT_EQ(check_output_dir(at("missing")).error(),
            AppError::path("Path not reachable: No such file or directory"));
  EXPECT_EQ(check_output_dir("--out").error(), AppError::path(option_error("--out")));
  // A regular file where the folder should be is refused like a missing folder.
  test::write_file(at("plain"), "x");
  EXPECT_EQ(check_output_dir(at("plain")).error(),
            AppError::path("Path not reachable: Not a directory"));
  Status locked = as_unprivileged([&] { return check_output_dir(at("locked")); });
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error(), AppError::path(kReadOnlyOutput));
}

TEST_F(PathAccess, SourceDirWritable) {
  EXPECT_TRUE(source_dir_writable(at("folder/film.mkv")));
  // The question is about the folder that holds the file, which is why a name not yet created is
  // fine and a missing folder is not.
  EXPECT_TRUE(source_dir_writable(at("folder/not-yet.mkv")));  // the file need not exist
  EXPECT_TRUE(source_dir_writable(at("folder/film.mkv/")));
  EXPECT_FALSE(source_dir_writable(at("missing/film.mkv")));
  EXPECT_FALSE(source_dir_writable("film.mkv"));  // a bare name has an empty parent
  EXPECT_FALSE(source_dir_writable("/"));
  EXPECT_FALSE(source_dir_writable(""));
  // The negation sits inside the call, so the expectation holds when the unprivileged user is
  // denied the locked folder.
  EXPECT_TRUE(as_unprivileged([&] { return !source_dir_writable(at("locked/film.mkv")); }));
}

TEST(SerializePathCheckResult, WritesEveryKeyInOrder) {
  PathCheckResult reachable{"/media/film \"1\".mkv", true, false, false, true, std::nullopt};
  // A missing message is written as null and its key stays, so a reader finds the same six keys in
  // both outcomes.
  EXPECT_EQ(serialize_path_check_result(reachable),
            R"({"path":"/media/film \"1\".mkv","reachable":true,"is_unc":false,)"
            R"("is_network":false,"writable":true,"message":null})");
  // The message ends in a parenthesis followed by a quote, which would close a plain raw string;
  // the last piece of the expected text therefore uses the j delimiter.
  PathCheckResult unreachable{"//nas/share", false, true, true, false, "Cannot reach (x)"};
  EXPECT_EQ(serialize_path_check_result(unreachable),
            R"({"path":"//nas/share","reachable":false,"is_unc":true,"is_network":true,)"
            R"j("writable":false,"message":"Cannot reach (x)"})j");
}

}  // namespace
}  // namespace qdrc
