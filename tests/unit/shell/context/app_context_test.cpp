// The compiled-in context: its values and the icon.
#include <gtest/gtest.h>

#include <sodium.h>

#include "fixture_assets.hpp"
#include "shell/context/app_context.hpp"

using namespace qdrc::shell;

namespace {

// Built on first use and then shared by the tests as a const reference, so no test can change what
// the next one sees.
const AppContext& context() {
  static const AppContext value = *build_app_context(embedded::fixture_assets());
  return value;
}

}  // namespace

TEST(AppContext, IdentityAndPackage) {
  const AppConfiguration& config = context().config;
  EXPECT_EQ(config.product_name, "Quillbrook DRC");
  EXPECT_EQ(config.version, "1.1.0");
  EXPECT_EQ(config.identifier, "com.brackenmoor.quillbrookdrc");
  const PackageDetails& package = context().package;
  EXPECT_EQ(package.name, "Quillbrook DRC");
  EXPECT_EQ(package.version, (qdrc::Version{1, 1, 0}));
  EXPECT_EQ(to_string(package.version), "1.1.0");
  EXPECT_EQ(package.authors, "Brackenmoor, LLC");
  EXPECT_EQ(package.description, "Quillbrook DRC - dynamic range compression for movies and TV");
  EXPECT_EQ(package.package_name, "quillbrook-drc");
  EXPECT_FALSE(context().app_icon.has_value());
  EXPECT_FALSE(config.tray_icon);
  EXPECT_FALSE(config.global_page_interface);
}

TEST(AppContext, TheMainWindow) {
  const AppConfiguration& config = context().config;
  ASSERT_EQ(config.windows.size(), 1u);
  const WindowSettings* main = config.window("main");
  // The checks below dereference this pointer, so a missing window has to end the test here. An
  // unknown label gives null, as the next line shows.
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(config.window("other"), nullptr);
  EXPECT_TRUE(main->create_at_startup);
  EXPECT_EQ(main->url, "index.html");
  EXPECT_EQ(main->title, "Quillbrook DRC");
  EXPECT_EQ(main->inner_size, (LogicalSize{1100, 780}));
  EXPECT_EQ(main->min_inner_size, (LogicalSize{900, 600}));
  EXPECT_FALSE(main->max_inner_size.has_value());
  EXPECT_FALSE(main->centered);
  for (bool on : {main->resizable, main->maximizable, main->minimizable, main->closable,
                  main->decorations, main->shadow, main->visible, main->focused, main->focusable,
                  main->drag_drop_enabled, main->javascript_enabled}) {
    EXPECT_TRUE(on);
  }
  for (bool off : {main->fullscreen, main->maximized, main->transparent, main->always_on_top,
                   main->always_on_bottom, main->skip_taskbar, main->content_protected,
                   main->zoom_hotkeys_enabled, main->browser_extensions_enabled, main->incognito}) {
    EXPECT_FALSE(off);
  }
  // An unset optional is a third state besides true and false, so this setting cannot join the two
  // lists above.
  EXPECT_FALSE(main->devtools.has_value());
}

TEST(AppContext, SecurityAndPackaging) {
  const AppConfiguration& config = context().config;
  // This is the policy before a page's script hashes are added. The macro is a string literal that
  // the compiler joins on, which puts its origin last in connect-src.
  EXPECT_EQ(config.security.csp,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' asset: asset://localhost data:; "
            "media-src 'self' asset: asset://localhost blob:; "
            "connect-src 'self' asset: asset://localhost " QDRC_MAKER_ORIGIN_FOR_TESTS);
  EXPECT_TRUE(config.security.asset_protocol_enabled);
  EXPECT_EQ(config.security.asset_scope, std::vector<std::string>{"$APPCACHE/previews/**"});
  EXPECT_EQ(config.bundle.external_bin,
            (std::vector<std::string>{"binaries/ffmpeg", "binaries/ffprobe"}));
  EXPECT_EQ(config.bundle.icons.size(), 5u);
  EXPECT_EQ(config.build.frontend_dist, "../dist");
}

