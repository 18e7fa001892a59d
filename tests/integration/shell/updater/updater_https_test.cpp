// The updater against a real HTTPS server on the loopback interface: feed, download, signature
// and install, with every refusal leaving the installed program as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "loopback_server.hpp"
#include "shell/updater/install.hpp"
#include "shell/updater/updater.hpp"
#include "support.hpp"
#include "updater_test_support.hpp"

namespace qdrc::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::succeeded;

// Runs the updater end to end against an installed 1.1.0 program: a test puts a package and a feed
// into the served folder, points a configuration at them, and goes through check, download and
// install. The fixture owns the temporary tree, the signing key, the server and the package bytes.
// A feed holds addresses with the server's port, so the server has to run before anything is
// published. update() chains the three calls and gives the first failure as text; refusal tests
// match that text and then run the installed program to see which version it still is.
const fs::path kCertDir = QDRC_UPDATER_TEST_CA_DIR;

class UpdaterOverHttps : public ::testing::Test {
 protected:
  // The served root exists before the server starts on it. A fatal failure here keeps the test
  // body from running, so the tests use server_ and package_ without asking again.
  void SetUp() override {
    fs::create_directories(root());
    fs::create_directories(downloads());
    test::install_program(prefix(), "1.1.0");
    server_ = std::make_unique<test::LoopbackHttpsServer>(root(), kCertDir);
    ASSERT_TRUE(server_->running()) << "the loopback HTTPS server did not start";
    package_ = test::tar_gz_bytes(test::program_package("1.2.0"));
  }

  fs::path root() const { return dir_.path() / "root"; }
  fs::path prefix() const { return dir_.path() / "prefix"; }
  fs::path downloads() const { return dir_.path() / "downloads"; }

  // The configuration of the test build (its CA file included), pointed at the loopback server.
  UpdaterConfig config() const {
    // The version given here is the one offers are compared with. It matches the program that
    // SetUp installs, so a feed of 1.2.0 is an update and one of 1.1.0 is not.
    UpdaterConfig c = build_updater_config("1.1.0");
    c.endpoint = server_->url("quillbrook-drc/latest.json");
    c.pubkey = key_.public_key_setting();
    c.max_package_bytes = 1 << 20;
    // The folder replaced by an install is the one inside `lib`, not the prefix. Leftovers would
    // therefore lie beside it in `lib`, which is where the tests look for them.
    c.install_folder = prefix() / "lib/quillbrook-drc";
    c.download_folder = downloads();
    c.transport.connect_timeout = 5s;
    // Bounds a transfer that does not end, so a failing test stops after half a minute. Tests
    // about slow or silent addresses set their own value.
    c.transport.total_timeout = 30s;
    return c;
  }

  std::shared_ptr<const Updater> updater(const UpdaterConfig& c) const {
    auto made = Updater::create(c);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. A failed creation gives a null pointer, which update() turns into "no
    // updater".
    EXPECT_TRUE(succeeded(made));
    return made ? *made : nullptr;
  }

  // Publishes the package at pkg/update.tar.gz and a feed for it.
  void publish(const std::string& version, const std::string& signature,
               const std::string& url = "", const std::string& platform = "") {
    // The signature is taken as given and not made from package_, so a caller can pair the served
    // bytes with a signature over other bytes. An empty `url` or `platform` stands for the
    // package's own address and the platform of this build.
    fs::create_directories(root() / "pkg");
    fs::create_directories(root() / "quillbrook-drc");
    test::write_file(root() / "pkg/update.tar.gz", package_);
    nlohmann::json feed = {{"version", version},
                           {"notes", "Dialogue lift is gentler"},
                           {"pub_date", "2026-12-10T09:30:00Z"},
                           {"platforms",
                            {{platform.empty() ? std::string(current_platform()) : platform,
                              {{"url", url.empty() ? server_->url("pkg/update.tar.gz") : url},
                               {"signature", signature}}}}}};
    // Overwrites the feed of an earlier call, so a loop can publish case after case under the one
    // address that config() uses.
    test::write_file(root() / "quillbrook-drc/latest.json", feed.dump());
  }
  // A signature as the release script makes it: its trusted comment names the release.
  std::string sign(const std::string& content, const std::string& version = "1.2.0") const {
    // The comment is three words, for example "quillbrook-drc 1.2.0" followed by the platform. The
    // version has to agree with the feed's for an install to go through; a caller that publishes
    // another version must pass it here too.
    return key_.sign(content, true,
                     "quillbrook-drc " + version + " " + std::string(updater::current_platform()));
  }

