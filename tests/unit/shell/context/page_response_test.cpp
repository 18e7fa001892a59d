// The policy of served pages and the answers of the page's origin: the policy on HTML only.
#include <gtest/gtest.h>

#include "fixture_assets.hpp"
#include "shell/context/page_response.hpp"

using namespace qdrc::shell;

namespace {

// One context serves the tests here. A test that needs other contents changes a copy, as the one
// without assets does.
const AppContext& context() {
  static const AppContext value = *build_app_context(embedded::fixture_assets());
  return value;
}

// Each value is the base64 SHA-256 of a script's exact text, so changing a single byte of a
// fixture script, white space included, calls for a new one.
const std::string kAppJs = "'sha256-XY9l0ndOIGvJ96ekrTnKLcVjtcMeRqtX70h0lhI3zik='";
const std::string kDemoJs = "'sha256-swSAvzu4ApykRYAPz0X9YNFInf9FCMkiT7sYIkBZIiQ='";
const std::string kInline1 = "'sha256-8rs5+OC6hkqjGoFGpLXZTrVxMzBrQcCd14GHFVLvinM='";
const std::string kInline2 = "'sha256-fxKEErbTxJv2ecOxDJLoMSTcqpu8jDHo6IRZSdwNkVo='";
const std::string kRest =
    "img-src 'self' asset: asset://localhost data:; "
    "media-src 'self' asset: asset://localhost blob:; "
    "connect-src 'self' asset: asset://localhost " QDRC_MAKER_ORIGIN_FOR_TESTS;

}  // namespace

TEST(PageCsp, AddsTheScriptHashesOfThePage) {
  // Both pages carry the hashes `kAppJs` and `kDemoJs`, in that order; `/index.html` adds two
  // more. The other directives must come through unchanged.
  EXPECT_EQ(page_csp(context(), "/index.html"),
            "default-src 'self'; script-src 'self' " + kAppJs + " " + kDemoJs + " " + kInline1 +
                " " + kInline2 + "; style-src 'self' 'unsafe-inline'; " + kRest);
  EXPECT_EQ(page_csp(context(), "/docs.html"), "default-src 'self'; script-src 'self' " + kAppJs +
                                                   " " + kDemoJs +
                                                   "; style-src 'self' 'unsafe-inline'; " + kRest);
}

// Browsers ignore 'unsafe-inline' in a style-src that also holds a nonce or a hash. A style nonce
// is therefore dropped here, or the page's inline styles would stop working.
TEST(PageCsp, ScriptNoncesComeFirstAndStyleNoncesNeverSwitchOffInlineStyles) {
  const std::vector<std::string> scripts{"abc"};
  const std::vector<std::string> styles{"def"};
  const std::string policy = page_csp(context(), "/docs.html", {scripts, styles});
  EXPECT_NE(policy.find("script-src 'self' 'nonce-abc' " + kAppJs), std::string::npos) << policy;
  EXPECT_NE(policy.find("style-src 'self' 'unsafe-inline';"), std::string::npos) << policy;
  EXPECT_EQ(policy.find("nonce-def"), std::string::npos) << policy;
}

// The key can differ from the path: an unknown page falls back to `/index.html`, a folder gives
// its own index.html, and `/docs` finds `/docs.html`. The policy follows the key that was found,
// so `/no-such-page` gets the script hashes of `/index.html`.
TEST(PageResponse, ThePolicyGoesWithHtmlAnswersOnly) {
  const struct {
    const char* path;
    const char* key;
    const char* media_type;
    bool csp;
  } cases[] = {
      {"/", "/index.html", "text/html", true},
      {"/no-such-page", "/index.html", "text/html", true},
      {"/queue/", "/queue/index.html", "text/html", true},
      {"/docs", "/docs.html", "text/html", true},
      {"/assets/app.js", "/assets/app.js", "text/javascript", false},
      {"/assets/style.css", "/assets/style.css", "text/css", false},
      {"/legal/privacy.txt", "/legal/privacy.txt", "text/plain", false},
      {"/mark.svg", "/mark.svg", "image/svg+xml", false},
  };
  for (const auto& c : cases) {
    auto response = answer_page_request(context(), c.path);
    ASSERT_TRUE(response.ok()) << c.path;
    EXPECT_EQ(response->asset.key, c.key);
    EXPECT_EQ(response->media_type, c.media_type);
    EXPECT_TRUE(response->text);
    EXPECT_EQ(response->csp.has_value(), c.csp) << c.path;
    if (c.csp) {
      EXPECT_EQ(*response->csp, page_csp(context(), c.key));
    }
  }
}

TEST(PageResponse, WithoutAssetsNothingIsFound) {
  // Replacing the pointer in this copy leaves the shared context as it was.
  AppContext empty = context();
  empty.assets = std::make_shared<const EmbeddedAssetSet>();
  auto response = answer_page_request(empty, "/legal/x");
  ASSERT_FALSE(response.ok());
  // With an empty set even the fallback page is missing, so the request fails. The message gives
  // the path without its leading slash.
  EXPECT_EQ(qdrc::app_error_message(response.error()), "asset not found: legal/x");
}
