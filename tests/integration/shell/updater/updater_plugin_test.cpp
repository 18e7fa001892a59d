// The updater plugin as the page drives it: calls with JSON arguments, answers through the
// Responder, progress through a channel.
#include "shell/plugins/updater_plugin.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>

#include "base/text/text.hpp"
#include "loopback_server.hpp"
#include "support.hpp"
#include "updater_test_support.hpp"

namespace qdrc::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Exercises the updater plugin through its command interface. begin() builds a call whose
// responder fulfils a promise and whose channel appends to messages_; call() waits for that
// promise. A check answers with a resource id, `rid`, and the download and install commands name
// the update by it, so a check comes first. Progress may arrive on another thread, which is why
// messages_ is guarded by mutex_. The tests compare answers, progress messages and the version the
// installed program prints.
const fs::path kCertDir = QDRC_UPDATER_TEST_CA_DIR;

// A rejected command has ok false and usually a text as its value. A successful one carries an
// object, or null where there is nothing to tell.
struct Answer {
  bool ok = false;
  nlohmann::json value;
};

class UpdaterPluginFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "root/pkg");
    fs::create_directories(dir_ / "root/quillbrook-drc");
    fs::create_directories(dir_ / "downloads");
    test::install_program(dir_ / "prefix", "1.1.0");
    server_ = std::make_unique<test::LoopbackHttpsServer>(dir_.path() / "root", kCertDir);
    ASSERT_TRUE(server_->running());
    package_ = test::tar_gz_bytes(test::program_package("1.2.0"));
    // Written once here; publish() in this fixture writes the feed alone. A test that changes
    // package_ has to write the file again itself.
    test::write_file(dir_ / "root/pkg/update.tar.gz", package_);
  }

  // `path` is relative to the served root, and its first part can select a special way of sending
  // the same file, such as "chunked/" or "stall/". The default version has a "v" while sign()
  // names 1.2.0 without it; the two count as the same release.
  void publish(const std::string& signature, const std::string& path = "pkg/update.tar.gz",
               const std::string& version = "v1.2.0") {
    nlohmann::json feed = {{"version", version},
                           {"notes", "Notes"},
                           {"pub_date", "2026-12-10T09:30:00Z"},
                           {"platforms",
                            {{std::string(updater::current_platform()),
                              {{"url", server_->url(path)}, {"signature", signature}}}}}};
    test::write_file(dir_ / "root/quillbrook-drc/latest.json", feed.dump());
  }

  // A signature as the release script makes it: its trusted comment names the release.
  std::string sign(const std::string& content, const std::string& version = "1.2.0") const {
    return key_.sign(content, true,
                     "quillbrook-drc " + version + " " + std::string(updater::current_platform()));
  }

  Plugin plugin(std::chrono::seconds stall_timeout = 60s) {
    return make_updater_plugin(config(stall_timeout));
  }

  updater::UpdaterConfig config(std::chrono::seconds stall_timeout = 60s) {
    updater::UpdaterConfig c = updater::build_updater_config("1.1.0");
    // Open to the caller because the test of a stalled transfer has to wait for this limit to
    // pass; the others keep a generous minute.
    c.transport.stall_timeout = stall_timeout;
    c.endpoint = server_->url("quillbrook-drc/latest.json");
    c.pubkey = key_.public_key_setting();
    c.max_package_bytes = 1 << 20;
    c.install_folder = dir_.path() / "prefix/lib/quillbrook-drc";
    c.download_folder = dir_.path() / "downloads";
    return c;
  }

  // Calls one command and waits for its answer (at most 30 s).
  Answer call(Plugin& p, const std::string& command, nlohmann::json args) {
    auto future = begin(p, command, std::move(args));
    // A missing answer becomes a failed Answer instead of blocking the test run. Limits under
    // test, such as a lock wait, have to stay well below these 30 seconds.
    if (future.wait_for(30s) != std::future_status::ready) return {false, "no answer"};
    return future.get();
  }

  // Calls one command; its answer comes through the future.
  std::future<Answer> begin(Plugin& p, const std::string& command, nlohmann::json args) {
    // Shared, because the responder may be called after this function has returned and must still
    // find the promise. A promise takes one value, so a command is expected to answer once.
    auto promise = std::make_shared<std::promise<Answer>>();
    PluginCall c;
    c.command = command;
    c.args = std::move(args);
    c.channel_from = [this](const nlohmann::json& value) -> std::optional<Channel> {
      // One channel text is known here. Anything else gives no channel, which is how a test
      // provokes the "expected a channel" refusal.
      if (value != "__CHANNEL__:7") return std::nullopt;
      return Channel([this](nlohmann::json message) {
        std::lock_guard lock(mutex_);
        messages_.push_back(std::move(message));
      });
    };
    c.responder = Responder([promise](bool ok, nlohmann::json value) {
      promise->set_value({ok, std::move(value)});
    });
    auto future = promise->get_future();
    // True means that the command belongs to this plugin. It says nothing about success, which
    // comes through the future.
    EXPECT_TRUE(p.handle(c));
    c = PluginCall{};  // the plugin holds its own copies
    return future;
  }

  std::string installed_version() {
    return test::run_command({(dir_ / "prefix/bin/quillbrook-drc").string()}).out;
  }

  test::TempDir dir_;
  test::TestSigningKey key_;
  std::unique_ptr<test::LoopbackHttpsServer> server_;
  std::string package_;
  std::mutex mutex_;
  // The channels write here through a captured `this`. The plugins are local to the test bodies
  // and so end before the fixture's members do.
  std::vector<nlohmann::json> messages_;
};