  void publish_good(const std::string& url = "") { publish("1.2.0", sign(package_), url); }

  std::string installed_version() const {
    // Starts the program through the prefix's `bin` and takes what it prints, so the answer is
    // what a user would get after the update. The text ends in a newline, which the expected
    // values include.
    return test::run_command({(prefix() / "bin/quillbrook-drc").string()}).out;
  }
  bool downloads_empty() const { return fs::is_empty(downloads()); }

  // Check, download and install; the first failure's text, or "" when all succeeded.
  std::string update(const UpdaterConfig& c) {
    auto u = updater(c);
    if (!u) return "no updater";
    // Two levels: a failed result is an error, while a successful result that is empty means the
    // feed has nothing newer. Both have to be looked at before `**offer` is used.
    auto offer = u->check();
    if (!offer) return app_error_message(offer.error());
    if (!*offer) return "no update";
    // The package lives until this function returns, so a caller that then looks into the download
    // folder sees the state after the package object is gone.
    auto package = u->download(**offer, {});
    if (!package) return app_error_message(package.error());
    auto installed = u->install(*package);
    return installed ? "" : app_error_message(installed.error());
  }

  test::TempDir dir_;
  test::TestSigningKey key_;
  // Declared after dir_ and therefore destroyed before it: the server is stopped while the folder
  // it serves still exists.
  std::unique_ptr<test::LoopbackHttpsServer> server_;
  std::string package_;
};

TEST_F(UpdaterOverHttps, ANewerVersionIsOfferedWithItsMetadata) {
  // The leading "v" must not hinder the comparison with 1.1.0, and version_text must keep the
  // feed's own spelling.
  publish("v1.2.0", sign(package_));
  auto offer = updater(config())->check();
  ASSERT_TRUE(succeeded(offer));
  ASSERT_TRUE(offer->has_value());
  EXPECT_EQ((*offer)->version_text, "v1.2.0");
  EXPECT_EQ((*offer)->notes, "Dialogue lift is gentler");
  EXPECT_EQ((*offer)->pub_date, "2026-12-10T09:30:00Z");
  EXPECT_EQ((*offer)->url, server_->url("pkg/update.tar.gz"));
  EXPECT_EQ((*offer)->raw.at("notes"), "Dialogue lift is gentler");
}

TEST_F(UpdaterOverHttps, TheSameOrAnOlderVersionIsNoUpdate) {
  for (const char* version : {"1.1.0", "1.0.3"}) {
    // The signature names 1.2.0 in both rounds and check() still succeeds, so the empty offer
    // comes from comparing the feed's version with 1.1.0: equal in the first round, older in the
    // second.
    publish(version, sign(package_));
    auto offer = updater(config())->check();
    ASSERT_TRUE(succeeded(offer)) << version;
    EXPECT_FALSE(offer->has_value()) << version;
  }
}

TEST_F(UpdaterOverHttps, AGoodPackageDownloadsInOrderAndInstalls) {
  publish_good();
  auto u = updater(config());
  auto offer = u->check();
  ASSERT_TRUE(succeeded(offer));
  ASSERT_TRUE(offer->has_value());

  std::vector<std::string> events;
  std::optional<std::uint64_t> announced;
  std::uint64_t received = 0;
  DownloadEvents watch;
  watch.started = [&](std::optional<std::uint64_t> length) {
    events.push_back("Started");
    announced = length;
  };
  watch.chunk = [&](std::uint64_t n) {
    // Neighbouring chunks are recorded once, since their number depends on the transfer. Three
    // chunks still give Started, Progress, Finished, while a chunk after the end would add a
    // fourth entry and fail the comparison.
    if (events.back() != "Progress") events.push_back("Progress");
    received += n;
  };
  watch.finished = [&] { events.push_back("Finished"); };
  {
    // The block ends the package's life before the download folder is checked below, so that check
    // also covers what its destruction leaves behind.
    auto package = u->download(**offer, watch);
    ASSERT_TRUE(succeeded(package));
    EXPECT_EQ(events, (std::vector<std::string>{"Started", "Progress", "Finished"}));
    // An empty optional compares unequal to a number, so this also fails when the server's length
    // was not passed on.
    EXPECT_EQ(announced, package_.size());
    EXPECT_EQ(received, package_.size());
    EXPECT_EQ(installed_version(), "Quillbrook DRC 1.1.0\n");  // nothing changes before install
    ASSERT_TRUE(succeeded(u->install(*package)));
  }
  EXPECT_EQ(installed_version(), "Quillbrook DRC 1.2.0\n");
  EXPECT_TRUE(downloads_empty());
}

