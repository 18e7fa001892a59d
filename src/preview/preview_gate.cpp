#include "preview/preview_gate.hpp"

#include <map>
#include <mutex>

namespace qdrc {

std::shared_ptr<AsyncMutex> preview_folder_gate(const std::filesystem::path& folder) {
  // Never destroyed: a generation still waiting at exit must not find its queue torn down.
  static auto* gates = new std::map<std::filesystem::path, std::weak_ptr<AsyncMutex>>();
  static auto* gates_mutex = new std::mutex();
  auto key = folder.lexically_normal();
  if (!key.has_filename() && key.has_parent_path()) key = key.parent_path();  // "a/b/" is "a/b"
  std::lock_guard lock(*gates_mutex);
  for (auto it = gates->begin(); it != gates->end();) {
    it = it->second.expired() ? gates->erase(it) : std::next(it);
  }
  auto& slot = (*gates)[key];
  auto gate = slot.lock();
  if (!gate) {
    gate = std::make_shared<AsyncMutex>();
    slot = gate;
  }
  return gate;
}

}  // namespace qdrc
