/*
 * Each method holds the one lock for all its work on the map, so a summary's count and byte total
 * belong to the same moment, and a reader gets either the old image or the new one.
 */
#include "webcontent/preview_image_cache.h"

namespace kz {

void PreviewImageCache::store(std::string imageData, const std::string& deviceId) {
  std::lock_guard lock(cacheLock_);
  imageCache_[deviceId] = std::move(imageData);
}

std::optional<std::string> PreviewImageCache::find(const std::string& deviceId) const {
  std::lock_guard lock(cacheLock_);
  auto found = imageCache_.find(deviceId);
  if (found == imageCache_.end()) {
    return std::nullopt;
  }
  return found->second;
}

PreviewImageCache::Summary PreviewImageCache::summary() const {
  Summary summary;
  std::lock_guard lock(cacheLock_);
  summary.count = imageCache_.size();
  for (const auto& [deviceId, image] : imageCache_) {
    summary.totalBytes += image.size();
  }
  return summary;
}

void PreviewImageCache::clear() {
  std::lock_guard lock(cacheLock_);
  imageCache_.clear();
}

}  // namespace kz
