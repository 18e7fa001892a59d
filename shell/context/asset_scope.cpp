#include "shell/context/asset_scope.hpp"

#include <string_view>

namespace qdrc::shell {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAppCache = "$APPCACHE";

bool is_resolved(const fs::path& path) {
  if (!path.is_absolute()) return false;
  for (const fs::path& part : path.relative_path()) {
    // A ".." would pass the component comparison while leading out of the folder, as in
    // "/c/previews/../x". A trailing slash gives an empty last part and is refused too.
    if (part == "." || part == ".." || part.empty()) return false;
  }
  return true;
}

// The number of components of `path` below `folder`, or -1 when it is not below it.
long depth_below(const fs::path& folder, const fs::path& path) {
  auto f = folder.begin();
  auto p = path.begin();
  for (; f != folder.end(); ++f, ++p) {
    if (p == path.end() || *f != *p) return -1;
  }
  // For the folder "/c/previews", "/c/previews/a/b.png" gives 2 and the folder itself 0, which
  // neither wildcard admits.
  return static_cast<long>(std::distance(p, path.end()));
}

}  // namespace

bool asset_scope_admits(std::span<const std::string> patterns, const fs::path& app_cache_dir,
                        const fs::path& real_path) {
  if (!is_resolved(real_path) || !is_resolved(app_cache_dir)) return false;
  // Taken by copy, because the placeholder is replaced in place.
  for (std::string pattern : patterns) {
    if (pattern.starts_with(kAppCache)) {
      pattern = app_cache_dir.string() + pattern.substr(kAppCache.size());
    }
    if (pattern.ends_with("/**")) {
      const fs::path folder = fs::path(pattern.substr(0, pattern.size() - 3)).lexically_normal();
      if (depth_below(folder, real_path) >= 1) return true;
    } else if (pattern.ends_with("/*")) {
      const fs::path folder = fs::path(pattern.substr(0, pattern.size() - 2)).lexically_normal();
      if (depth_below(folder, real_path) == 1) return true;
    } else if (fs::path(pattern).lexically_normal() == real_path) {
      return true;
    }
  }
  return false;
}

}  // namespace qdrc::shell
