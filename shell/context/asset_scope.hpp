// The scope of the asset protocol: which files below the application's folders it may serve.
#pragma once

#include <filesystem>
#include <span>
#include <string>

namespace qdrc::shell {

// True when `real_path` is admitted by one of the scope patterns (SecuritySettings::asset_scope).
// "$APPCACHE" at the start of a pattern stands for `app_cache_dir` (here the local data folder).
// A pattern ending "/**" admits every path at any depth below its folder (not the folder
// itself), one ending "/*" the folder's direct entries, any other pattern that one path.
//
// Both paths must already be resolved (realpath: absolute, no "..", no symbolic links): the
// caller resolves the request before asking, so a link leading out of the folder is judged by
// its target. An unresolved path (relative, or with "." or ".." parts) is never admitted.
// Components are compared whole, so "/data/previews-old/x" is not below "/data/previews".
bool asset_scope_admits(std::span<const std::string> patterns,
                        const std::filesystem::path& app_cache_dir,
                        const std::filesystem::path& real_path);

}  // namespace qdrc::shell
