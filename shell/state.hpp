#pragma once
// Application states looked up by type: each type is registered once at start-up and lives
// until the process ends, so lookups hand out plain references.

#include <any>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "core/util/result.hpp"

namespace molvek::shell {

/// Readable name of a type for error texts ("molvek::tray::Tray").
std::string type_name(const std::type_info& type);

/// Type-indexed registry. Registration happens on the main thread before the event loop starts;
/// lookups are allowed from any thread. A state is never removed.
class StateRegistry {
 public:
  /// Builds T from args and keeps it; a second registration of the same T is refused with
  /// Errc::conflict ("state `T` is already managed") and the new value is discarded.
  template <class T, class... Args>
  Result<T*> manage(Args&&... args) {
    std::unique_lock lock(mutex_);
    auto [it, fresh] = states_.try_emplace(std::type_index(typeid(T)));
    if (!fresh) {
      return make_error(Errc::conflict, "state `" + type_name(typeid(T)) + "` is already managed");
    }
    auto owned = std::make_shared<T>(std::forward<Args>(args)...);
    T* raw = owned.get();
    it->second = std::shared_ptr<void>(std::move(owned));
    return raw;
  }

  /// The registered T, or nullptr when T was never managed. Any thread.
  template <class T>
  T* try_state() const {
    std::shared_lock lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  /// The registered T; throws std::logic_error when T was never managed (a start-up bug).
  template <class T>
  T& state() const {
    if (T* s = try_state<T>()) return *s;
    throw std::logic_error("state `" + type_name(typeid(T)) + "` is not managed");
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace molvek::shell