TEST_F(UpdaterPluginFlow, AFeedsLongVersionAndDateReachThePageCut) {
  // Both valid, and each 400 kB (the feed stays within its limit): a pre-release part and a
  // fraction of a second of any length.
  const std::string version = "v1.2.0-" + std::string(400000, 'a');
  const std::string date = "2026-12-10T09:30:00." + std::string(400000, '1') + "Z";
  // The signature "s" is not a real one. The check still succeeds, so the signature plays no part
  // until a download is asked for.
  nlohmann::json feed = {{"version", version},
                         {"notes", "Notes"},
                         {"pub_date", date},
                         {"platforms",
                          {{std::string(updater::current_platform()),
                            {{"url", server_->url("pkg/update.tar.gz")}, {"signature", "s"}}}}}};
  test::write_file(dir_ / "root/quillbrook-drc/latest.json", feed.dump());
  Plugin p = plugin();
  const Answer checked = call(p, "check", nlohmann::json::object());
  ASSERT_TRUE(checked.ok) << checked.value.dump().substr(0, 300);
  // About 800 kB of version and date come in, and the whole answer, raw feed included, has to stay
  // below 1000 bytes.
  EXPECT_LT(checked.value.dump().size(), 1000u);
  const std::string shown_version = checked.value.at("version");
  const std::string shown_date = checked.value.at("date");
  // The shown version has lost its "v", and the ellipsis marks the cut. As a pre-release it ranks
  // below 1.2.0 but above the running 1.1.0, so it is still offered.
  EXPECT_TRUE(shown_version.starts_with("1.2.0-aaaa") && shown_version.ends_with("…"));
  EXPECT_TRUE(shown_date.starts_with("2026-12-10T09:30:00.111") && shown_date.ends_with("…"));
  // The raw feed keeps the "v" but is cut as well; otherwise the long text would reach the page by
  // this way.
  EXPECT_EQ(checked.value.at("rawJson").at("version"), quoted_excerpt(version));
  EXPECT_EQ(checked.value.at("rawJson").at("pub_date"), shown_date);
}

