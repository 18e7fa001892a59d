// The plugins' scope checks over the scopes the invoke check hands them.
#include <gtest/gtest.h>

#include "shell/acl/invoke_check.hpp"
#include "shell/acl/scopes.hpp"

using namespace qdrc::shell::acl;

namespace {

// Runs the real invoke check for the main window and returns the resulting pass, so the scope
// checks below get the same scopes as in production use. The result is dereferenced without a
// test, so the name must be one the table grants to "main".
InvokePass pass_for(const std::string& name) {
  static const CommandAccessTable table = build_permission_authority()->table;
  return *check_invoke(table, name, {"main", "main", true, "app://localhost/"});
}

}  // namespace

TEST(OpenUrlScope, TheFourPatterns) {
  // The patterns arrive in the global scope, as this command has no scopes of its own. Both are
  // still passed on, since the check takes the two sources separately.
  const InvokePass pass = pass_for("plugin:opener|open_url");
  const struct {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://brackenmoor.com/", true},
      {"https://example.org/a?b=c#d", true},
      {"http://example.org", true},
      {"HTTPS://example.org", true},  // schemes are case-insensitive
      {"mailto:someone@example.org", true},
      {"tel:+441234567", true},
      {"ftp://example.org", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"data:text/html,x", false},
      {"app://localhost/index.html", false},
      {"https:example.org", false},  // "https://*" asks for the two slashes
      {"//example.org", false},
      {"example.org", false},
      {"", false},
      {"https://exa mple.org", false},  // white space and control characters never match
      {"https://example.org/\n", false},
      {" https://example.org", false},
  };
  for (const auto& c : cases) {
    const auto result = check_open_url(pass.global_scope, pass.command_scopes, c.url);
    EXPECT_EQ(result.ok(), c.allowed) << c.url;
    if (!c.allowed) {
      // The refusal repeats the URL exactly as given, including a line feed or a leading space,
      // and for the empty URL the text ends in a space.
      EXPECT_EQ(result.error().message, std::string("Not allowed to open url ") + c.url);
    }
  }
  // The optional last argument names the program to open the URL with. It is added to the refusal
  // text, and the URL is still refused for its scheme.
  const auto with = check_open_url(pass.global_scope, pass.command_scopes, "ftp://x", "firefox");
  EXPECT_EQ(with.error().message, "Not allowed to open url ftp://x with firefox");
  // Without the global scope nothing is admitted.
  EXPECT_FALSE(check_open_url(std::nullopt, {}, "https://example.org").ok());
}

