#pragma once

#include "platform/main_queue.h"

#include <memory>
#include <utility>

namespace kz::platform {

// The deleter of an object bound to the main thread: when its last owner lets go on another thread, the object is
// torn down on the main queue instead.
template <typename T>
auto mainThreadDeleter(MainQueue& queue) {
  return [queue = &queue](T* object) {
    if (queue->isMainThread()) {
      delete object;
    } else {
      queue->post([object] { delete object; });
    }
  };
}

// Makes an object bound to the main thread: a shared pointer whose last release, wherever it happens, tears the
// object down on the main queue.
template <typename T, typename... Args>
std::shared_ptr<T> makeMainThreadBound(MainQueue& queue, Args&&... args) {
  return std::shared_ptr<T>(new T(std::forward<Args>(args)...), mainThreadDeleter<T>(queue));
}

}  // namespace kz::platform
