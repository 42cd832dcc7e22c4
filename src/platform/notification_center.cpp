/*
 * Keeps observers in one list, in the order they were added, and calls those with a matching name
 * on the posting thread. The list and a running post() share ownership of the entries, so an entry
 * can be erased while a post still holds it. One mutex guards the list, the token counter and the
 * removed flags, and post() lets go of it before it calls an observer, which may therefore call
 * back into the center.
 */
#include "platform/notification_center.h"

#include <algorithm>

namespace kz::platform {

ObserverToken NotificationCenter::addObserver(const std::string& name, Observer observer) {
  std::lock_guard lock(mutex_);
  auto entry = std::make_shared<Entry>(Entry{nextToken_++, name, std::move(observer)});
  entries_.push_back(entry);
  return entry->token;
}

void NotificationCenter::removeObserver(ObserverToken token) {
  std::lock_guard lock(mutex_);
  auto found = std::find_if(entries_.begin(), entries_.end(), [token](const auto& e) { return e->token == token; });
  if (found != entries_.end()) {
    (*found)->removed = true;
    entries_.erase(found);
  }
}

void NotificationCenter::post(const std::string& name, nlohmann::json userInfo) {
  std::vector<std::shared_ptr<Entry>> matching;
  {
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_) {
      if (entry->name == name) {
        matching.push_back(entry);
      }
    }
  }
  const Notification notification{name, std::move(userInfo)};
  // The flag is looked up again before each call, so an observer removed by an earlier one in this
  // round is skipped; one added meanwhile waits for the next post.
  for (const auto& entry : matching) {
    bool removed;
    {
      std::lock_guard lock(mutex_);
      removed = entry->removed;
    }
    if (!removed) {
      entry->observer(notification);
    }
  }
}

ScopedObserver::ScopedObserver(NotificationCenter& center, const std::string& name,
                               NotificationCenter::Observer observer)
    : center_(&center), token_(center.addObserver(name, std::move(observer))) {}

ScopedObserver::~ScopedObserver() { reset(); }

ScopedObserver::ScopedObserver(ScopedObserver&& other) noexcept : center_(other.center_), token_(other.token_) {
  other.center_ = nullptr;
}

ScopedObserver& ScopedObserver::operator=(ScopedObserver&& other) noexcept {
  if (this != &other) {
    reset();
    center_ = other.center_;
    token_ = other.token_;
    other.center_ = nullptr;
  }
  return *this;
}

void ScopedObserver::reset() {
  if (center_) {
    center_->removeObserver(token_);
    center_ = nullptr;
  }
}

}  // namespace kz::platform
