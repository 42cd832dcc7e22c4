#pragma once

#include "foundation/native2web_message_sending.h"
#include "platform/notification_center.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace kz::testing {

// Keeps every message handed to the page; the completion, when there is one, is told the script ran.
class RecordingSender final : public Native2WebMessageSending {
 public:
  void send(const Native2WebMessage& message, Completion completion) override {
    sent.push_back(message);
    withCompletion.push_back(static_cast<bool>(completion));
    if (completion) {
      std::move(completion)(nlohmann::json(nullptr));
    }
  }
  std::vector<std::string> types() const {
    std::vector<std::string> result;
    for (const auto& message : sent) {
      result.push_back(message.type);
    }
    return result;
  }
  std::vector<Native2WebMessage> sent;
  // Whether each message came with a completion: senders that expect no answer must not wait for one.
  std::vector<bool> withCompletion;
};

// Records the names (and user information) of the notifications posted on a centre.
class PostedNotifications {
 public:
  PostedNotifications(platform::NotificationCenter& center, std::vector<std::string> names) {
    for (const auto& name : names) {
      observers_.emplace_back(center, name, [this](const platform::Notification& note) {
        posted.push_back(note);
      });
    }
  }
  std::vector<std::string> names() const {
    std::vector<std::string> result;
    for (const auto& note : posted) {
      result.push_back(note.name);
    }
    return result;
  }
  std::vector<platform::Notification> posted;

 private:
  std::vector<platform::ScopedObserver> observers_;
};

}  // namespace kz::testing
