// The fallback order of a request for a path of the page's origin, over the generated fixture
// table and over hand-made tables.
#include <gtest/gtest.h>

#include "fixture_assets.hpp"
#include "owned_asset_set.hpp"
#include "shell/assets/asset_request.hpp"

using qdrc::shell::AssetKind;
using qdrc::shell::resolve_asset_request;

namespace {

// Turns the bytes into a string, so that a failed comparison prints readable text.
std::string text_of(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

}  // namespace

TEST(AssetRequest, MethodsOfBothSchemes) {
  using qdrc::shell::answer_for_method;
  using qdrc::shell::MethodAnswer;
  // Method names are matched exactly, including case, so "get" and "GET " are refused along with
  // the methods that are not supported.
  EXPECT_EQ(answer_for_method("GET"), MethodAnswer::Full);
  EXPECT_EQ(answer_for_method("HEAD"), MethodAnswer::HeadersOnly);
  for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS", "TRACE", "CONNECT", "get",
                             "Head", "", "GET "}) {
    EXPECT_EQ(answer_for_method(method), MethodAnswer::NotAllowed) << method;
  }
  EXPECT_STREQ(qdrc::shell::kAllowedMethods, "GET, HEAD");
}

TEST(AssetRequest, FallbackOrder) {
  const auto set = qdrc::shell::embedded::fixture_assets();
  struct Case {
    std::string request;
    std::string key;
  };
  // After decoding and removing one trailing slash, the candidates are the key itself, the key
  // with ".html", the key with "/index.html", and last the start page. "/queue" misses as "/queue"
  // and "/queue.html" and is found as "/queue/index.html". Unknown paths thus succeed with the
  // start page, so a wrong key shows up here as "/index.html" rather than as a failure.
  const std::vector<Case> cases{
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"index.html", "/index.html"},
      {"/Index.html", "/index.html"},  // case-sensitive: only the last fallback answers
      {"/no-such-page", "/index.html"},
      {"/legal/privacy", "/index.html"},  // no key, no ".html", no "/index.html" form
      {"/legal/privacy.txt", "/legal/privacy.txt"},
      {"/legal/privacy.txt/", "/legal/privacy.txt"},  // one trailing "/" removed
      {"/legal/privacy.txt//", "/index.html"},        // only one
      {"/docs", "/docs.html"},
      {"/docs/", "/docs.html"},
      {"/queue", "/queue/index.html"},
      {"/queue/", "/queue/index.html"},
      {"/assets/app.js", "/assets/app.js"},
      {"/assets/app.js?x=1", "/index.html"},  // the caller passes the path only
      // Percent-decoding, with U+FFFD for what is not UTF-8.
      {"/caf%C3%A9.txt", "/caf\xC3\xA9.txt"},
      {"/caf%c3%a9.txt", "/caf\xC3\xA9.txt"},
      {"/caf\xC3\xA9.txt", "/caf\xC3\xA9.txt"},
      {"/bad-%FF.txt", "/bad-\xEF\xBF\xBD.txt"},
      {"/bad-%C3.txt", "/bad-\xEF\xBF\xBD.txt"},   // a lead byte without its continuation
      {"/bad-\xFE.txt", "/bad-\xEF\xBF\xBD.txt"},  // raw bytes are checked the same way
      {"/bad-%EF%BF%BD.txt", "/bad-\xEF\xBF\xBD.txt"},
      {"/legal%2Fprivacy.txt", "/legal/privacy.txt"},  // a closed set of keys: no folder to escape
      // Paths that look like traversal name no key and fall back to the start page.
      {"/../index.html", "/index.html"},
      {"/../legal/privacy.txt", "/index.html"},
      {"/%2e%2e/legal/privacy.txt", "/index.html"},
      {"/assets/../legal/privacy.txt", "/index.html"},
      {"/./legal/privacy.txt", "/index.html"},
      {"//legal/privacy.txt", "/index.html"},
      {"/%00", "/index.html"},
      {"/%", "/index.html"},
      {"/%zz", "/index.html"},
      {"/%4", "/index.html"},
  };
  for (const Case& c : cases) {
    auto found = resolve_asset_request(set, c.request);
    ASSERT_TRUE(found.ok()) << c.request;
    EXPECT_EQ(found->key, c.key) << c.request;
    // Compares with a direct read of the expected key, so a right key with another file's bytes
    // would fail.
    EXPECT_EQ(found->bytes, *set.get(c.key)) << c.request;
  }
}