TEST_F(UpdaterOverHttps, ARedirectToHttpsIsFollowed) {
  // The feed names the redirecting address while the package file stays in its usual place; the
  // signature and the content are the good ones, so the redirect is the one thing under test.
  publish_good(server_->url("redirect/pkg/update.tar.gz"));
  EXPECT_EQ(update(config()), "");
  EXPECT_EQ(installed_version(), "Quillbrook DRC 1.2.0\n");
}

TEST_F(UpdaterOverHttps, EveryBadPackageIsRefusedAndNothingIsInstalled) {
  const test::TestSigningKey other;
  std::string tampered = package_;
  // Flipping one bit always changes the byte and keeps the length. The case below signs these
  // altered bytes while publish() serves the untouched package_, so the mismatch is between
  // signature and download.
  tampered[tampered.size() / 2] ^= 0x20;
  std::string comment_file = key_.signature_file(package_, true, "timestamp:1\tfile:a");
  // Both texts are six characters long and nothing else in the signature file changes. The
  // signature over the package still matches, so the refusal has to come from the check of the
  // trusted comment.
  comment_file.replace(comment_file.find("file:a"), 6, "file:b");
  struct Case {
    std::string name;
    // Runs in the loop below, not when the table is built. It publishes its own feed over the
    // previous one and may alter the configuration; cases that concern just the feed ignore the
    // argument.
    std::function<void(UpdaterConfig&)> arrange;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"tampered package", [&](UpdaterConfig&) { publish("1.2.0", sign(tampered)); },
       "The update package signature did not verify: the package does not match"},
      {"another key",
       [&](UpdaterConfig& c) {
         publish_good();
         // The package is properly signed with key_; the configuration is what changes, trusting a
         // key that did not sign it.
         c.pubkey = other.public_key_setting();
       },
       "The update package signature did not verify: it was made with another key"},
      {"tampered trusted comment",
       [&](UpdaterConfig&) { publish("1.2.0", test::base64(comment_file)); },
       "The update package signature did not verify: the trusted comment"},
      {"http package address",
       [&](UpdaterConfig&) {
         // Same host, port and file as the good address, with the scheme alone changed. The feed
         // itself still comes over HTTPS, so the refusal concerns the package's address.
         publish_good("http://127.0.0.1:" + std::to_string(server_->port()) + "/pkg/update.tar.gz");
       },
       "Updates are fetched only over HTTPS"},
      {"redirect to http",
       [&](UpdaterConfig&) { publish_good(server_->url("redirect-http/pkg/update.tar.gz")); },
       "to an address that is not HTTPS"},
      {"truncated download",
       [&](UpdaterConfig&) { publish_good(server_->url("truncate/pkg/update.tar.gz")); },
       "was cut short"},
      {"oversized package",
       [&](UpdaterConfig& c) {
         publish_good();
         // The smallest possible excess: a package of 5000 bytes would meet a limit of 4999.
         c.max_package_bytes = package_.size() - 1;
       },
       "is larger than the limit of"},
      {"address without a host",
       [&](UpdaterConfig&) { publish_good("https:///pkg/update.tar.gz"); },
       "Updates are fetched only over HTTPS; the address `https:///pkg/update.tar.gz`"},
      {"unknown platform",
       [&](UpdaterConfig&) { publish("1.2.0", sign(package_), "", "linux-riscv64"); },
       "no entry for platform `" + std::string(current_platform()) + "`"},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so a changed key or limit does not carry over into the next one.
    UpdaterConfig cfg = config();
    c.arrange(cfg);
    const std::string message = update(cfg);
    // A part of the text is compared, because the full message may hold addresses with the
    // server's changing port.
    EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
    EXPECT_EQ(installed_version(), "Quillbrook DRC 1.1.0\n") << c.name;
    EXPECT_TRUE(downloads_empty()) << c.name;
    // Exactly one entry in `lib` is the program's folder itself; a staging folder or a set-aside
    // copy left by a refused update would raise the count.
    EXPECT_EQ(std::distance(fs::directory_iterator(prefix() / "lib"), fs::directory_iterator()), 1)
        << c.name;
  }
}

