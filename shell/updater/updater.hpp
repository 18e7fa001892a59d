// The updater: asks the update feed whether a newer version is offered, downloads and verifies
// its package, and installs it over the program's install folder.
//
// `Updater` is immutable after construction and safe to share between threads; each call
// blocks (network, disk) and belongs on a worker thread. A download is owned by the
// `DownloadedPackage` it returns: the verified package stays in a private folder beside the
// install folder (`<prefix>/lib/.quillbrook-drc-download-*`, held by a lock while the value
// lives) until the value is destroyed, which deletes it; what a killed program left there, the
// next start removes.
//
// What a download must pass before a byte of it is fetched: an https address with a host, a
// signature made with the configured key (key id and the signature over the trusted comment),
// and a trusted comment "quillbrook-drc <version> <platform>" naming the offered version and
// this platform, that version being newer than the running program's.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/errors/error.hpp"
#include "base/files/unique_fd.hpp"
#include "shell/updater/archive.hpp"
#include "shell/updater/feed.hpp"
#include "shell/updater/https.hpp"
#include "shell/updater/minisign.hpp"

namespace qdrc::updater {

struct UpdaterConfig {
  std::string endpoint;         // https URL of the feed
  std::string pubkey;           // base64 of a minisign public-key file
  std::string current_version;  // the running program's version ("1.1.0")
  std::string platform{current_platform()};
  std::uint64_t max_feed_bytes = 1 << 20;
  std::uint64_t max_package_bytes = 0;
  TransportLimits transport;
  UnpackLimits unpack;
  // The system tools the build links the program to (the only links out a package may hold).
  SystemTools system_tools;
  // Empty: the folder of the running executable (its real path, taken once).
  std::filesystem::path install_folder;
  // Where downloads are kept until installed; empty: the install folder's parent (lib), where
  // the start-up clean-up removes what a killed program left.
  std::filesystem::path download_folder;
  // How long an install or a new download waits for the prefix's lock that another program
  // holds before it is refused as "Another copy of Quillbrook DRC is updating".
  std::chrono::milliseconds lock_wait{20000};
};

// The release a signature's trusted comment names: Ok when it reads "quillbrook-drc <version>
// <platform>" with the offered version and `platform`, and that version is newer than
// `current`. Else "The update package is not acceptable: {why}".
Status check_signed_release(std::string_view trusted_comment, const Version& offered,
                            std::string_view platform, const Version& current);

// The configuration of this build: endpoint, public key, package limit, the system tools and
// (test builds only) the extra CA file from the build settings; the version and install folder
// the caller fills in.
UpdaterConfig build_updater_config(std::string current_version);

// A downloaded package whose signature verified. Move-only; deletes the file when destroyed.
class DownloadedPackage {
 public:
  // Owns `fd` (the file), `folder` (removed at the end) and `lock_fd` (the folder's lock, -1 for
  // none).
  DownloadedPackage(int fd, std::filesystem::path folder, Signature signature, int lock_fd = -1);
  DownloadedPackage(DownloadedPackage&& other) noexcept;
  DownloadedPackage& operator=(DownloadedPackage&& other) noexcept;
  DownloadedPackage(const DownloadedPackage&) = delete;
  DownloadedPackage& operator=(const DownloadedPackage&) = delete;
  ~DownloadedPackage();

  int fd() const { return fd_.get(); }
  const std::filesystem::path& file() const;
  const Signature& signature() const { return signature_; }

 private:
  void release();
  UniqueFd fd_;
  UniqueFd lock_fd_;
  std::filesystem::path folder_;
  std::filesystem::path file_;
  Signature signature_;
};

class Updater {
 public:
  // Errors: the public key does not parse; the endpoint is not https.
  static Result<std::shared_ptr<const Updater>> create(UpdaterConfig config);

  const UpdaterConfig& config() const { return config_; }

  // None when the feed offers no newer version for this platform (see read_feed).
  Result<std::optional<UpdateOffer>> check(const std::atomic<bool>* cancel = nullptr) const;

  // The install folder and whether this user may replace it; checked before a download so
  // that a system install is refused before anything is fetched.
  Result<std::filesystem::path> install_target() const;

  // Downloads the offer's package within the size limit and verifies it; on any failure the
  // partial or unverified file is deleted.
  Result<DownloadedPackage> download(const UpdateOffer& offer, const DownloadEvents& events,
                                     const std::atomic<bool>* cancel = nullptr) const;

  // Verifies the package once more (what is unpacked is what was verified) and installs it.
  // `cancel` ends a wait for the prefix's lock; an install under way is finished.
  Status install(const DownloadedPackage& package, const std::atomic<bool>* cancel = nullptr) const;

 private:
  Updater(UpdaterConfig config, PublicKey key) : config_(std::move(config)), key_(key) {}
  UpdaterConfig config_;
  PublicKey key_;
  Version current_;
};

}  // namespace qdrc::updater
