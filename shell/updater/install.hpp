// Installing a verified update package over the program's install folder.
//
// The install folder is the folder holding the running executable, and must be laid out as
// `<prefix>/lib/quillbrook-drc` (what `cmake --install` makes). An install:
//  1. checks that this user may write the folder and its parent (else: update through the
//     system's package manager);
//  2. unpacks the package (see archive.hpp) into a fresh folder
//     `<prefix>/lib/.quillbrook-drc-update-XXXXXX`, checks that it holds the program folder with
//     an executable "quillbrook-drc";
//  3. swaps the new program folder in with one atomic exchange of names (two renames where the
//     file system cannot exchange, the old folder put back when the second fails);
//  4. keeps the old folder as `<prefix>/lib/.quillbrook-drc-old-XXXXXX` — the running program
//     still runs from it until it restarts — and removes the unpack folder;
//  5. refreshes the files of `<prefix>/share` that the package carries, each by a rename, where
//     that folder exists; a failure there is logged and does not undo the update.
// Nothing of the install folder is changed before step 3; any failure before or in it leaves
// the old program in place and removes what was unpacked.
//
// The version an install puts in place is recorded in the program folder (the file
// ".installed-version", written before the swap, so that it moves in with the folder). With
// the lock held, an install of a version that is not newer than the folder's is refused: two
// programs on one prefix that both update never take the folder back from a newer version, or
// swap aside the folder that the other has just restarted from. A folder without a record
// (as `cmake --install` lays it out) holds the running program's version.
//
// Installs, the start-up clean-up and the making of download folders hold one lock: an flock
// on `<prefix>/lib` itself (no lock file is left in the prefix). So two programs on one prefix
// never unpack, swap or clean up at the same time; a second install waits for the first, for a
// bounded time (anyone who can read the folder can take the lock and keep it).
//
// Blocking; call from a worker thread.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>

#include <optional>

#include "base/errors/error.hpp"
#include "base/program/version.hpp"
#include "shell/updater/archive.hpp"

namespace qdrc::updater {

// How an install or a new download folder waits for the prefix's lock while another program
// holds it: at most `limit`, then "Another copy of Quillbrook DRC is updating `{lib}`; try
// again once it has finished"; at once "The update was cancelled" when `cancel` is set.
struct LockWait {
  std::chrono::milliseconds limit{20000};
  const std::atomic<bool>* cancel = nullptr;
};

// The versions an install compares: the one it installs (as its signature names it) and the
// running program's. Without `installing`, no version is compared or recorded.
struct InstallVersions {
  std::optional<Version> installing;
  Version running;
};

// The version recorded in `install_folder` by the install that put it in place; none when
// there is no record (or it does not read as a version).
std::optional<Version> recorded_version(const std::filesystem::path& install_folder);

// The install folder of an executable at `executable` (a real path): its folder, when that is
// `<prefix>/lib/quillbrook-drc`. Error: "This copy of Quillbrook DRC (`{path}`) is not
// installed in a <prefix>/lib/quillbrook-drc folder and cannot update itself".
Result<std::filesystem::path> install_folder_of(const std::filesystem::path& executable);

// Ok when this process may write the install folder and its parent; else "Quillbrook DRC is
// installed in `{folder}`, which this user cannot change; update it through the system's
// package manager".
Status check_install_folder_writable(const std::filesystem::path& install_folder);

// Installs the package read from `fd` (already verified) into `install_folder` as above. Before
// it reports success, the folder now at `install_folder` is checked to be the one unpacked,
// with the executable and its ffmpeg/ffprobe links.
Status install_package(int fd, const std::filesystem::path& install_folder,
                       const SystemTools& tools, const UnpackLimits& limits = {},
                       const LockWait& wait = {}, const InstallVersions& versions = {});

// Removes what earlier installs and downloads left beside `install_folder`: old program
// folders, unpack folders, and download folders that no live program holds. Skipped (with a
// line on standard error) while another program holds the lock: then nothing there is a
// leftover for sure, and the next start tries again.
void remove_previous_versions(const std::filesystem::path& install_folder);

// A folder for one download, `<prefix>/lib/.quillbrook-drc-download-XXXXXX` beside
// `install_folder`, made under the lock and held by an flock on itself for as long as
// `lock_fd` stays open: the clean-up of other programs leaves it alone, and once this process
// ends (even killed) the next start removes it.
struct DownloadFolder {
  std::filesystem::path path;
  int lock_fd = -1;  // the caller closes it, after removing the folder
};
Result<DownloadFolder> make_download_folder(const std::filesystem::path& parent,
                                            const LockWait& wait = {});

}  // namespace qdrc::updater