TEST_F(UpdaterPluginFlow, CheckThenDownloadAndInstall) {
  publish(sign(package_));
  Plugin p = plugin();
  EXPECT_EQ(p.name, "updater");
  const Answer checked = call(p, "check", nlohmann::json::object());
  ASSERT_TRUE(checked.ok) << checked.value;
  EXPECT_EQ(checked.value.at("currentVersion"), "1.1.0");
  EXPECT_EQ(checked.value.at("version"), "1.2.0");
  EXPECT_EQ(checked.value.at("date"), "2026-12-10T09:30:00Z");
  EXPECT_EQ(checked.value.at("body"), "Notes");
  // The answer's own `version` is the cleaned form, while the raw feed keeps the spelling it was
  // published with.
  EXPECT_EQ(checked.value.at("rawJson").at("version"), "v1.2.0");
  ASSERT_TRUE(checked.value.at("rid").is_number_unsigned());

  const Answer installed = call(p, "download_and_install",
                                {{"onEvent", "__CHANNEL__:7"}, {"rid", checked.value["rid"]}});
  ASSERT_TRUE(installed.ok) << installed.value;
  // Success has nothing to return; the page learns of the progress through the channel.
  EXPECT_EQ(installed.value, nullptr);
  EXPECT_EQ(installed_version(), "Quillbrook DRC 1.2.0\n");

  std::lock_guard lock(mutex_);
  // The fewest possible messages are Started, one Progress and Finished.
  ASSERT_GE(messages_.size(), 3u);
  EXPECT_EQ(messages_.front(),
            (nlohmann::json{{"event", "Started"}, {"data", {{"contentLength", package_.size()}}}}));
  EXPECT_EQ(messages_.back(), (nlohmann::json{{"event", "Finished"}}));
  std::uint64_t sum = 0;
  // Skips the first and the last message: with five messages it visits 1, 2 and 3. Writing `i + 1
  // < size` avoids subtracting from an unsigned size.
  for (std::size_t i = 1; i + 1 < messages_.size(); ++i) {
    EXPECT_EQ(messages_[i].at("event"), "Progress");
    sum += messages_[i].at("data").at("chunkLength").get<std::uint64_t>();
  }
  EXPECT_EQ(sum, package_.size());
  p.on_exit();
}

TEST_F(UpdaterPluginFlow, WithoutAnnouncedSizeStartedCarriesNoLength) {
  // A package large enough to arrive in several pieces.
  std::vector<test::TarEntry> entries = test::program_package("1.2.0");
  std::string noise(300000, '\0');
  // Computed rather than random, so the content is the same in every run. The cast keeps the low
  // byte: for i = 1, 7919 >> 3 is 989, which leaves 221.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919) >> 3);
  entries.emplace_back("./share/noise.bin", test::EntryType::File, noise);
  package_ = test::tar_gz_bytes(entries);
  // Replaces the file from SetUp. The signature below is made over the new bytes, so file,
  // package_ and signature must change together.
  test::write_file(dir_ / "root/pkg/update.tar.gz", package_);
  publish(sign(package_), "chunked/pkg/update.tar.gz");
  Plugin p = plugin();
  const Answer checked = call(p, "check", nlohmann::json::object());
  ASSERT_TRUE(checked.ok) << checked.value;
  const Answer installed = call(p, "download_and_install",
                                {{"onEvent", "__CHANNEL__:7"}, {"rid", checked.value["rid"]}});
  ASSERT_TRUE(installed.ok) << installed.value;
  std::lock_guard lock(mutex_);
  ASSERT_GE(messages_.size(), 3u);
  // An unknown length is left out, giving an empty object; it is not sent as zero or null, which
  // the page could take for a size.
  EXPECT_EQ(messages_.front(),
            (nlohmann::json{{"event", "Started"}, {"data", nlohmann::json::object()}}));
  std::uint64_t sum = 0;
  for (std::size_t i = 1; i + 1 < messages_.size(); ++i) {
    sum += messages_[i].at("data").at("chunkLength").get<std::uint64_t>();
  }
  EXPECT_EQ(sum, package_.size());
  EXPECT_EQ(messages_.back(), (nlohmann::json{{"event", "Finished"}}));
  EXPECT_EQ(installed_version(), "Quillbrook DRC 1.2.0\n");
  p.on_exit();
}