// The release its signature names is what is installed: the version and platform the feed
// offers. The genuine 1.0.0 package with its own signature, announced as newer, is refused.
TEST_F(UpdaterOverHttps, TheSignedReleaseMustBeTheOfferedOne) {
  const std::string platform(current_platform());
  // Replaces the bytes that publish() serves. In the loop they are signed with the trusted key, so
  // verification passes and the outcome depends on what the signed comment says against the feed.
  package_ = test::tar_gz_bytes(test::program_package("1.0.0"));
  struct Case {
    std::string feed_version;
    std::string comment;
    std::string message;
  };
  // The comment must be exactly program, version and platform: two words, four words and
  // minisign's usual timestamp form all count as naming no release. A three-word comment is then
  // compared with the offer, first two rows by version, third by platform.
  const std::vector<Case> cases = {
      {"9.9.9", "quillbrook-drc 1.0.0 " + platform,
       "it is signed as version 1.0.0, but the update feed offers it as 9.9.9"},
      {"v1.1.1", "quillbrook-drc 1.0.0 " + platform, "it is signed as version 1.0.0"},
      {"1.2.0", "quillbrook-drc 1.2.0 linux-other", "it is signed for linux-other"},
      {"1.2.0", "timestamp:1765000000\tfile:update.tar.gz", "does not name a release"},
      {"1.2.0", "quillbrook-drc 1.2.0", "does not name a release"},
      {"1.2.0", "quillbrook-drc 1.2.0 " + platform + " extra", "does not name a release"},
  };
  for (const Case& c : cases) {
    publish(c.feed_version, key_.sign(package_, true, c.comment));
    const std::string message = update(config());
    // rfind from position 0 can match at the start alone, so this is a test for a prefix. The
    // prefix tells this refusal apart from a signature that did not verify.
    EXPECT_EQ(message.rfind("The update package is not acceptable: ", 0), 0u) << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << c.comment << ": " << message;
    EXPECT_EQ(installed_version(), "Quillbrook DRC 1.1.0\n") << c.comment;
    EXPECT_TRUE(downloads_empty()) << c.comment;
  }
  // Signed as what it is, it installs.
  package_ = test::tar_gz_bytes(test::program_package("1.2.0"));
  // Package, comment and feed now agree on 1.2.0, which shows that the refusals above were due to
  // the disagreement and not to the setup.
  publish("1.2.0", sign(package_));
  EXPECT_EQ(update(config()), "");
  EXPECT_EQ(installed_version(), "Quillbrook DRC 1.2.0\n");
}

// Everything the feed's signature tells is checked before the package is asked for: here its
// address never answers, so only a refusal made first ends at once.
TEST_F(UpdaterOverHttps, AForeignSignatureIsRefusedBeforeTheDownload) {
  publish_good(server_->url("hang"));
  UpdaterConfig c = config();
  c.pubkey = test::TestSigningKey().public_key_setting();
  // Room for the feed's own transfer on a busy machine; the package's would never end.
  c.transport.total_timeout = 60s;
  const std::string message = update(c);
  // Had the package been asked for first, the result would be a time-out text after the total
  // limit instead of this one about the key.
  EXPECT_NE(message.find("it was made with another key than the configured one"), std::string::npos)
      << message;
  EXPECT_TRUE(downloads_empty());
}

// A download killed half-way leaves its file where the next start's clean-up removes it, and
// nothing in the temporary folder.
TEST_F(UpdaterOverHttps, AKilledDownloadIsRemovedByTheNextStart) {
  publish_good(server_->url("paced/pkg/update.tar.gz"));
  // A folder of its own, so that files of other programs in the system's temporary folder cannot
  // disturb the check for emptiness.
  const fs::path tmp = dir_.path() / "tmp";
  fs::create_directories(tmp);
  UpdaterConfig c = config();
  c.download_folder.clear();  // the program's own choice
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("TMPDIR", tmp.c_str(), 1);
    // Runs in the child, with TMPDIR changed there alone. The child leaves through _exit, which
    // skips destructors and exit handlers; otherwise its copy of the fixture would clean up the
    // folders that the parent still uses.
    auto u = Updater::create(c);
    if (u) {
      auto offer = (*u)->check();
      if (offer && *offer) (void)(*u)->download(**offer, {});
    }
    ::_exit(0);
  }
  // Until some of the package has been written, wherever the download keeps it.
  auto partial_download = [&]() -> bool {
    // Both places are searched, so the test also notices a download kept in the temporary folder,
    // which the check after the clean-up would then report.
    for (const fs::path& where : {tmp, prefix() / "lib"}) {
      for (const auto& e : fs::recursive_directory_iterator(where)) {
        std::error_code ec;
        if (e.path().filename() == "update.tar.gz" && fs::file_size(e.path(), ec) > 0) {
          return true;
        }
      }
    }
    return false;
  };
  // The result is kept and asserted later, so the child is killed and reaped in either case.
  // SIGKILL cannot be caught: the child gets no chance to remove its file, which is the state the
  // clean-up must deal with.
  const bool seen = test::eventually(partial_download, std::chrono::minutes(2));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(seen) << "the download did not start";

  // The next start: its updater's clean-up.
  remove_previous_versions(c.install_folder);
  EXPECT_TRUE(fs::is_empty(tmp));
  std::vector<std::string> lib;
  for (const auto& e : fs::directory_iterator(prefix() / "lib")) {
    lib.push_back(e.path().filename().string());
  }
  // Comparing the whole list shows the names of leftovers when it fails, and also fails if the
  // clean-up took the installed folder away.
  EXPECT_EQ(lib, std::vector<std::string>{"quillbrook-drc"});
}

