/*
 * Asks the feed for a newer release, downloads its package into a private folder and installs it,
 * with signature checks before the fetch, after it and again before the install. download judges
 * the offer's signature and trusted comment first, then makes the folder, fetches the file and
 * verifies its content. The DownloadedPackage it returns carries the open file, folder and lock to
 * install, which works on that same descriptor. Both compare the signed release with current_,
 * which create fills before the updater is shared as const.
 */
#include "shell/updater/updater.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "base/program/app_handle.hpp"
#include "base/text/text.hpp"
#include "shell/updater/install.hpp"

namespace qdrc::updater {
namespace {

namespace fs = std::filesystem;

// Gives an empty path when the link cannot be read. The static's initialiser runs once even when
// threads arrive together, so later callers get the first answer.
fs::path running_executable() {
  // Taken once: after an install the same path names the new program.
  static const fs::path path = [] {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? exe : program_path_in_place(exe);
  }();
  return path;
}

AppError io_error(const std::string& what) {
  // Copied before the strings below are built, since their allocations may change errno.
  const int code = errno;
  return AppError::other(what + ": " + std::error_code(code, std::generic_category()).message());
}

AppError not_acceptable(const std::string& why) {
  return AppError::other("The update package is not acceptable: " + why);
}

// Empty pieces are skipped, so "a  b" with two spaces gives "a" and "b". Only the space separates;
// a tab stays inside a word. The views point into `text`, which must outlive them.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find(' ', at), text.size());
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The version of a trusted comment "quillbrook-drc <version> <platform>".
std::optional<Version> signed_version_of(std::string_view trusted_comment) {
  const auto parts = words(trusted_comment);
  // Exactly three words pass, so a comment with anything after the platform names no release. The
  // platform itself is left to check_signed_release.
  if (parts.size() != 3 || parts[0] != "quillbrook-drc") return std::nullopt;
  auto version = parse_version(parts[1]);
  if (!version) return std::nullopt;
  return std::move(*version);
}

}  // namespace

// Splits the comment again to reach the platform in parts[2]; that index is valid because
// signed_version_of gives a value only for three words.
Status check_signed_release(std::string_view trusted_comment, const Version& offered,
                            std::string_view platform, const Version& current) {
  const auto parts = words(trusted_comment);
  const auto signed_version = signed_version_of(trusted_comment);
  if (!signed_version) {
    return not_acceptable("its signature's trusted comment `" + quoted_excerpt(trusted_comment) +
                          "` does not name a release as `quillbrook-drc <version> <platform>`");
  }
  // Every part is quoted cut: the signer's comment may be of any length.
  const std::string signed_text = quoted_excerpt(to_string(*signed_version));
  // Compared as text, not by precedence, so build parts count: signed 1.2.0+a does not match
  // offered 1.2.0, although compare_versions ranks them equal.
  if (to_string(*signed_version) != to_string(offered)) {
    return not_acceptable("it is signed as version " + signed_text +
                          ", but the update feed offers it as " +
                          quoted_excerpt(to_string(offered)));
  }
  if (parts[2] != platform) {
    return not_acceptable("it is signed for " + quoted_excerpt(parts[2]) +
                          ", but this program runs on " + std::string(platform));
  }
  // Equality is refused too: with 1.1.0 running, a signed 1.1.0 compares as 0 and a signed
  // 1.1.0-rc.1 as below 0.
  if (compare_versions(*signed_version, current) <= 0) {
    return not_acceptable("it is signed as version " + signed_text +
                          ", which is not newer than the running " + to_string(current));
  }
  return {};
}

// file_ is derived from the member folder_, which is declared, and so filled, before it; the
// parameter has been moved from by then. The file name must stay the one download opens.
DownloadedPackage::DownloadedPackage(int fd, fs::path folder, Signature signature, int lock_fd)
    : fd_(fd),
      lock_fd_(lock_fd),
      folder_(std::move(folder)),
      file_(folder_ / "update.tar.gz"),
      signature_(std::move(signature)) {}

// The exchange leaves `other` with an empty folder_, so its destructor removes nothing and the
// folder keeps a single owner.
DownloadedPackage::DownloadedPackage(DownloadedPackage&& other) noexcept
    : fd_(std::move(other.fd_)),
      lock_fd_(std::move(other.lock_fd_)),
      folder_(std::exchange(other.folder_, {})),
      file_(std::exchange(other.file_, {})),
      signature_(other.signature_) {}

DownloadedPackage& DownloadedPackage::operator=(DownloadedPackage&& other) noexcept {
  if (this != &other) {
    // Deletes the folder held so far and frees its lock before the new ones are taken; without the
    // self-assignment test this would delete the package being assigned.
    release();
    fd_ = std::move(other.fd_);
    lock_fd_ = std::move(other.lock_fd_);
    folder_ = std::exchange(other.folder_, {});
    file_ = std::exchange(other.file_, {});
    signature_ = other.signature_;
  }
  return *this;
}

DownloadedPackage::~DownloadedPackage() {
  release();
}

const fs::path& DownloadedPackage::file() const {
  return file_;
}

void DownloadedPackage::release() {
  // An empty folder_, as after a move, skips the removal. A failed removal is ignored: `ec` takes
  // the error, since a destructor has no way to report it.
  fd_.reset();
  if (!folder_.empty()) {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  folder_.clear();
  // Released after the removal: no clean-up can take a folder this value still uses.
  lock_fd_.reset();
}

Result<std::shared_ptr<const Updater>> Updater::create(UpdaterConfig config) {
  auto key = parse_public_key(config.pubkey);
  if (!key) return std::move(key).error();
  if (auto ok = require_https_url(config.endpoint); !ok) return std::move(ok).error();
  auto current = parse_version(config.current_version);
  if (!current) return std::move(current).error();
  // Taken now, before any install could rename the folder the program runs from.
  if (config.install_folder.empty()) (void)running_executable();
  // The constructor is private, which rules out make_shared. current_ is set through this
  // non-const pointer before the value is handed out as const.
  std::shared_ptr<Updater> updater(new Updater(std::move(config), *key));
  updater->current_ = std::move(*current);
  return std::shared_ptr<const Updater>(std::move(updater));
}

Result<std::optional<UpdateOffer>> Updater::check(const std::atomic<bool>* cancel) const {
  TransportLimits limits = config_.transport;
  // Changes a copy, so a package download keeps the full total_timeout while the feed gets the
  // shorter of the two.
  limits.total_timeout = std::min(limits.total_timeout, limits.feed_timeout);
  auto text = fetch_text(config_.endpoint, config_.max_feed_bytes, limits, cancel);
  if (!text) return std::move(text).error();
  auto offer = read_feed(*text, current_, config_.platform);
  if (!offer) return std::move(offer).error();
  if (*offer) {
    // Refused here already, so that the page never offers what cannot be fetched.
    if (auto ok = require_https_url((*offer)->url); !ok) return std::move(ok).error();
  }
  return offer;
}

Result<fs::path> Updater::install_target() const {
  fs::path folder = config_.install_folder;
  if (folder.empty()) {
    auto found = install_folder_of(running_executable());
    if (!found) return std::move(found).error();
    folder = std::move(*found);
  }
  if (auto ok = check_install_folder_writable(folder); !ok) return std::move(ok).error();
  return folder;
}

Result<DownloadedPackage> Updater::download(const UpdateOffer& offer, const DownloadEvents& events,
                                            const std::atomic<bool>* cancel) const {
  if (auto ok = require_https_url(offer.url); !ok) return std::move(ok).error();
  auto signature = parse_signature(offer.signature);
  if (!signature) return std::move(signature).error();
  // All of this is in the feed: a package that cannot be accepted is never fetched.
  if (auto ok = verify_signer(*signature, key_); !ok) return std::move(ok).error();
  if (auto ok = check_signed_release(signature->trusted_comment, offer.version, config_.platform,
                                     current_);
      !ok) {
    return std::move(ok).error();
  }

  fs::path parent = config_.download_folder;
  // Only this branch checks the install folder before fetching; with a download_folder set, that
  // check waits until install unless the caller runs install_target first.
  if (parent.empty()) {
    auto folder = install_target();
    if (!folder) return std::move(folder).error();
    parent = folder->parent_path();
  }
  auto made = make_download_folder(parent, {config_.lock_wait, cancel});
  if (!made) return std::move(made).error();
  const fs::path file = made->path / "update.tar.gz";
  // O_EXCL fails if the name already exists, so the file is one created here, and 0600 keeps it to
  // this user. Reading is needed as well as writing because verify_file uses the same descriptor.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // Building the package value may change errno, so the code from open is kept and put back for
  // io_error.
  const int open_errno = errno;
  // From here the package value owns the folder: every early return deletes it.
  DownloadedPackage package(fd, made->path, *signature, made->lock_fd);
  if (fd < 0) {
    errno = open_errno;
    return io_error("The download file could not be made");
  }
  if (auto ok = download_to_fd(offer.url, fd, config_.max_package_bytes, config_.transport, events,
                               cancel);
      !ok) {
    return std::move(ok).error();
  }
  // The signer check above had no content to cover; this one reads back what was written.
  if (auto ok = verify_file(fd, *signature, key_, config_.max_package_bytes); !ok) {
    return std::move(ok).error();
  }
  return package;
}

Status Updater::install(const DownloadedPackage& package, const std::atomic<bool>* cancel) const {
  auto folder = install_target();
  if (!folder) return std::move(folder).error();
  // The file may have changed on disk since the download, so its content is verified again.
  if (auto ok = verify_file(package.fd(), package.signature(), key_, config_.max_package_bytes);
      !ok) {
    return ok;
  }
  // The version signed, not the feed's word, decides that this is no downgrade.
  const std::string& comment = package.signature().trusted_comment;
  const std::optional<Version> signed_version = signed_version_of(comment);
  // Passing the signed version as the offered one makes that comparison hold by itself, leaving
  // the platform and newer-than-current tests to decide. With no readable version, current_ only
  // fills the argument: the check fails before using it.
  if (auto ok = check_signed_release(comment, signed_version.value_or(current_), config_.platform,
                                     current_);
      !ok) {
    return ok;
  }
  // verify_file leaves the offset unspecified, so the descriptor is set back to its first byte for
  // install_package.
  if (::lseek(package.fd(), 0, SEEK_SET) != 0) return io_error("The package cannot be read");
  // Under the prefix's lock the signed version is compared with the folder's as well: another
  // program on this prefix may have installed a newer one meanwhile.
  return install_package(package.fd(), *folder, config_.system_tools, config_.unpack,
                         {config_.lock_wait, cancel}, {signed_version, current_});
}

}  // namespace qdrc::updater