// A transfer that stalls half-way shows the half that arrived, not nothing, while it waits for
// the stall limit.
TEST_F(UpdaterPluginFlow, AStalledDownloadReportsWhatArrived) {
  publish(sign(package_), "stall/pkg/update.tar.gz");
  // Three seconds without data end the transfer, well within the 30 that call() waits.
  Plugin p = plugin(3s);
  const Answer checked = call(p, "check", nlohmann::json::object());
  ASSERT_TRUE(checked.ok) << checked.value;
  const Answer failed = call(p, "download_and_install",
                             {{"onEvent", "__CHANNEL__:7"}, {"rid", checked.value["rid"]}});
  EXPECT_FALSE(failed.ok);
  EXPECT_NE(failed.value.get<std::string>().find("did not answer in time"), std::string::npos)
      << failed.value;
  std::lock_guard lock(mutex_);
  ASSERT_FALSE(messages_.empty());
  EXPECT_EQ(messages_.front().at("event"), "Started");
  std::uint64_t sum = 0;
  // Runs to the last message, unlike the loops of the successful downloads, because a failed
  // transfer sends no Finished that would have to be left out.
  for (std::size_t i = 1; i < messages_.size(); ++i) {
    EXPECT_EQ(messages_[i].at("event"), "Progress");
    sum += messages_[i].at("data").at("chunkLength").get<std::uint64_t>();
  }
  // The server sends half of the file, rounded down: 500 of 1001 bytes. The sum must match
  // exactly, so bytes received shortly before the stall have to be reported too.
  EXPECT_EQ(sum, package_.size() / 2);
  EXPECT_EQ(installed_version(), "Quillbrook DRC 1.1.0\n");
  p.on_exit();
}

// The form start-up uses: settings, version and the executable's path; its folder is where the
// update goes.
TEST_F(UpdaterPluginFlow, TheInstallFolderIsThatOfTheRecordedExecutable) {
  publish(sign(package_));
  // The folder of the given executable is the same `prefix/lib/quillbrook-drc` that config() sets
  // directly, so the update must land where the fixture's program is.
  Plugin p =
      make_updater_plugin({server_->url("quillbrook-drc/latest.json")}, key_.public_key_setting(),
                          "1.1.0", dir_.path() / "prefix/lib/quillbrook-drc/quillbrook-drc");
  const Answer checked = call(p, "check", nlohmann::json::object());
  ASSERT_TRUE(checked.ok) << checked.value;
  const Answer installed = call(p, "download_and_install",
                                {{"onEvent", "__CHANNEL__:7"}, {"rid", checked.value["rid"]}});
  ASSERT_TRUE(installed.ok) << installed.value;
  EXPECT_EQ(installed_version(), "Quillbrook DRC 1.2.0\n");
  p.on_exit();

  // A program run from a build folder checks, but does not install over itself.
  test::write_file(dir_ / "build/bin/quillbrook-drc", "");
  Plugin from_build =
      make_updater_plugin({server_->url("quillbrook-drc/latest.json")}, key_.public_key_setting(),
                          "1.1.0", dir_.path() / "build/bin/quillbrook-drc");
  const Answer again = call(from_build, "check", nlohmann::json::object());
  // The check does not depend on where the program lies; the refusal comes when the download and
  // install are asked for.
  ASSERT_TRUE(again.ok) << again.value;
  const Answer refused = call(from_build, "download_and_install",
                              {{"onEvent", "__CHANNEL__:7"}, {"rid", again.value["rid"]}});
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.value.get<std::string>().find("cannot update itself"), std::string::npos)
      << refused.value;
  from_build.on_exit();
}