// A file that cannot be written (here a full device) names the cause.
TEST_F(UpdaterOverHttps, ADownloadThatCannotBeSavedNamesTheCause) {
  publish_good();
  // Opening this device succeeds and writes to it fail with ENOSPC, so the error arises while
  // saving and not in the network part.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  // Called directly, below the Updater, because the descriptor has to be the test's own; the test
  // also closes it.
  const Status status =
      download_to_fd(server_->url("pkg/update.tar.gz"), full, 1 << 20, config().transport, {});
  ::close(full);
  ASSERT_FALSE(status);
  EXPECT_EQ(app_error_message(status.error()),
            "The download of `" + server_->url("pkg/update.tar.gz") +
                "` could not be saved: " + std::strerror(ENOSPC));
}

TEST_F(UpdaterOverHttps, PlainHttpIsRefusedBeforeAnyConnection) {
  UpdaterConfig c = config();
  c.endpoint =
      "http://127.0.0.1:" + std::to_string(server_->port()) + "/quillbrook-drc/latest.json";
  auto made = Updater::create(c);
  ASSERT_FALSE(made);
  EXPECT_NE(app_error_message(made.error()).find("Updates are fetched only over HTTPS"),
            std::string::npos);
  // The transfer function refuses the scheme by itself, so a caller that does not go through
  // Updater::create meets the same rule.
  auto fetched = fetch_text(c.endpoint, 1000, c.transport);
  ASSERT_FALSE(fetched);
  EXPECT_NE(app_error_message(fetched.error()).find("only over HTTPS"), std::string::npos);
}

TEST_F(UpdaterOverHttps, TheServerCertificateIsAlwaysVerified) {
  publish_good();
  // The system's trust store does not know the test CA.
  UpdaterConfig system_store = config();
  // Without a CA file the system's store decides. Feed, package and signature are all good here,
  // so the certificate is the one reason to fail.
  system_store.transport.ca_file.clear();
  EXPECT_NE(update(system_store).find("certificate could not be verified"), std::string::npos);

  // A certificate of the test CA, but for another host name.
  test::LoopbackHttpsServer other_name(root(), kCertDir, "other");
  ASSERT_TRUE(other_name.running());
  UpdaterConfig c = config();
  c.endpoint = other_name.url("quillbrook-drc/latest.json");
  // The streamed update(c) is evaluated only when the expectation fails, so the update normally
  // runs once.
  EXPECT_NE(update(c).find("certificate could not be verified"), std::string::npos) << update(c);
  EXPECT_EQ(installed_version(), "Quillbrook DRC 1.1.0\n");
}

TEST_F(UpdaterOverHttps, ServerFailuresAreReported) {
  UpdaterConfig missing = config();
  missing.endpoint = server_->url("nowhere/quillbrook-drc/latest.json");
  EXPECT_NE(update(missing).find("with HTTP status 404"), std::string::npos);

  // A page that is delivered without an error but is no feed, as a site under maintenance might
  // answer; the failure has to come from parsing.
  test::write_file(root() / "quillbrook-drc-latest.html", "<html>maintenance</html>");
  UpdaterConfig html = config();
  html.endpoint = server_->url("quillbrook-drc-latest.html");
  EXPECT_NE(update(html).find("The update feed is invalid: it is not JSON"), std::string::npos);

  UpdaterConfig slow = config();
  slow.endpoint = server_->url("hang");
  // Shortens the wait for an address that does not answer; with the value from config() the test
  // would take 30 seconds.
  slow.transport.total_timeout = 2s;
  EXPECT_NE(update(slow).find("did not answer in time"), std::string::npos);
}

