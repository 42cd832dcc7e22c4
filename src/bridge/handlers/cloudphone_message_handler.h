#pragma once

#include "bridge/handlers/cloud_phone_device_control.h"
#include "bridge/handlers/player_window_registry.h"
#include "foundation/mqw_user_tool.h"
#include "foundation/native2web_message_sending.h"
#include "foundation/print_line.h"
#include "foundation/settings_manager.h"
#include "foundation/web2native_message_handler.h"
#include "platform/main_queue.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kz {

// The page's device list and device actions: registering devices and keeping their token in step, removing them,
// opening, switching and closing player windows, previews, clipboard paste, shell commands and group input.
// Main thread only; the window work of some types runs on a later main-queue turn.
class CloudphoneMessageHandler final : public Web2NativeMessageHandler {
 public:
  // Keeps a preview image where the page loads it from (the local server's "/screenshot?deviceId=").
  using PreviewImageStore = std::function<void(std::string imageData, const std::string& deviceID)>;

  struct Collaborators {
    CloudPhoneDeviceControl& devices;
    PlayerWindowRegistry& windows;
    MQWUserTool& users;
    SettingsManager& settings;
    platform::MainQueue& mainQueue;
    Native2WebMessageSending& page;
    PreviewImageStore previewImages;
    PrintLine printLine = printToStandardOutput;
  };

  explicit CloudphoneMessageHandler(Collaborators collaborators);

  void handle(const Web2NativeMessage& message) override;

  static std::optional<DeviceOptions> parseDeviceOptions(const nlohmann::json& entry);
  // Text of at least one character as is, an integer in decimal, another number in JSON form; else nothing.
  static std::optional<std::string> deviceIDText(const nlohmann::json& value);
  static std::optional<std::vector<std::string>> textList(const nlohmann::json& value);

 private:
  void handleRequestAdb(const Web2NativeMessage& message);
  void handleUpdateToken(const Web2NativeMessage& message);
  void handleAddCloudphone(const Web2NativeMessage& message);
  void handleDeleteCloudphone(const Web2NativeMessage& message);
  void handleOpenCloudphone(const Web2NativeMessage& message);
  void handleOpenAtExist(const Web2NativeMessage& message);
  void handleCloseAll();
  void handleCloseSelected(const Web2NativeMessage& message);
  void handleMoreCloudphoneOpen(const Web2NativeMessage& message);
  void handlePreview(const Web2NativeMessage& message);
  void handleLocalPreviewPath(const Web2NativeMessage& message);
  void handlePaste(const Web2NativeMessage& message);
  void handleBatchControl(const Web2NativeMessage& message);
  void handleBatchControlStatus(const Web2NativeMessage& message);

  // Writes the page's token into the stored user record's sign, and says how that went.
  enum class SignUpdate { saved, noRecord, saveFailed };
  SignUpdate updateStoredSign(const std::string& token);
  void sendUpdateTokenResponses(std::int64_t code, const std::vector<std::int64_t>& deviceIDs);
  void stopGroupControlBeforeClose();
  void switchWindowDevice(std::int64_t oldID, std::int64_t newID, const std::string& name);
  void openWindows(const std::vector<nlohmann::json>& entries, bool arrange);
  void storePreviewImage(const std::optional<SnapshotInfo>& result, const std::string& deviceID,
                         const FrameworkError& error);
  void sendAdbResponseOnMain(std::int64_t deviceID, std::int64_t status, const std::string& msgId);
  void sendAdbResponse(std::int64_t deviceID, std::int64_t status, const std::string& msgId);
  void refreshToolbars();

  Collaborators c_;
  // Answers that arrive later (commands, snapshots, queued window work) are dropped once the handler is gone
  // with its page.
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace kz