TEST(AppContext, UpdaterSettings) {
  const AppConfiguration& config = context().config;
  ASSERT_EQ(config.updater.endpoints.size(), 1u);
  const std::string& endpoint = config.updater.endpoints[0];
  // Only the scheme and the end of the address are held fixed, so another host would not fail the
  // test.
  EXPECT_TRUE(endpoint.starts_with("https://"));
  EXPECT_TRUE(endpoint.ends_with("/quillbrook-drc/latest.json"));
  EXPECT_EQ(config.updater.windows_install_mode, "passive");
  // Key order as the plugin reads it: endpoints, pubkey, windows.
  EXPECT_EQ(config.plugins.dump(),
            nlohmann::ordered_json({{"updater", config.updater.to_json()}}).dump());
  // The keys are gathered in iteration order, so the comparison checks their order as well as
  // their names.
  std::vector<std::string> keys;
  for (const auto& item : config.plugins["updater"].items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey", "windows"}));
  EXPECT_EQ(config.plugins["updater"]["windows"]["installMode"], "passive");

  // The key is the base64 form of a minisign public-key file: a comment line, then the key line
  // (base64 of "Ed", an 8-byte key id and a 32-byte Ed25519 public key).
  const std::string& pubkey = config.updater.pubkey;
  ASSERT_EQ(pubkey.size(), 152u);
  // Base64 turns four characters into at most three bytes, so 152 characters give at most 114 and
  // a buffer as long as the text is large enough. The real length arrives in `file_size`.
  std::string file(pubkey.size(), '\0');
  std::size_t file_size = 0;
  // With no characters to ignore and no end pointer, libsodium reports success only when the whole
  // text is valid base64, so a stray line break in the setting fails here.
  ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(),
                              pubkey.data(), pubkey.size(), nullptr, &file_size, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  // Cuts off the zero bytes that the decoder did not fill; they would otherwise end up in the key
  // line and spoil its decoding.
  file.resize(file_size);
  EXPECT_TRUE(file.starts_with("untrusted comment: ")) << file;
  const std::size_t newline = file.find('\n');
  ASSERT_NE(newline, std::string::npos);
  std::string key_line = file.substr(newline + 1);
  // The file may or may not end with a line break, and the strict decoding below would fail on
  // one.
  if (key_line.ends_with('\n')) key_line.pop_back();
  // The expected size is 2 + 8 + 32 = 42 bytes. The spare room lets a slightly longer key decode,
  // so that it fails on its size instead.
  unsigned char key[64];
  std::size_t key_size = 0;
  ASSERT_EQ(sodium_base642bin(key, sizeof key, key_line.data(), key_line.size(), nullptr, &key_size,
                              nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  EXPECT_EQ(key_size, 42u);
  EXPECT_EQ(key[0], 'E');
  EXPECT_EQ(key[1], 'd');
}

TEST(AppContext, PermissionsAndAssetsAreCarried) {
  ASSERT_NE(context().permissions, nullptr);
  // An exact count: allowing one more command, or one fewer, means changing this number too.
  EXPECT_EQ(context().permissions->table.allowed_commands.size(), 105u);
  ASSERT_NE(context().assets, nullptr);
  EXPECT_TRUE(context().assets->get("/index.html").has_value());
}

TEST(DefaultWindowIcon, TheMarkAt32Pixels) {
  const RgbaImage icon = default_window_icon();
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  // 32 * 32 pixels of 4 bytes each. The last pixel read below ends at (31 * 32 + 31) * 4 + 4 =
  // 4096, so the size must be right before any lookup.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  EXPECT_EQ(icon.rgba.data(), default_window_icon().rgba.data());  // constant pixels, not copies
  // Pixels lie row by row, each as red, green, blue and alpha: pixel(16, 3) starts at byte (3 * 32
  // + 16) * 4 = 448.
  const auto pixel = [&](int x, int y) { return icon.rgba.subspan((y * 32 + x) * 4, 4); };
  // Rounded corners are transparent, the inside is the opaque dark surface.
  EXPECT_EQ(pixel(0, 0)[3], 0);
  EXPECT_EQ(pixel(31, 31)[3], 0);
  EXPECT_EQ(pixel(16, 3)[3], 255);
  EXPECT_EQ(pixel(16, 3)[0], 0x14);
  EXPECT_EQ(pixel(16, 3)[1], 0x1b);
  EXPECT_EQ(pixel(16, 3)[2], 0x24);
  // Somewhere on the zig-zag the pixel is teal; somewhere on the arc it leans amber.
  bool teal = false;
  bool amber = false;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const auto p = pixel(x, y);
      // Teal has to match exactly and at full opacity, so a blended edge pixel does not count.
      teal = teal || (p[0] == 0x2d && p[1] == 0xd4 && p[2] == 0xbf && p[3] == 255);
      // Amber is judged loosely, by red above 0x60 and more than 40 above blue, in rows 23 to 31.
      // The dark surface and the plain teal both have less red than blue, so neither can pass for
      // it.
      amber = amber || (y > 22 && p[0] > p[2] + 40 && p[0] > 0x60);
    }
  }
  EXPECT_TRUE(teal);
  EXPECT_TRUE(amber);
}
