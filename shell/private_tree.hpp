// The web view's folders below the data folder, kept to their owner whatever the umask.
#pragma once

#include <filesystem>

namespace qdrc::shell {

// Sets every folder of the tree at `root` (root included) that others may reach to 0700. Links
// are never followed and entries of other owners are left alone. WebKit makes the folders of
// its storage and caches itself, with the umask's permissions, so the window calls this before
// WebKit starts, once the page has loaded and at exit. Quiet: a folder that cannot be changed
// stays as it is.
void restrict_folder_tree(const std::filesystem::path& root);

}  // namespace qdrc::shell