TEST_F(UpdaterPluginFlow, DownloadThenInstallAsTwoCalls) {
  publish(sign(package_));
  Plugin p = plugin();
  const Answer checked = call(p, "check", nlohmann::json::object());
  ASSERT_TRUE(checked.ok);
  const nlohmann::json rid = checked.value["rid"];
  // Asking too early is refused without using up the update: the same rid serves for the download
  // and the install that follow.
  const Answer early = call(p, "install", {{"rid", rid}});
  EXPECT_FALSE(early.ok);
  EXPECT_EQ(early.value, "The update has not been downloaded; download it first");
  ASSERT_TRUE(call(p, "download", {{"onEvent", "__CHANNEL__:7"}, {"rid", rid}}).ok);
  // The download alone must leave the installed program as it is; the change belongs to the
  // install command.
  EXPECT_EQ(installed_version(), "Quillbrook DRC 1.1.0\n");
  const Answer installed = call(p, "install", {{"rid", rid}});
  ASSERT_TRUE(installed.ok) << installed.value;
  EXPECT_EQ(installed_version(), "Quillbrook DRC 1.2.0\n");
  p.on_exit();
}

TEST_F(UpdaterPluginFlow, RefusalsAreTexts) {
  publish(test::TestSigningKey().sign(package_));  // signed by a key the build does not trust
  Plugin p = plugin();
  PluginCall other;
  other.command = "restart";
  // A command that is not the plugin's own is declined by the return value, so no responder is
  // needed here.
  EXPECT_FALSE(p.handle(other));

  const Answer checked = call(p, "check", nlohmann::json::object());
  // The check offers the update in spite of the foreign signature; the refusal belongs to the
  // download step.
  ASSERT_TRUE(checked.ok);
  const Answer bad = call(p, "download_and_install",
                          {{"onEvent", "__CHANNEL__:7"}, {"rid", checked.value["rid"]}});
  EXPECT_FALSE(bad.ok);
  ASSERT_TRUE(bad.value.is_string());
  EXPECT_EQ(bad.value.get<std::string>().rfind("The update package signature did not verify", 0),
            0u);
  EXPECT_EQ(installed_version(), "Quillbrook DRC 1.1.0\n");
  EXPECT_TRUE(fs::is_empty(dir_ / "downloads"));

  // A well-formed id that no check has handed out, in contrast to the next call, where the id has
  // the wrong type.
  EXPECT_EQ(call(p, "install", {{"rid", 999}}).value,
            "The update resource 999 is unknown; check for updates again");
  EXPECT_EQ(call(p, "download_and_install", {{"rid", "one"}, {"onEvent", "__CHANNEL__:7"}}).value,
            "invalid args `rid` for command `download_and_install`: expected the resource id of "
            "an update");
  // The id is the one from the check above, so the channel is the argument at fault. The message
  // names both the argument and the command.
  EXPECT_EQ(call(p, "download", {{"rid", checked.value["rid"]}, {"onEvent", "nope"}}).value,
            "invalid args `onEvent` for command `download`: expected a channel");
  EXPECT_EQ(call(p, "check", nlohmann::json::array()).value,
            "invalid args `args` for command `check`: expected an object");
  p.on_exit();
}

// A trusted comment of 100 kB, validly signed, reaches the page as a refusal of readable size.
TEST_F(UpdaterPluginFlow, ALongTrustedCommentIsQuotedCut) {
  // The third word of the comment is read as the platform. The signature is made with the trusted
  // key, so the text gets past verification and into the message about the platform.
  publish(key_.sign(package_, true, "quillbrook-drc 1.2.0 " + std::string(100000, 'x')));
  Plugin p = plugin();
  const Answer checked = call(p, "check", nlohmann::json::object());
  ASSERT_TRUE(checked.ok) << checked.value;
  const Answer refused = call(p, "download_and_install",
                              {{"onEvent", "__CHANNEL__:7"}, {"rid", checked.value["rid"]}});
  ASSERT_FALSE(refused.ok);
  const std::string text = refused.value.get<std::string>();
  // The limit leaves room for the sentence and a short excerpt; quoting the word in full would
  // take over 100000 characters.
  EXPECT_LT(text.size(), 400u) << text.size() << " characters: " << text.substr(0, 300);
  EXPECT_EQ(text.rfind("The update package is not acceptable: it is signed for xxx", 0), 0u)
      << text.substr(0, 300);
  EXPECT_EQ(installed_version(), "Quillbrook DRC 1.1.0\n");
  p.on_exit();
}

