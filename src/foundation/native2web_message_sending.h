#pragma once

#include "foundation/native2web_message.h"
#include "platform/once_callback.h"
#include "platform/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace kz {

// The way to the web page: evaluates the message's script in the most recently created web view. The completion,
// when given, receives the script's result (null for none) or an error of domain "Native2Web".
class Native2WebMessageSending {
 public:
  using Completion = platform::OnceCallback<void(platform::Result<nlohmann::json>)>;

  virtual ~Native2WebMessageSending() = default;
  virtual void send(const Native2WebMessage& message, Completion completion = nullptr) = 0;

  // Tells the page the state of group input; the outcome is not reported.
  void sendBatchControlStatus(std::int64_t status) {
    send(Native2WebMessage{"batch-control-status", std::nullopt, {{"status", status}}, std::nullopt});
  }

  // Asks the page to open the device before or after this one in its list; the outcome is not reported.
  void sendOpenNewCloudphone(std::int64_t deviceId, bool previous) {
    send(Native2WebMessage{"notify-open-new-cloudphone",
                           std::nullopt,
                           {{"deviceId", deviceId}, {"type", previous ? "open-prev-cloudphone" : "open-next-cloudphone"}},
                           std::nullopt});
  }
};

}  // namespace kz
