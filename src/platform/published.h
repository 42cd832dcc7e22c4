#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace kz::platform {

// An observable value owned by one thread. Every assignment is announced to the subscribers with the new value
// before it is stored, so a subscriber that reads value() during the announcement still sees the old one.
// Subscribers are called in the order they subscribed; one may cancel any subscription (its own included) while
// being called.
template <typename T>
class Published {
 public:
  using Observer = std::function<void(const T& newValue)>;

 private:
  struct Entry {
    std::uint64_t id;
    Observer observer;
    bool cancelled;
  };
  using EntryList = std::vector<std::shared_ptr<Entry>>;

 public:

  // Ends its subscription when destroyed or reset.
  class Subscription {
   public:
    Subscription() = default;
    ~Subscription() { reset(); }
    Subscription(Subscription&& other) noexcept
        : subscribers_(std::move(other.subscribers_)), id_(std::exchange(other.id_, 0)) {}
    Subscription& operator=(Subscription&& other) noexcept {
      if (this != &other) {
        reset();
        subscribers_ = std::move(other.subscribers_);
        id_ = std::exchange(other.id_, 0);
      }
      return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    void reset() {
      if (auto subscribers = subscribers_.lock()) {
        std::erase_if(*subscribers, [this](const std::shared_ptr<Entry>& entry) {
          if (entry->id == id_) {
            entry->cancelled = true;
            return true;
          }
          return false;
        });
      }
      subscribers_.reset();
      id_ = 0;
    }

   private:
    friend class Published;
    Subscription(std::weak_ptr<EntryList> subscribers,
                 std::uint64_t id)
        : subscribers_(std::move(subscribers)), id_(id) {}

    std::weak_ptr<EntryList> subscribers_;
    std::uint64_t id_ = 0;
  };

  Published() = default;
  explicit Published(T initial) : value_(std::move(initial)) {}
  Published(const Published&) = delete;
  Published& operator=(const Published&) = delete;

  const T& value() const { return value_; }
  operator const T&() const { return value_; }  // NOLINT(google-explicit-constructor)

  void set(T newValue) {
    // A copy of the list, so subscribing or cancelling during the announcement is safe.
    const auto entries = *subscribers_;
    for (const auto& entry : entries) {
      if (!entry->cancelled) {
        entry->observer(newValue);
      }
    }
    value_ = std::move(newValue);
  }
  Published& operator=(T newValue) {
    set(std::move(newValue));
    return *this;
  }

  [[nodiscard]] Subscription subscribe(Observer observer) {
    const std::uint64_t id = nextId_++;
    subscribers_->push_back(std::make_shared<Entry>(Entry{id, std::move(observer), false}));
    return Subscription(subscribers_, id);
  }

 private:
  T value_{};
  std::shared_ptr<EntryList> subscribers_ = std::make_shared<EntryList>();
  std::uint64_t nextId_ = 1;
};

}  // namespace kz::platform
