#pragma once

#include "bridge/web_crypto_store.h"
#include "foundation/native2web_message_sending.h"
#include "foundation/web2native_message_handler.h"
#include "platform/weak_guard.h"

namespace kz {

// "encrypt" and "decrypt": one value or an array of values to tokens and back, answered to the asking page under
// the request's type and identifier. Any failing item fails the whole request, without a reply. The store answers
// later, on the main queue; an answer for a handler that is gone by then is dropped.
class WebCryptoMessageHandler final : public Web2NativeMessageHandler {
 public:
  WebCryptoMessageHandler(WebCryptoStore& store, Native2WebMessageSending& replies);

  void handle(const Web2NativeMessage& message) override;

 private:
  void handleEncrypt(const Web2NativeMessage& message);
  void handleDecrypt(const Web2NativeMessage& message);

  WebCryptoStore& store_;
  Native2WebMessageSending& replies_;
  platform::WeakGuard weakGuard_;  // last
};

}  // namespace kz