// The release script's package and feed, signed by the minisign tool, install as they are.
TEST_F(UpdaterOverHttps, TheReleaseScriptMakesAnInstallableRelease) {
  const fs::path keys = dir_.path() / "keys";
  fs::create_directories(keys);
  // -W makes a key without a password, so the release script can sign without a prompt.
  auto generated = test::run_command(
      {"minisign", "-G", "-W", "-p", (keys / "k.pub").string(), "-s", (keys / "k.key").string()});
  ASSERT_EQ(generated.exit_code, 0) << generated.err;
  const fs::path staging = dir_.path() / "staging";
  test::install_program(staging, "1.2.0");

  // The output folder is the served one and the base address points at it, so the feed written by
  // the script is found at the endpoint of config() and its package address works as written.
  auto release = test::run_command(
      {"bash", QDRC_MAKE_RELEASE_SCRIPT, "--version", "1.2.0", "--key", (keys / "k.key").string(),
       "--base-url", server_->url("quillbrook-drc"), "--notes", "Release notes", "--staging",
       staging.string(), "--skip-build", "--out", (root() / "quillbrook-drc").string()});
  ASSERT_EQ(release.exit_code, 0) << release.out << release.err;

  UpdaterConfig c = config();
  // The setting is the base64 form of the whole public key file, so the file's text is encoded as
  // it stands.
  c.pubkey = test::base64(test::read_file(root() / "quillbrook-drc/release.pub"));
  EXPECT_EQ(update(c), "");
  EXPECT_EQ(installed_version(), "Quillbrook DRC 1.2.0\n");

  // The same release checked against the tests' own key does not verify.
  test::install_program(dir_.path() / "prefix2", "1.1.0");
  UpdaterConfig wrong = config();
  // The first prefix holds 1.2.0 by now. A second one at 1.1.0 keeps the installed version from
  // being a reason to refuse, which leaves the key.
  wrong.install_folder = dir_.path() / "prefix2/lib/quillbrook-drc";
  EXPECT_NE(update(wrong).find("did not verify"), std::string::npos);
}

// The release script signs only the version the staged program is: a staged 1.2.0 announced
// as 1.3.0, or a program whose version cannot be read, is refused before anything is packed.
TEST_F(UpdaterOverHttps, TheReleaseScriptSignsOnlyTheStagedProgramsOwnVersion) {
  const fs::path keys = dir_.path() / "keys";
  fs::create_directories(keys);
  auto generated = test::run_command(
      {"minisign", "-G", "-W", "-p", (keys / "k.pub").string(), "-s", (keys / "k.key").string()});
  ASSERT_EQ(generated.exit_code, 0) << generated.err;
  const fs::path staging = dir_.path() / "staging";
  test::install_program(staging, "1.2.0");
  const fs::path unmarked = dir_.path() / "unmarked";
  test::install_program(unmarked, "1.2.0");
  // Still a program that runs and ends successfully, but its output names no version.
  test::write_file(unmarked / "lib/quillbrook-drc/quillbrook-drc", "#!/bin/sh\necho hello\n");

  struct Case {
    fs::path staging;
    const char* version;
    const char* why;
  };
  // The second row shows that a leading "v" is dropped before the comparison: "v1.1.0" is reported
  // as 1.1.0. The third gives the right version, so what stops it is that the staged one cannot be
  // read.
  const Case cases[] = {
      {staging, "1.3.0", "the staged program is version 1.2.0, not 1.3.0"},
      {staging, "v1.1.0", "the staged program is version 1.2.0, not 1.1.0"},
      {unmarked, "1.2.0", "the version of the staged program"},
  };
  for (const Case& c : cases) {
    const fs::path out = dir_.path() / "out";
    auto release =
        test::run_command({"bash", QDRC_MAKE_RELEASE_SCRIPT, "--version", c.version, "--key",
                           (keys / "k.key").string(), "--base-url", server_->url("quillbrook-drc"),
                           "--staging", c.staging.string(), "--skip-build", "--out", out.string()});
    EXPECT_NE(release.exit_code, 0) << c.version << ": " << release.out;
    EXPECT_NE(release.err.find(c.why), std::string::npos) << c.version << ": " << release.err;
    // A missing output folder and an empty one both count as nothing written. The folder is
    // removed afterwards, so the next case starts without it.
    EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out)) << c.version << ": something was written";
    fs::remove_all(out);
  }
}

}  // namespace
}  // namespace qdrc::updater