// Another program (or another user who can read the prefix's lib folder) holds its lock: the
// download and the install wait a bounded time and are refused with the text that says so;
// nothing is installed and nothing is left behind.
TEST_F(UpdaterPluginFlow, ALockHeldElsewhereIsWaitedForABoundedTime) {
  publish(sign(package_));
  const fs::path lib = dir_.path() / "prefix/lib";
  struct Case {
    const char* name;
    bool download_first;  // the lock is taken between "download" and "install"
  };
  // The first round meets the lock with nothing downloaded yet. In the second the package is there
  // already, and the install has to ask for the lock by itself.
  for (const Case& c : {Case{"download_and_install", false}, Case{"install", true}}) {
    updater::UpdaterConfig settings = config();
    settings.download_folder.clear();  // beside the install folder, under the prefix's lock
    // Short enough for the refusal to arrive within the 30 seconds of call(); a longer wait would
    // show up as "no answer".
    settings.lock_wait = 2s;
    Plugin p = make_updater_plugin(std::move(settings));
    const Answer checked = call(p, "check", nlohmann::json::object());
    ASSERT_TRUE(checked.ok) << checked.value;
    const nlohmann::json rid = checked.value["rid"];
    if (c.download_first) {
      const Answer downloaded = call(p, "download", {{"onEvent", "__CHANNEL__:7"}, {"rid", rid}});
      ASSERT_TRUE(downloaded.ok) << downloaded.value;
    }
    // The lock is on the `lib` folder itself, and a read-only descriptor is enough to take it.
    const int held = ::open(lib.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // A flock belongs to the open file description, so this one also conflicts with a descriptor
    // that the plugin opens in the same process. LOCK_NB makes the test fail at once, instead of
    // hanging, if the folder is still locked.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const Answer refused = call(p, c.name, {{"onEvent", "__CHANNEL__:7"}, {"rid", rid}});
    ::close(held);
    EXPECT_FALSE(refused.ok) << c.name;
    EXPECT_EQ(refused.value, "Another copy of Quillbrook DRC is updating `" + lib.string() +
                                 "`; try again once it has finished")
        << c.name;
    EXPECT_EQ(installed_version(), "Quillbrook DRC 1.1.0\n") << c.name;
    // The exit comes before the listing, so the listing also covers the package that the second
    // round had downloaded but could not install.
    p.on_exit();
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(lib)) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"quillbrook-drc"}) << c.name;
  }
}

