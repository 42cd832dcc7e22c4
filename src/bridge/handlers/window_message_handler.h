#pragma once

#include "bridge/native2web_message_sender.h"
#include "bridge/upload_page_messages.h"
#include "foundation/web2native_message_handler.h"
#include "platform/notification_center.h"
#include "platform/ui/services.h"
#include "platform/weak_guard.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kz {

// The manual client-update check; the update module lives above the bridge, so the application wires it.
class ManualUpdateChecking {
 public:
  virtual ~ManualUpdateChecking() = default;
  virtual void checkForUpdateManually() = 0;
};

// Reinstalls the web package for the repair command; wired by the application to the web content manager.
class WebPackageRepairing {
 public:
  using RepairResult = std::function<void(bool success, const std::string& message)>;
  virtual ~WebPackageRepairing() = default;
  virtual bool authorizeDocumentsFolder(const std::filesystem::path& folder) = 0;
  // From the last download address or the start-up version entry, else the built-in package.
  virtual void reinstall(RepairResult result) = 0;
};

// A page's request for a web pop-up showing a route of the front end.
struct PopupRequest {
  std::string localFilePath;  // the entry page followed by the route
  std::string windowId;
  double width = 800;
  double height = 600;
};

struct WindowCommandEnvironment {
  Native2WebMessageSender& sender;
  platform::NotificationCenter& notifications;
  platform::ui::Workspace& workspace;
  platform::ui::OpenPanel& openPanel;
  platform::MainQueue& mainQueue;
  MultiFileUploadManager& uploadQueue;
  UserFileUploading& uploader;
  ManualUpdateChecking& updates;
  WebPackageRepairing& repair;
  std::filesystem::path documentsFolder;
  std::function<std::vector<std::int64_t>()> openPlayerDeviceIds;
  std::function<std::optional<std::filesystem::path>()> entryPage;
  std::function<void(const PopupRequest&)> openPopup;
};

// The page's window commands, the browser, the update check, pop-ups, messages between the main page and pop-up
// pages, the file existence query, the web-package repair and the upload commands. The window commands themselves
// have no native effect: the front end draws its own frame. Main thread only.
class WindowMessageHandler final : public Web2NativeMessageHandler {
 public:
  static constexpr const char* kDefaultRepairVersion = "0.6.87";

  WindowMessageHandler(const WindowCommandEnvironment& environment, PrintLine printLine = printToStandardOutput);

  void handle(const Web2NativeMessage& message) override;

 private:
  void changeWindowSize(const nlohmann::json& data);
  void answerOpenPlayers(const Web2NativeMessage& message);
  void answerFileExists(const nlohmann::json& data);
  void openBrowser(const nlohmann::json& data);
  void openNewWindow(const nlohmann::json& data);
  void relay(const Web2NativeMessage& message, const char* label, const char* notification);
  void repairWebContent();
  void repairFolderChosen(const std::optional<std::vector<std::filesystem::path>>& folders);
  void reportRepair(bool success, const std::string& message);
  void sendMessageBox(const std::string& title, const std::string& message);
  void send(const std::string& type, nlohmann::json data, std::optional<std::string> requestId = std::nullopt);

  const WindowCommandEnvironment& environment_;
  PrintLine printLine_;
  UploadPageMessages uploads_;
  platform::WeakGuard guard_;  // last
};

}  // namespace kz