TEST(AssetRequest, KindsAndMediaTypes) {
  const auto set = qdrc::shell::embedded::fixture_assets();
  struct Case {
    std::string request;
    AssetKind kind;
    std::string media_type;
    bool text;
  };
  // The kind follows from the key that was found, not from the request: "/" has no extension and
  // still gives HTML, because it resolves to "/index.html".
  const std::vector<Case> cases{
      {"/", AssetKind::Html, "text/html", true},
      {"/assets/app.js", AssetKind::Script, "text/javascript", true},
      {"/assets/style.css", AssetKind::StyleSheet, "text/css", true},
      {"/mark.svg", AssetKind::Svg, "image/svg+xml", true},
      {"/legal/privacy.txt", AssetKind::PlainText, "text/plain", true},
  };
  for (const Case& c : cases) {
    auto found = resolve_asset_request(set, c.request);
    ASSERT_TRUE(found.ok()) << c.request;
    EXPECT_EQ(found->kind, c.kind) << c.request;
    EXPECT_EQ(qdrc::shell::media_type_of(found->kind), c.media_type) << c.request;
    EXPECT_EQ(qdrc::shell::is_text_kind(found->kind), c.text) << c.request;
  }
  EXPECT_EQ(qdrc::shell::media_type_of(qdrc::shell::asset_kind_of("/a/b.wav")), "audio/wav");
  // The dot belongs to the folder, so the last segment has no extension and the generic type
  // applies.
  EXPECT_EQ(qdrc::shell::media_type_of(qdrc::shell::asset_kind_of("/a.b/c")),
            "application/octet-stream");
  EXPECT_EQ(qdrc::shell::media_type_of(qdrc::shell::asset_kind_of("/noext")),
            "application/octet-stream");
}

TEST(AssetRequest, ADamagedStreamFallsThroughToTheNextCandidate) {
  // The second argument lists the keys whose stored streams are damaged. "/page" is therefore in
  // the table but cannot be read, and the lookup moves on to "/page.html" instead of failing.
  const qdrc::test::OwnedAssetSet owned(
      {{"/index.html", "start"}, {"/page", "broken"}, {"/page.html", "page"}}, {"/page"});
  auto found = resolve_asset_request(owned.set(), "/page");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->key, "/page.html");
  EXPECT_EQ(text_of(found->bytes), "page");
}

TEST(AssetRequest, WithoutAStartPageTheRequestFailsWithThePath) {
  const qdrc::test::OwnedAssetSet owned(
      std::map<std::string, std::string>{{"/legal/privacy.txt", "p"}});
  // The message shows the path after decoding, without its leading slash and one trailing slash.
  // An empty path is reported as "index.html", and bytes that are not UTF-8 appear as U+FFFD, so
  // the text is always valid UTF-8.
  const struct {
    const char* request;
    const char* message;
  } cases[] = {
      {"/legal/none", "asset not found: legal/none"},
      {"/legal/none/", "asset not found: legal/none"},
      {"/", "asset not found: index.html"},
      {"", "asset not found: index.html"},
      {"/caf%C3%A9", "asset not found: caf\xC3\xA9"},
      {"/x%FF", "asset not found: x\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    auto found = resolve_asset_request(owned.set(), c.request);
    ASSERT_FALSE(found.ok()) << c.request;
    EXPECT_EQ(qdrc::app_error_message(found.error()), c.message);
  }
  // A damaged start page is absent too.
  const qdrc::test::OwnedAssetSet damaged(std::map<std::string, std::string>{{"/index.html", "x"}},
                                          {"/index.html"});
  // The start page is the last candidate, so when it cannot be read nothing is left to fall back
  // to and the request fails.
  EXPECT_FALSE(resolve_asset_request(damaged.set(), "/").ok());
}

TEST(PercentDecode, IllFormedUtf8IsReplacedPerMaximalSubpart) {
  // One U+FFFD stands for the longest run that could still have begun a valid character. E2 82 is
  // such a run and gives one. After ED the byte A0 is not permitted, so ED, A0 and 80 are replaced
  // singly, giving three. C0 can never start a character, so C0 AF gives two.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"a%20b", "a b"},
      {"%41%4a%4A", "AJJ"},
      {"100%", "100%"},
      {"%g0%0g", "%g0%0g"},
      {"%E2%82%AC", "\xE2\x82\xAC"},                                         // euro sign
      {"%F0%9F%8E%AC", "\xF0\x9F\x8E\xAC"},                                  // four bytes
      {"%E2%82", "\xEF\xBF\xBD"},                                            // truncated: one
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                 // surrogate: three
      {"%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                // overlong: two
      {"%F4%90%80%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"%80x", "\xEF\xBF\xBDx"},
      {"%E2%82x", "\xEF\xBF\xBDx"},
  };
  // Escapes that are incomplete or not hexadecimal are kept as text, so "%g0%0g" comes back
  // unchanged and decoding has no failure result.
  for (const auto& c : cases) EXPECT_EQ(qdrc::shell::percent_decode_lossy(c.in), c.out) << c.in;
}

// The strict form refuses what the lenient one keeps as it is.
TEST(PercentDecode, StrictRefusesIncompleteEscapes) {
  using qdrc::shell::percent_decode_strict;
  // No value means refusal, which is distinct from the empty string that empty input gives. In
  // "a%%41" the first percent sign is followed by "%4", which is not a pair of hex digits, so the
  // whole input is refused. The NUL is built by count because a plain literal would end before it.
  const struct {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"", ""},
      {"a%20b", "a b"},
      {"%41%4a%4A", "AJJ"},
      {"%2F..%2f", "/../"},
      {"%00", std::string(1, '\0')},
      {"100%", std::nullopt},
      {"%4", std::nullopt},
      {"%g0", std::nullopt},
      {"%0g", std::nullopt},
      {"a%%41", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode_strict(c.in), c.out) << c.in;
}
