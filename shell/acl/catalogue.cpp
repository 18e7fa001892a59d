/*
 * Builds the catalogue of permissions that capabilities may name, and looks identifiers up in it.
 * Most manifests are generated from a plain list of commands, as an allow and a deny permission
 * for each plus a "default" set; the dialog, opener and shell manifests then add entries of their
 * own, and "core" is a set of other manifests' sets. Sets refer to their members by name, so a
 * misspelt member shows up as an unknown permission when the set is expanded, not when the
 * catalogue is built. Lookups split an identifier at its last colon and return pointers into the
 * catalogue.
 */
#include <algorithm>

#include "shell/acl/permissions.hpp"

namespace qdrc::shell::acl {
namespace {

// Commands are spelt with underscores and permissions with hyphens: "open_url" becomes "open-url",
// and so "allow-open-url". Both the permissions and the members of the default set go through
// here, which keeps the two spellings equal.
std::string permission_suffix(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// Input for command_manifest. The views must outlive the shape; the tables here fill them from
// string literals.
struct ManifestShape {
  std::string_view name;
  std::vector<std::string_view> commands;          // every command of the module, default first
  // Each must also stand in `commands`, or the default set would name an "allow-" permission that
  // does not exist.
  std::vector<std::string_view> default_commands;  // those its "default" set allows
};

// One "allow-" and one "deny-" permission per command and the "default" set.
Manifest command_manifest(const ManifestShape& shape) {
  // Yields two permissions per command and one set: the two commands of "process" give five
  // permissions.
  Manifest manifest{std::string(shape.name), {}};
  for (std::string_view command : shape.commands) {
    const std::string suffix = permission_suffix(command);
    manifest.permissions.push_back(
        Permission{"allow-" + suffix, {std::string(command)}, {}, {}, {}});
    manifest.permissions.push_back(
        Permission{"deny-" + suffix, {}, {std::string(command)}, {}, {}});
  }
  // The set holds no commands itself, it names the "allow-" permissions without a manifest prefix,
  // and the expansion adds that of the manifest the set belongs to.
  Permission defaults{"default", {}, {}, {}, {}};
  for (std::string_view command : shape.default_commands) {
    defaults.members.push_back("allow-" + permission_suffix(command));
  }
  // "default" goes in last. The dialog, opener and shell manifests rely on this when they insert
  // before the last element or extend it through back().
  manifest.permissions.push_back(std::move(defaults));
  return manifest;
}

ScopeRecord url_scope(std::initializer_list<const char*> patterns) {
  ScopeRecord scope;
  // The doubled braces make a JSON object, as the library reads a list of string and value pairs
  // as one: "tel:*" becomes {"url": "tel:*"}.
  for (const char* pattern : patterns) scope.allow.push_back(nlohmann::json{{"url", pattern}});
  return scope;
}

// Holds the same entries as the scope main_capability puts on "shell:allow-execute", so a sidecar
// added or renamed here has to be changed there too. The use differs: that one is stored under a
// scope id for the command, this one would become the shell plugin's global scope.
ScopeRecord sidecar_scope() {
  ScopeRecord scope;
  for (const char* name : {"binaries/ffmpeg", "binaries/ffprobe"}) {
    scope.allow.push_back(nlohmann::json{{"name", name}, {"sidecar", true}, {"args", true}});
  }
  return scope;
}

// The core modules. Each default set allows the read-only queries and the calls the page's
// script library needs; the setters and actions stay outside them.
// long: a table, the command names of every module, one per line where the lists are long.
std::vector<ManifestShape> core_modules() {
  const std::vector<std::string_view> app_defaults{
      "bundle_type",       "identifier",      "name",
      "register_listener", "remove_listener", "supports_multiple_windows",
      "version",           "shell_version"};
  const std::vector<std::string_view> event_defaults{"emit", "emit_to", "listen", "unlisten"};
  const std::vector<std::string_view> image_defaults{"from_bytes", "from_path", "new", "rgba",
                                                     "size"};
  // Used below both as the full command list and as the default set, so setters such as set_icon
  // are allowed by default here. The tray list is used the same way. Both have a set_icon, kept
  // apart by the manifest: "plugin:menu|set_icon" and "plugin:tray|set_icon".
  const std::vector<std::string_view> menu_defaults{"append",
                                                    "create_default",
                                                    "get",
                                                    "insert",
                                                    "is_checked",
                                                    "is_enabled",
                                                    "items",
                                                    "new",
                                                    "popup",
                                                    "prepend",
                                                    "remove",
                                                    "remove_at",
                                                    "set_accelerator",
                                                    "set_as_app_menu",
                                                    "set_as_help_menu_for_nsapp",
                                                    "set_as_window_menu",
                                                    "set_as_windows_menu_for_nsapp",
                                                    "set_checked",
                                                    "set_enabled",
                                                    "set_icon",
                                                    "set_text",
                                                    "text"};
  const std::vector<std::string_view> path_defaults{
      "basename", "dirname",   "extname", "is_absolute",
      "join",     "normalize", "resolve", "resolve_directory"};
  const std::vector<std::string_view> resources_defaults{"close"};
  const std::vector<std::string_view> tray_defaults{"get_by_id",
                                                    "new",
                                                    "remove_by_id",
                                                    "set_icon",
                                                    "set_icon_as_template",
                                                    "set_icon_with_as_template",
                                                    "set_menu",
                                                    "set_show_menu_on_left_click",
                                                    "set_temp_dir_path",
                                                    "set_title",
                                                    "set_tooltip",
                                                    "set_visible"};
  const std::vector<std::string_view> webview_defaults{
      "get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"};
  // Beyond these, a window command needs a permission of its own in the capability. The main
  // capability names none, so for example "plugin:window|close" gets no grant, although
  // "core:window:allow-close" exists.
  const std::vector<std::string_view> window_defaults{
      "activity_name",      "available_monitors", "current_monitor", "cursor_position",
      "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
      "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
      "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
      "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
      "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
      "scale_factor",       "scene_identifier",   "theme",           "title"};

  // Joins the default commands and the remaining ones into the full list, so a default command is
  // written once and cannot be absent from it. For "core:app" 8 defaults and 4 others make 12
  // commands, thus 25 permissions. A command must not stand in both lists, or its permissions
  // would be generated twice.
  const auto with = [](std::vector<std::string_view> defaults,
                       std::vector<std::string_view> others) {
    std::vector<std::string_view> all = defaults;
    all.insert(all.end(), others.begin(), others.end());
    return all;
  };
  return {
      {"core:app",
       with(app_defaults, {"app_hide", "app_show", "default_window_icon", "set_app_theme"}),
       app_defaults},
      {"core:event", event_defaults, event_defaults},
      {"core:image", image_defaults, image_defaults},
      {"core:menu", menu_defaults, menu_defaults},
      {"core:path", path_defaults, path_defaults},
      {"core:resources", resources_defaults, resources_defaults},
      {"core:tray", tray_defaults, tray_defaults},
      {"core:webview",
       with(webview_defaults,
            {"clear_all_browsing_data", "create_webview", "create_webview_window", "print",
             "reparent", "set_webview_background_color", "set_webview_focus",
             "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
             "webview_hide", "webview_show"}),
       webview_defaults},
      {"core:window",
       with(window_defaults, {"center",
                              "close",
                              "create",
                              "destroy",
                              "hide",
                              "maximize",
                              "minimize",
                              "request_user_attention",
                              "set_always_on_bottom",
                              "set_always_on_top",
                              "set_background_color",
                              "set_badge_count",
                              "set_closable",
                              "set_content_protected",
                              "set_cursor_grab",
                              "set_cursor_icon",
                              "set_cursor_position",
                              "set_cursor_visible",
                              "set_decorations",
                              "set_effects",
                              "set_enabled",
                              "set_focus",
                              "set_fullscreen",
                              "set_icon",
                              "set_ignore_cursor_events",
                              "set_max_size",
                              "set_maximizable",
                              "set_min_size",
                              "set_minimizable",
                              "set_position",
                              "set_progress_bar",
                              "set_resizable",
                              "set_shadow",
                              "set_size",
                              "set_size_constraints",
                              "set_skip_taskbar",
                              "set_theme",
                              "set_title",
                              "set_title_bar_style",
                              "set_visible_on_all_workspaces",
                              "show",
                              "start_dragging",
                              "start_resize_dragging",
                              "toggle_maximize",
                              "unmaximize",
                              "unminimize"}),
       window_defaults},
  };
}

// The manifest behind "core:default", which has no commands of its own. Expanding it goes through
// each module's default set down to single commands.
Manifest core_manifest() {
  Permission defaults{"default", {}, {}, {}, {}};
  // The order in which the core's default set lists its modules.
  for (std::string_view module :
       {"path", "event", "window", "webview", "app", "image", "resources", "menu", "tray"}) {
    // Members in other manifests need the full identifier. Each name here must match a "core:"
    // entry of core_modules, or expanding "core:default" fails as a whole and with it the main
    // capability.
    defaults.members.push_back("core:" + std::string(module) + ":default");
  }
  return Manifest{"core", {std::move(defaults)}};
}

Manifest dialog_manifest() {
  Manifest manifest =
      command_manifest({"dialog", {"message", "open", "save"}, {"message", "open", "save"}});
  // Ask and confirm dialogs are message dialogs with other buttons: their permissions name
  // the message command.
  auto defaults = manifest.permissions.end() - 1;
  // Allowing or denying one of these kinds acts on the message command itself, so "deny-ask" puts
  // the same "plugin:dialog|message" on the denied list as "deny-message" does. The invoke name
  // cannot tell the kinds apart.
  const std::vector<Permission> kinds{
      {"allow-ask", {"message"}, {}, {}, {}},
      {"deny-ask", {}, {"message"}, {}, {}},
      {"allow-confirm", {"message"}, {}, {}, {}},
      {"deny-confirm", {}, {"message"}, {}, {}},
  };
  // Inserted ahead of "default" so that the set stays last. The insertion invalidates the iterator
  // `defaults`, which must not be used after it.
  manifest.permissions.insert(defaults, kinds.begin(), kinds.end());
  return manifest;
}

Manifest opener_manifest() {
  // open_path is a command but no default: a capability has to name "opener:allow-open-path" to
  // get it.
  Manifest manifest = command_manifest({"opener",
                                        {"open_url", "open_path", "reveal_item_in_dir"},
                                        {"open_url", "reveal_item_in_dir"}});
  // back() is the "default" set. Through this member "opener:default" brings the URL patterns
  // along with its two commands; the name must equal that of the permission inserted below.
  manifest.permissions.back().members.push_back("allow-default-urls");
  manifest.permissions.insert(
      manifest.permissions.end() - 1,
      Permission{"allow-default-urls",
                 {},
                 {},
                 {},
                 url_scope({"mailto:*", "tel:*", "http://*", "https://*"})});
  return manifest;
}

Manifest shell_manifest() {
  Manifest manifest =
      command_manifest({"shell", {"execute", "kill", "open", "spawn", "stdin_write"}, {"open"}});
  // The declared sidecars as a scope of their own, for capabilities that name it.
  manifest.permissions.insert(manifest.permissions.end() - 1,
                              Permission{"allow-declared-sidecars", {}, {}, {}, sidecar_scope()});
  return manifest;
}

}  // namespace

nlohmann::json ScopeRecord::to_json() const {
  // Both keys are written even when a list is empty.
  return nlohmann::json{{"allow", allow}, {"deny", deny}};
}

// Takes the name without its manifest, such as "allow-open-url". The pointer is good until
// `permissions` is changed; null means there is no such permission.
const Permission* Manifest::find(std::string_view permission) const {
  for (const Permission& p : permissions) {
    if (p.name == permission) return &p;
  }
  return nullptr;
}

// Compares whole names, so "core" does not find "core:window". The pointer is good until
// `manifests` is changed.
const Manifest* PermissionCatalogue::find(std::string_view manifest) const {
  for (const Manifest& m : manifests) {
    if (m.name == manifest) return &m;
  }
  return nullptr;
}

// Counts the "default" sets along with the single permissions.
std::size_t PermissionCatalogue::permission_count() const {
  std::size_t count = 0;
  for (const Manifest& m : manifests) count += m.permissions.size();
  return count;
}

const Permission* PermissionCatalogue::find_identifier(std::string_view identifier) const {
  // The manifest's name may itself hold colons ("core:window"); the permission's never does.
  const std::size_t colon = identifier.rfind(':');
  // The expansion of sets depends on null here: it is how a bare member such as "allow-open-url"
  // is told from a full identifier.
  if (colon == std::string_view::npos) return nullptr;
  const Manifest* manifest = find(identifier.substr(0, colon));
  // "core:window:default" is looked up as "default" in "core:window", whereas "core:window" alone
  // is looked up as "window" in "core" and gives null.
  return manifest == nullptr ? nullptr : manifest->find(identifier.substr(colon + 1));
}

// Builds a new catalogue on each call. The manifests have distinct names, so their order does not
// affect lookups. "core" may come before the modules it refers to, because members are resolved
// later, at expansion.
PermissionCatalogue default_catalogue() {
  PermissionCatalogue catalogue;
  const std::vector<ManifestShape> modules = core_modules();
  catalogue.manifests.push_back(core_manifest());
  // The shapes can be discarded afterwards, since command_manifest copies names and commands into
  // strings.
  for (const ManifestShape& module : modules)
    catalogue.manifests.push_back(command_manifest(module));
  catalogue.manifests.push_back(dialog_manifest());
  catalogue.manifests.push_back(opener_manifest());
  catalogue.manifests.push_back(
      command_manifest({"process", {"exit", "restart"}, {"exit", "restart"}}));
  catalogue.manifests.push_back(shell_manifest());
  const std::vector<std::string_view> updater{"check", "download", "download_and_install",
                                              "install"};
  // Passing one list twice makes every updater command a default, so "updater:default" is enough
  // for the main capability. The process plugin does the same with exit and restart, but there the
  // main capability names just "process:allow-restart".
  catalogue.manifests.push_back(command_manifest({"updater", updater, updater}));
  return catalogue;
}

}  // namespace qdrc::shell::acl