// The program ends while its update waits for a lock held elsewhere: the wait ends with the
// program's exit instead of holding it.
TEST_F(UpdaterPluginFlow, TheExitEndsAWaitForTheLock) {
  publish(sign(package_));
  const fs::path lib = dir_.path() / "prefix/lib";
  updater::UpdaterConfig settings = config();
  settings.download_folder.clear();
  // Far beyond the 60 seconds waited below, so an answer in that time cannot come from the lock
  // wait running out.
  settings.lock_wait = std::chrono::hours(1);
  Plugin p = make_updater_plugin(std::move(settings));
  const Answer checked = call(p, "check", nlohmann::json::object());
  ASSERT_TRUE(checked.ok) << checked.value;
  const int held = ::open(lib.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  // Started with begin(), since the answer is expected only after on_exit(), and call() would
  // block before that line is reached.
  auto answer = begin(p, "download_and_install",
                      {{"onEvent", "__CHANNEL__:7"}, {"rid", checked.value["rid"]}});
  // The update may or may not have reached the lock by now; the answer has to be the cancellation
  // in both cases.
  p.on_exit();
  // Recorded before the lock is released, so an update that went on merely because the lock became
  // free does not count as answered.
  const bool answered = answer.wait_for(60s) == std::future_status::ready;
  ::close(held);  // lets a wait that did not end go on, so that the test can end
  ASSERT_TRUE(answered) << "the update still waits for the lock after the exit";
  const Answer ended = answer.get();
  EXPECT_FALSE(ended.ok);
  EXPECT_EQ(ended.value, "The update was cancelled");
  EXPECT_EQ(installed_version(), "Quillbrook DRC 1.1.0\n");
}

// Two programs on one prefix press "Update now" at once: one installs, the other is refused
// (the folder already holds that version), and a later install of an older version than the
// folder's is refused too, though it is newer than the running program.
TEST_F(UpdaterPluginFlow, TwoProgramsOnOnePrefixNeverTakeTheFolderBack) {
  const std::string newest = test::tar_gz_bytes(test::program_package("1.3.0"));
  test::write_file(dir_ / "root/pkg/newest.tar.gz", newest);
  publish(sign(newest, "1.3.0"), "pkg/newest.tar.gz", "1.3.0");
  Plugin first = plugin();
  Plugin second = plugin();
  const Answer offer_first = call(first, "check", nlohmann::json::object());
  // Both checks finish before either install begins, so both programs hold a valid offer of 1.3.0
  // and the decision falls at the folder.
  const Answer offer_second = call(second, "check", nlohmann::json::object());
  ASSERT_TRUE(offer_first.ok && offer_second.ok) << offer_first.value << offer_second.value;
  auto a = begin(first, "download_and_install",
                 {{"onEvent", "__CHANNEL__:7"}, {"rid", offer_first.value["rid"]}});
  // Started without waiting for the first, so that the two updates can overlap; which one wins is
  // left open.
  auto b = begin(second, "download_and_install",
                 {{"onEvent", "__CHANNEL__:7"}, {"rid", offer_second.value["rid"]}});
  ASSERT_EQ(a.wait_for(60s), std::future_status::ready);
  ASSERT_EQ(b.wait_for(60s), std::future_status::ready);
  const Answer answers[] = {a.get(), b.get()};
  // Exactly one success is required: two would mean that the folder was replaced twice, none that
  // the programs blocked each other.
  const int installed = int(answers[0].ok) + int(answers[1].ok);
  EXPECT_EQ(installed, 1) << answers[0].value << " / " << answers[1].value;
  for (const Answer& answer : answers) {
    if (answer.ok) continue;
    EXPECT_EQ(answer.value,
              "Quillbrook DRC 1.3.0 is installed already, by another copy of Quillbrook DRC; "
              "close Quillbrook DRC and start it again to use it");
  }
  EXPECT_EQ(installed_version(), "Quillbrook DRC 1.3.0\n");
  // The installed version is recorded inside the program's folder, so it can be read whichever
  // program did the install.
  EXPECT_EQ(test::read_file(dir_ / "prefix/lib/quillbrook-drc/.installed-version"), "1.3.0\n");

  // A third program, still 1.1.0, is offered 1.2.0: newer than itself, older than the folder.
  publish(sign(package_, "1.2.0"));
  // Built with version 1.1.0 like the others, whatever the folder holds, so its check still finds
  // 1.2.0 newer.
  Plugin third = plugin();
  const Answer offer_third = call(third, "check", nlohmann::json::object());
  ASSERT_TRUE(offer_third.ok) << offer_third.value;
  const Answer older = call(third, "download_and_install",
                            {{"onEvent", "__CHANNEL__:7"}, {"rid", offer_third.value["rid"]}});
  EXPECT_FALSE(older.ok);
  // The version is measured against the folder's 1.3.0 and not against the running 1.1.0, which
  // would have let the package through.
  EXPECT_EQ(older.value,
            "The update package is not acceptable: it is signed as version 1.2.0, which is not "
            "newer than the installed 1.3.0");
  EXPECT_EQ(installed_version(), "Quillbrook DRC 1.3.0\n");
  first.on_exit();
  second.on_exit();
  third.on_exit();
}

// While a job is being worked on, an install is refused when it is asked for (nothing is
// fetched) and again right before the package would be installed (a job started during the
// download): the restart after an install would end the job.
TEST_F(UpdaterPluginFlow, NoInstallWhileAJobIsWorkedOn) {
  publish(sign(package_));
  // How many times the plugin may ask before a job is being worked on.
  auto idle_answers = std::make_shared<std::atomic<int>>(0);
  // fetch_sub returns the value before the subtraction, so a stored n gives n idle answers and
  // then busy ones. With 0 the first question is already answered busy; with 1 the first is idle
  // and the second busy.
  Plugin p =
      make_updater_plugin(config(), [idle_answers] { return idle_answers->fetch_sub(1) <= 0; });
  const Answer checked = call(p, "check", nlohmann::json::object());
  ASSERT_TRUE(checked.ok) << checked.value;
  const nlohmann::json args = {{"onEvent", "__CHANNEL__:7"}, {"rid", checked.value["rid"]}};
  const std::string refusal = "Finish or cancel active jobs before updating.";

  EXPECT_EQ(call(p, "download_and_install", args).value, refusal);
  {
    // The block releases the mutex before the next command, whose progress messages need it;
    // holding it on would block the channel.
    std::lock_guard lock(mutex_);
    EXPECT_TRUE(messages_.empty()) << "something was fetched";
  }

  // Set anew, because the questions asked so far have taken the counter below zero. The one idle
  // answer lets the request begin, and the next question finds a job.
  idle_answers->store(1);  // a job starts while the package downloads
  EXPECT_EQ(call(p, "download_and_install", args).value, refusal);
  {
    std::lock_guard lock(mutex_);
    ASSERT_FALSE(messages_.empty());
    // Finished as the last message shows that the whole package had arrived, so the refusal came
    // between the download and the install.
    EXPECT_EQ(messages_.back(), (nlohmann::json{{"event", "Finished"}}));
  }
  EXPECT_EQ(installed_version(), "Quillbrook DRC 1.1.0\n");
  EXPECT_TRUE(fs::is_empty(dir_ / "downloads"));

  // More idle answers than the command will use up. The same rid still works after two refusals,
  // so the page need not check again.
  idle_answers->store(1000);
  const Answer installed = call(p, "download_and_install", args);
  ASSERT_TRUE(installed.ok) << installed.value;
  EXPECT_EQ(installed_version(), "Quillbrook DRC 1.2.0\n");
  p.on_exit();
}

TEST_F(UpdaterPluginFlow, NoUpdateAnswersNullAndABrokenConfigurationRejects) {
  // The platform table is empty, yet the check does not complain: a version that is not newer ends
  // the matter before a package is looked for.
  nlohmann::json feed = {{"version", "1.1.0"}, {"platforms", nlohmann::json::object()}};
  test::write_file(dir_ / "root/quillbrook-drc/latest.json", feed.dump());
  Plugin p = plugin();
  const Answer none = call(p, "check", nlohmann::json::object());
  ASSERT_TRUE(none.ok) << none.value;
  // Null means that there is no update, which the page can tell from a rejection because the
  // command itself succeeds.
  EXPECT_EQ(none.value, nullptr);
  p.on_exit();

  // This form takes the settings as a JSON object. Making the plugin succeeds even though the
  // address is not acceptable; the reason is given to the page when it asks for a check.
  Plugin broken = make_updater_plugin(
      nlohmann::json{{"endpoints", {"http://updates.example/quillbrook-drc/latest.json"}},
                     {"pubkey", key_.public_key_setting()}},
      "1.1.0");
  const Answer refused = call(broken, "check", nlohmann::json::object());
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.value.get<std::string>().find("only over HTTPS"), std::string::npos);

  Plugin two = make_updater_plugin({"https://a.example/quillbrook-drc/latest.json",
                                    "https://b.example/quillbrook-drc/latest.json"},
                                   key_.public_key_setting(), "1.1.0");
  // The count is checked before any address is used, so these example hosts are not contacted.
  EXPECT_EQ(call(two, "check", nlohmann::json::object()).value,
            "The updater needs exactly one update endpoint; 2 are configured");
}

}  // namespace
}  // namespace qdrc::shell
