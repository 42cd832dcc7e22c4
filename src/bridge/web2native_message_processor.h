#pragma once

#include "bridge/message_types.h"
#include "foundation/web2native_message.h"
#include "foundation/log_types.h"
#include "foundation/web2native_message_handler.h"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kz {

// The handlers of one web view's page, by message type. Each web view owns its own table, so a message runs the
// handlers of the page that posted it, once, and the handlers go away with their view. Main thread only.
class Web2NativeMessageProcessor {
 public:
  // Appends the handler to the type's list; one handler may serve several types, and nothing is deduplicated.
  void registerHandler(Web2NativeMessageType type, std::shared_ptr<Web2NativeMessageHandler> handler);

  // The text the page posted; a text that is not a message is logged and dropped.
  void processJSONString(std::string_view text);
  // An object the page posted; one that is not a message is logged and dropped.
  void processDictionary(const nlohmann::json& dictionary);
  // Runs the handlers of the message's type in registration order. Handlers registered while it runs wait for the
  // next message. Each message is logged; an ask (a message that waits for its answer) that repeats the previous ask
  // of its type word for word logs below the default level, so a page's poll leaves one line, not one per turn.
  void dispatch(const Web2NativeMessage& message);

  size_t handlerCount(std::string_view type) const;

 private:
  LogLevel levelForLog(const Web2NativeMessage& message, const std::string& payload);

  std::map<std::string, std::vector<std::shared_ptr<Web2NativeMessageHandler>>, std::less<>> handlers_;
  // The payload of the last ask of each handled type, as logged.
  std::map<std::string, std::string, std::less<>> lastAsk_;
};

}  // namespace kz
