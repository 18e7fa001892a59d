// The compiled-in application context: everything the native side knows about itself.
//
// build_app_context() assembles it once, from constants, on the start-up thread; afterwards it
// is read-only and shared by the shell's threads without locking. Nothing of it is read from a
// file, the environment or the command line.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/errors/error.hpp"
#include "base/program/version.hpp"
#include "shell/acl/permissions.hpp"
#include "shell/assets/embedded_assets.hpp"

namespace qdrc::shell {

struct LogicalSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

struct WindowSettings {
  std::string label;  // "main"
  bool create_at_startup = true;
  std::string url;  // the page, relative to the page's own origin: "index.html"
  std::string title;
  LogicalSize inner_size;
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalSize> max_inner_size;
  bool centered = false;  // no position: the window manager places the window
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool shadow = true;
  bool visible = true;
  bool focused = true;
  bool focusable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool drag_drop_enabled = true;  // dropped files reach the page as events, never navigated to
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool incognito = false;
  bool javascript_enabled = true;
  bool link_previews_enabled = true;
  bool autofill_enabled = true;
  // Developer tools: not set, so the shell's default for the kind of build (debug builds only).
  std::optional<bool> devtools;
};

struct SecuritySettings {
  // The policy text before the shell's additions (see context/page_response.hpp).
  std::string csp;
  bool asset_protocol_enabled = true;
  // Patterns of the asset protocol's scope; "$APPCACHE" stands for the local data folder.
  std::vector<std::string> asset_scope;
  bool isolation_pattern = false;                         // the page calls the shell directly
  bool dangerous_disable_asset_csp_modification = false;  // the shell may add hashes and nonces
};

struct BuildSettings {
  std::string frontend_dist;  // where the page's build output lies, relative to the project
  std::string dev_url;        // development builds only; parsed as a URL by the builder
};

struct BundleSettings {
  std::vector<std::string> external_bin;  // "binaries/ffmpeg", "binaries/ffprobe"
  std::vector<std::string> icons;
  std::string license_file;
  std::string webview_install_mode;  // meaningful for the Windows installer only
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;      // one HTTPS URL ending "/quillbrook-drc/latest.json"
  std::string pubkey;                      // base64 of a minisign public-key file, 152 characters
  std::string windows_install_mode;        // "passive"
  nlohmann::ordered_json to_json() const;  // {"endpoints", "pubkey", "windows": {"installMode"}}
};

struct AppConfiguration {
  std::string product_name;  // "Quillbrook DRC"
  std::string version;       // "1.1.0"
  std::string identifier;    // "com.brackenmoor.quillbrookdrc"
  std::vector<WindowSettings> windows;
  SecuritySettings security;
  BuildSettings build;
  BundleSettings bundle;
  // Keyed by plugin name; one key, "updater".
  nlohmann::ordered_json plugins;
  UpdaterSettings updater;  // the same values as plugins["updater"], typed
  bool tray_icon = false;
  bool global_page_interface = false;  // the page imports its own bridge module

  const WindowSettings* window(std::string_view label) const;
};

struct PackageDetails {
  std::string name;  // "Quillbrook DRC"
  Version version;   // 1.1.0
  std::string authors;
  std::string description;
  std::string package_name;  // "quillbrook-drc"
};

// 8-bit RGBA pixels, rows from the top, pointing into the program image (not owned).
struct RgbaImage {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The product mark at 32 x 32: 4,096 bytes of constant pixels.
RgbaImage default_window_icon();

struct AppContext {
  AppConfiguration config;
  PackageDetails package;
  std::optional<RgbaImage> app_icon;  // absent
  RgbaImage default_window_icon;
  std::shared_ptr<const acl::PermissionAuthority> permissions;
  std::shared_ptr<const EmbeddedAssetSet> assets;
  // Global page scripts: none (the shell injects no interface object of its own).
};

// Assembles the context once. Fails only when a constant does not parse (the version, the
// development address, a permission pattern) or memory is exhausted.
Result<AppContext> build_app_context(const EmbeddedAssetSet& assets);

}  // namespace qdrc::shell
