#include "shell/updater/updater.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "shell/updater/install.hpp"

namespace qdrc::updater {
namespace {

namespace fs = std::filesystem;

fs::path running_executable() {
  // Taken once: after an install the same path names the new program.
  static const fs::path path = [] {
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec);
  }();
  return path;
}

fs::path download_parent(const UpdaterConfig& config) {
  if (!config.download_folder.empty()) return config.download_folder;
  const char* tmp = std::getenv("TMPDIR");
  return tmp && tmp[0] == '/' ? fs::path(tmp) : fs::path("/tmp");
}

AppError io_error(const std::string& what) {
  const int code = errno;
  return AppError::other(what + ": " + std::error_code(code, std::generic_category()).message());
}

}  // namespace

DownloadedPackage::DownloadedPackage(int fd, fs::path folder, Signature signature)
    : fd_(fd),
      folder_(std::move(folder)),
      file_(folder_ / "update.tar.gz"),
      signature_(std::move(signature)) {}

DownloadedPackage::DownloadedPackage(DownloadedPackage&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      folder_(std::exchange(other.folder_, {})),
      file_(std::exchange(other.file_, {})),
      signature_(other.signature_) {}

DownloadedPackage& DownloadedPackage::operator=(DownloadedPackage&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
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
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!folder_.empty()) {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }
  folder_.clear();
}

Result<std::shared_ptr<const Updater>> Updater::create(UpdaterConfig config) {
  auto key = parse_public_key(config.pubkey);
  if (!key) return std::move(key).error();
  if (auto ok = require_https_url(config.endpoint); !ok) return std::move(ok).error();
  auto current = parse_version(config.current_version);
  if (!current) return std::move(current).error();
  // Taken now, before any install could rename the folder the program runs from.
  if (config.install_folder.empty()) (void)running_executable();
  std::shared_ptr<Updater> updater(new Updater(std::move(config), *key));
  updater->current_ = std::move(*current);
  return std::shared_ptr<const Updater>(std::move(updater));
}

Result<std::optional<UpdateOffer>> Updater::check(const std::atomic<bool>* cancel) const {
  TransportLimits limits = config_.transport;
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

  std::string pattern = (download_parent(config_) / "quillbrook-drc-download-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    return io_error("A folder for the download could not be made");
  }
  const fs::path folder(pattern);
  const fs::path file = folder / "update.tar.gz";
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    AppError error = io_error("The download file could not be made");
    std::error_code ec;
    fs::remove_all(folder, ec);
    return error;
  }
  // From here the package value owns the file: every early return deletes it.
  DownloadedPackage package(fd, folder, *signature);
  if (auto ok = download_to_fd(offer.url, fd, config_.max_package_bytes, config_.transport, events,
                               cancel);
      !ok) {
    return std::move(ok).error();
  }
  if (auto ok = verify_file(fd, *signature, key_, config_.max_package_bytes); !ok) {
    return std::move(ok).error();
  }
  return package;
}

Status Updater::install(const DownloadedPackage& package) const {
  auto folder = install_target();
  if (!folder) return std::move(folder).error();
  if (auto ok = verify_file(package.fd(), package.signature(), key_, config_.max_package_bytes);
      !ok) {
    return ok;
  }
  if (::lseek(package.fd(), 0, SEEK_SET) != 0) return io_error("The package cannot be read");
  return install_package(package.fd(), *folder, config_.unpack);
}

}  // namespace qdrc::updater
