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

// WebKit's web and network processes keep the umask they were started with for their whole
// lives, and the network process makes a storage folder for the page only when the page first
// stores something, after the page has loaded. So the window starts WebKit under a private
// umask (077) and gives the user's back once the page has loaded, before any tool or program
// the user asks for is started. Main thread; each is done once, later calls do nothing.
void use_private_umask_while_webkit_starts();
void restore_user_umask();

}  // namespace qdrc::shell
