/*
 * Assembles the application's configuration, package details, permissions and asset set into one
 * context. build_app_context() fills a local configuration step by step and checks the development
 * address and the updater settings on the way; the first failure returns its error, so a caller
 * never gets a half-filled context. Only after the last step that can report an error are the
 * parts moved into the result. The version and the updater values come from deployment(), the rest
 * mostly from constants here.
 */
#include "shell/context/app_context.hpp"

#include <algorithm>

#include "shell/context/deployment.hpp"

namespace qdrc::shell {
namespace {

constexpr std::string_view kProductName = "Quillbrook DRC";
constexpr std::string_view kIdentifier = "com.brackenmoor.quillbrookdrc";
constexpr std::string_view kFeedPath = "/quillbrook-drc/latest.json";

// The page's policy. Its sources, on this platform: 'self' is the page's own origin
// app://localhost; "asset:" is the asset protocol's scheme; the asset protocol's second form
// (the address under which another platform's web view reaches it) is here the same scheme
// with its host, asset://localhost. The maker's origin is a build setting.
std::string content_security_policy() {
  // The pieces are adjacent string literals that join without a separator, so each must carry its
  // own trailing space. QDRC_MAKER_ORIGIN must itself be a string literal for the last one to
  // join.
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
         "img-src 'self' asset: asset://localhost data:; "
         "media-src 'self' asset: asset://localhost blob:; "
         "connect-src 'self' asset: asset://localhost " QDRC_MAKER_ORIGIN;
}

WindowSettings main_window() {
  WindowSettings window;
  window.label = "main";
  window.create_at_startup = true;
  window.url = "index.html";
  window.title = std::string(kProductName);
  window.inner_size = {1100, 780};
  window.min_inner_size = LogicalSize{900, 600};
  window.max_inner_size = std::nullopt;
  return window;  // every other setting as the type's defaults state it
}

// Only "scheme://host[:port][/...]" with a scheme of letters is accepted here: the address is
// a constant and this only guards a mistaken build setting.
Status check_url(std::string_view url, std::string_view what) {
  const std::size_t sep = url.find("://");
  const bool scheme_ok =
      sep != std::string_view::npos && sep > 0 &&
      std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(sep),
                  [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
  if (!scheme_ok || sep + 3 >= url.size() || url[sep + 3] == '/') {
    return AppError::other(std::string(what) + " is not a URL: " + std::string(url));
  }
  // Refuses spaces, control characters and everything outside ASCII; an international host name
  // would have to be written in its ASCII form.
  for (unsigned char c : url) {
    if (c <= 0x20 || c >= 0x7f) {
      return AppError::other(std::string(what) + " is not a URL: " + std::string(url));
    }
  }
  return {};
}

Status check_updater(const UpdaterSettings& updater) {
  for (const std::string& endpoint : updater.endpoints) {
    if (Status status = check_url(endpoint, "the update endpoint"); !status) return status;
    // check_url() accepts any scheme made of letters, so https and the feed's path are required
    // separately here.
    if (!endpoint.starts_with("https://") || !endpoint.ends_with(kFeedPath)) {
      return AppError::other("the update endpoint must be an https address ending " +
                             std::string(kFeedPath) + ": " + endpoint);
    }
  }
  // Base64 carries 3 bytes in 4 characters, so 152 characters hold at most 114 bytes. The length
  // is the only property of the key tested at this point.
  if (updater.pubkey.size() != 152) {
    return AppError::other("the updater's public key must be 152 base64 characters");
  }
  return {};
}

}  // namespace

nlohmann::ordered_json UpdaterSettings::to_json() const {
  // ordered_json keeps the keys in the order they are inserted, so the order of these assignments
  // is the order in the output.
  nlohmann::ordered_json out;
  out["endpoints"] = endpoints;
  out["pubkey"] = pubkey;
  out["windows"] = nlohmann::ordered_json{{"installMode", windows_install_mode}};
  return out;
}

const WindowSettings* AppConfiguration::window(std::string_view label) const {
  for (const WindowSettings& w : windows) {
    // The pointer refers to an element of the windows vector, so it is valid only until that
    // vector changes or is destroyed. With equal labels the first window wins.
    if (w.label == label) return &w;
  }
  return nullptr;
}

Result<AppContext> build_app_context(const EmbeddedAssetSet& assets) {
  AppConfiguration config;
  config.product_name = std::string(kProductName);
  const Deployment& release = deployment();
  config.version = std::string(release.version);
  config.identifier = std::string(kIdentifier);

  config.windows.push_back(main_window());

  config.security.csp = content_security_policy();
  config.security.asset_protocol_enabled = true;
  config.security.asset_scope = {"$APPCACHE/previews/**"};

  config.build.frontend_dist = "../dist";
  config.build.dev_url = QDRC_DEV_URL;
  if (Status status = check_url(config.build.dev_url, "the development address"); !status) {
    // The status is not used again, so its error is moved out and becomes the failed Result.
    return std::move(status).error();
  }

  config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.icns", "icons/icon.ico"};
  config.bundle.license_file = "../EULA.md";
  config.bundle.external_bin = {"binaries/ffmpeg", "binaries/ffprobe"};
  config.bundle.webview_install_mode = "downloadBootstrapper";

  config.updater.endpoints = {std::string(release.updater_endpoint)};
  config.updater.pubkey = std::string(release.updater_pubkey);
  config.updater.windows_install_mode = "passive";
  // Checked before the settings are turned into JSON, so plugins["updater"] and the typed copy
  // hold the same accepted values. A later change to one must be made to the other.
  if (Status status = check_updater(config.updater); !status) return std::move(status).error();
  config.plugins = nlohmann::ordered_json::object();
  config.plugins["updater"] = config.updater.to_json();

  config.tray_icon = false;
  config.global_page_interface = false;

  PackageDetails package;
  package.name = std::string(kProductName);
  // Parsed from the same text that config.version holds, so the typed version and the text cannot
  // differ.
  auto version = parse_release_version(release.version);
  if (!version) return std::move(version).error();
  package.version = *version;
  package.authors = "Brackenmoor, LLC";
  package.description = "Quillbrook DRC - dynamic range compression for movies and TV";
  package.package_name = "quillbrook-drc";

  auto permissions = acl::build_permission_authority();
  if (!permissions) return std::move(permissions).error();

  AppContext context;
  // config and package are empty shells after these moves; anything that reads them has to come
  // earlier.
  context.config = std::move(config);
  context.package = std::move(package);
  context.app_icon = std::nullopt;
  context.default_window_icon = default_window_icon();
  // Held through a pointer to const, so copies of the context share one authority and cannot
  // change it through that pointer.
  context.permissions = std::make_shared<const acl::PermissionAuthority>(std::move(*permissions));
  // Copies only the set's views. The tables they point into are not copied and must outlive the
  // context.
  context.assets = std::make_shared<const EmbeddedAssetSet>(assets);
  return context;
}

}  // namespace qdrc::shell