TEST(OpenUrlScope, DenyEntriesWin) {
  const nlohmann::json scope = nlohmann::json::parse(
      R"({"allow":[{"url":"https://*"}],"deny":[{"url":"https://bad.example/*"}]})");
  EXPECT_TRUE(check_open_url(scope, {}, "https://good.example/").ok());
  EXPECT_FALSE(check_open_url(scope, {}, "https://bad.example/x").ok());
}

TEST(OpenPathScope, AdmitsTheOutputFilesOfTheQueuesJobs) {
  const InvokePass pass = pass_for("plugin:opener|open_path");
  const std::vector<std::string> outputs{"/home/u/Films/a.quillbrook-drc.mkv",
                                         "/media/out/b c.quillbrook-drc.mp4"};
  // Stands in for the job queue's lookup. It captures the list by reference, so the list must
  // outlive it, and it compares whole strings without normalising the path.
  const JobOutputQuery is_output = [&](std::string_view path) {
    return std::find(outputs.begin(), outputs.end(), path) != outputs.end();
  };
  // The path is not cleaned up before the lookup: a ".." that leads back to the same file, or a
  // trailing slash, makes a different text and is refused.
  const struct {
    const char* path;
    bool allowed;
  } cases[] = {
      {"/home/u/Films/a.quillbrook-drc.mkv", true},
      {"/media/out/b c.quillbrook-drc.mp4", true},
      {"/home/u/Films/a.mkv", false},                          // the source is not an output
      {"/home/u/Films/../Films/a.quillbrook-drc.mkv", false},  // exact text only
      {"/home/u/Films/a.quillbrook-drc.mkv/", false},
      {"/etc/passwd", false},
      {"", false},
      {"$JOB_OUTPUT", false},
  };
  for (const auto& c : cases) {
    const auto result = check_open_path(pass.command_scopes, c.path, is_output);
    EXPECT_EQ(result.ok(), c.allowed) << c.path;
    if (!c.allowed) {
      EXPECT_EQ(result.error().message, std::string("Not allowed to open path ") + c.path);
    }
  }
  // Scope and query are both needed. A genuine output is refused when there is no query to confirm
  // it, and the next line shows the same when the scope is missing.
  EXPECT_FALSE(check_open_path(pass.command_scopes, outputs[0], nullptr).ok());
  EXPECT_FALSE(check_open_path({}, outputs[0], is_output).ok());
}

TEST(ExecuteScope, OnlyTheTwoDeclaredSidecars) {
  const InvokePass pass = pass_for("plugin:shell|execute");
  // The two sidecars are accepted with arguments and without, and the result carries the bare file
  // name, with the "binaries/" folder dropped.
  const auto ffprobe =
      check_execute(pass.command_scopes, "binaries/ffprobe", true, {"-version", "-hide_banner"});
  ASSERT_TRUE(ffprobe.ok());
  EXPECT_EQ(ffprobe->file_name, "ffprobe");
  EXPECT_EQ(check_execute(pass.command_scopes, "binaries/ffmpeg", true, {})->file_name, "ffmpeg");

  // Name and sidecar flag must both match a declared entry. Nothing is trimmed or normalised, so a
  // trailing space or a detour through ".." is enough for a refusal.
  const struct {
    const char* program;
    bool sidecar;
  } refused[] = {
      {"binaries/ffprobe", false},  // the same name as a program on the PATH
      {"ffprobe", true},
      {"/usr/bin/ffprobe", true},
      {"binaries/ffprobe ", true},
      {"binaries/../binaries/ffprobe", true},
      {"sh", false},
      {"", true},
  };
  for (const auto& c : refused) {
    // The same arguments go along each time, and the refusal text names the program without them.
    const auto result = check_execute(pass.command_scopes, c.program, c.sidecar, {"-c", "id"});
    ASSERT_FALSE(result.ok()) << c.program;
    EXPECT_EQ(result.error().message,
              std::string("program not allowed on the configured shell scope: ") + c.program);
  }
}

TEST(ExecuteScope, ArgumentRules) {
  // Two forms of "args" are set side by side: false admits no arguments, and a list admits exactly
  // that list. For "fixed", ["-v"] passes, while an extra "-x" and an empty list both fail.
  const std::vector<nlohmann::json> scopes{nlohmann::json::parse(R"({"allow":[
      {"name":"none","sidecar":false,"args":false},
      {"name":"fixed","sidecar":false,"args":["-v"]}],"deny":[]})")};
  EXPECT_TRUE(check_execute(scopes, "none", false, {}).ok());
  EXPECT_FALSE(check_execute(scopes, "none", false, {"x"}).ok());
  EXPECT_TRUE(check_execute(scopes, "fixed", false, {"-v"}).ok());
  EXPECT_FALSE(check_execute(scopes, "fixed", false, {"-v", "-x"}).ok());
  EXPECT_FALSE(check_execute(scopes, "fixed", false, {}).ok());
  // The deny entry gives a name and nothing else, yet it overrides an allow entry that would
  // accept any arguments.
  const std::vector<nlohmann::json> denied{nlohmann::json::parse(
      R"({"allow":[{"name":"x","sidecar":false,"args":true}],"deny":[{"name":"x"}]})")};
  EXPECT_FALSE(check_execute(denied, "x", false, {}).ok());
  EXPECT_EQ(sidecar_file_name("binaries/ffmpeg"), "ffmpeg");
  // A name without a folder comes back unchanged.
  EXPECT_EQ(sidecar_file_name("ffmpeg"), "ffmpeg");
}
