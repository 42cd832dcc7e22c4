#pragma once

#include "bridge/handlers/cloud_phone_device_control.h"
#include "foundation/native2web_message_sending.h"
#include "foundation/web2native_message_handler.h"
#include "platform/main_queue.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kz {

inline constexpr const char* kTransFileTaskErrorDomain = "TransFileTask";

// The page's batch install: each listed device fetches a file from an address; each transfer's end and each
// task query is answered to the page from the main queue.
class InstallMessageHandler final : public Web2NativeMessageHandler {
 public:
  InstallMessageHandler(CloudPhoneDeviceControl& devices, platform::MainQueue& mainQueue,
                        Native2WebMessageSending& page);

  void handle(const Web2NativeMessage& message) override;

 private:
  void handleBatchInstall(const Web2NativeMessage& message);
  void handleQueryTransFileTask(const Web2NativeMessage& message);
  void installEntry(const nlohmann::json& entry);
  // Called on the main thread; the reply goes out in a later main-queue turn while the handler lives.
  void sendInstallResponse(const FrameworkError& error, std::int64_t deviceID, const std::string& requestId,
                           const std::string& url);
  void sendQueryTransFileTaskResponse(const std::optional<KZTransFileStatusObc>& status, const FrameworkError& error,
                                      std::int64_t deviceID, const std::string& requestId);
  void sendOnMain(Native2WebMessage message);

  CloudPhoneDeviceControl& devices_;
  platform::MainQueue& mainQueue_;
  Native2WebMessageSending& page_;
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace kz
