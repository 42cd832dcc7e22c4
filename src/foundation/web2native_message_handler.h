#pragma once

#include "foundation/web2native_message.h"

namespace kz {

// Every page-message handler: receives each message of the types it was registered for.
class Web2NativeMessageHandler {
 public:
  virtual ~Web2NativeMessageHandler() = default;
  virtual void handle(const Web2NativeMessage& message) = 0;
};

}  // namespace kz
