#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kz::platform {

struct Notification {
  std::string name;
  nlohmann::json userInfo = nlohmann::json::object();
};

using ObserverToken = std::uint64_t;

// In-process notifications by plain name. Observers are called synchronously on the posting thread, in the order
// they were added; an observer may add or remove observers (itself included) while it is being called.
class NotificationCenter {
 public:
  using Observer = std::function<void(const Notification&)>;

  ObserverToken addObserver(const std::string& name, Observer observer);
  void removeObserver(ObserverToken token);
  void post(const std::string& name, nlohmann::json userInfo = nlohmann::json::object());

 private:
  struct Entry {
    ObserverToken token;
    std::string name;
    Observer observer;
    bool removed = false;
  };

  std::mutex mutex_;
  std::vector<std::shared_ptr<Entry>> entries_;
  ObserverToken nextToken_ = 1;
};

// Removes its observer when destroyed.
class ScopedObserver {
 public:
  ScopedObserver() = default;
  ScopedObserver(NotificationCenter& center, const std::string& name, NotificationCenter::Observer observer);
  ~ScopedObserver();
  ScopedObserver(ScopedObserver&& other) noexcept;
  ScopedObserver& operator=(ScopedObserver&& other) noexcept;
  ScopedObserver(const ScopedObserver&) = delete;
  ScopedObserver& operator=(const ScopedObserver&) = delete;

  void reset();

 private:
  NotificationCenter* center_ = nullptr;
  ObserverToken token_ = 0;
};

}  // namespace kz::platform
