#pragma once

#include "bridge/web_crypto_store.h"
#include "foundation/native2web_message_sending.h"
#include "foundation/web2native_message_handler.h"

namespace kz {

// "encrypt" and "decrypt": one value or an array of values to tokens and back, answered to the asking page under
// the request's type and identifier. Any failing item fails the whole request, without a reply.
class WebCryptoMessageHandler final : public Web2NativeMessageHandler {
 public:
  WebCryptoMessageHandler(WebCryptoStore& store, Native2WebMessageSending& replies);

  void handle(const Web2NativeMessage& message) override;

 private:
  void handleEncrypt(const Web2NativeMessage& message);
  void handleDecrypt(const Web2NativeMessage& message);

  WebCryptoStore& store_;
  Native2WebMessageSending& replies_;
};

}  // namespace kz
