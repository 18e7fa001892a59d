#include "preview/preview_folders.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace qdrc {

namespace {

// The folder's lexically normal form: "a/./b" and "a/b/" are "a/b".
std::filesystem::path folder_key(const std::filesystem::path& folder) {
  auto key = folder.lexically_normal();
  if (!key.has_filename() && key.has_parent_path()) key = key.parent_path();
  return key;
}

}  // namespace

struct PreviewFolders::Table {
  std::mutex mutex;
  std::map<std::filesystem::path, std::weak_ptr<Folder>> folders;
};

// One folder's entry: its gate and, under the table's lock, its current call. It takes itself
// out of the table when its last holder lets it go; no entry is ever let go under that lock.
struct PreviewFolders::Folder {
  Folder(std::shared_ptr<Table> owner, std::filesystem::path folder_key)
      : table(std::move(owner)), key(std::move(folder_key)) {}
  ~Folder() {
    std::lock_guard lock(table->mutex);
    auto it = table->folders.find(key);
    // A newer entry under the same key, made after this one expired, stays.
    if (it != table->folders.end() && it->second.expired()) table->folders.erase(it);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  const std::shared_ptr<Table> table;
  const std::filesystem::path key;
  AsyncMutex gate;
  std::weak_ptr<PreviewCall> current;
};

PreviewFolders::PreviewFolders() : table_(std::make_shared<Table>()) {}

PreviewFolders::~PreviewFolders() = default;

std::shared_ptr<PreviewFolders::Folder> PreviewFolders::folder_of(
    const std::filesystem::path& folder) {
  auto key = folder_key(folder);
  std::lock_guard lock(table_->mutex);
  std::weak_ptr<Folder>& slot = table_->folders[key];
  std::shared_ptr<Folder> entry = slot.lock();
  if (!entry) {
    entry = std::make_shared<Folder>(table_, std::move(key));
    slot = entry;
  }
  return entry;
}

std::shared_ptr<PreviewCall> PreviewFolders::begin_call(FfmpegRunner& runner,
                                                        const std::filesystem::path& folder) {
  const std::shared_ptr<Folder> entry = folder_of(folder);
  auto call =
      std::make_shared<PreviewCall>(runner, std::shared_ptr<AsyncMutex>(entry, &entry->gate));
  std::shared_ptr<PreviewCall> before;
  {
    std::lock_guard lock(table_->mutex);
    before = std::exchange(entry->current, call).lock();
  }
  if (before) before->supersede();
  return call;
}

bool PreviewFolders::cancel_call(const std::filesystem::path& folder) {
  const auto key = folder_key(folder);
  std::shared_ptr<Folder> entry;
  std::shared_ptr<PreviewCall> before;
  {
    std::lock_guard lock(table_->mutex);
    auto it = table_->folders.find(key);
    if (it == table_->folders.end()) return false;
    entry = it->second.lock();
    if (!entry) return false;
    before = std::exchange(entry->current, std::weak_ptr<PreviewCall>()).lock();
  }
  if (!before || before->superseded()) return false;
  before->supersede();
  return true;
}

std::shared_ptr<AsyncMutex> PreviewFolders::gate(const std::filesystem::path& folder) {
  const std::shared_ptr<Folder> entry = folder_of(folder);
  return std::shared_ptr<AsyncMutex>(entry, &entry->gate);
}

std::size_t PreviewFolders::folder_count() const {
  std::lock_guard lock(table_->mutex);
  return table_->folders.size();
}

}  // namespace qdrc
