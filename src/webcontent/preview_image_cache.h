#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace kz {

// Device preview images kept in memory, by device ID: no size limit and no eviction. Any thread.
class PreviewImageCache {
 public:
  struct Summary {
    size_t count = 0;
    size_t totalBytes = 0;
  };

  // Replaces an older image of the device.
  void store(std::string imageData, const std::string& deviceId);
  // A copy, so the lock is released before the image is answered.
  std::optional<std::string> find(const std::string& deviceId) const;
  Summary summary() const;
  void clear();

 private:
  mutable std::mutex cacheLock_;
  std::map<std::string, std::string> imageCache_;
};

}  // namespace kz
