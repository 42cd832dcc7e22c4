#pragma once

#include "bridge/handlers/sign_in_settings_vault.h"
#include "bridge/inspector_gate.h"
#include "foundation/language_manager.h"
#include "foundation/mqw_user_tool.h"
#include "foundation/native2web_message_sending.h"
#include "foundation/print_line.h"
#include "foundation/settings_manager.h"
#include "foundation/notification_names.h"
#include "foundation/web2native_message_handler.h"
#include "platform/notification_center.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace kz {


// What a new sign-in asks of the devices: close the idle ones and hand every connected one the new token.
class SignInDevices {
 public:
  virtual ~SignInDevices() = default;
  virtual void closeAllDevices() = 0;
  virtual void refreshUserToken() = 0;
};

// The page's settings: "set" stores text under a key (validating some keys and acting on others: sign-in and
// sign-out, the language, the reduced bit rate, the web inspector); "get" and "mac-get" answer the stored text.
// Main thread only.
class SettingMessageHandler final : public Web2NativeMessageHandler {
 public:
  struct Collaborators {
    SettingsManager& settings;
    SignInSettingsVault& signInSettings;
    MQWUserTool& users;
    SignInDevices& devices;
    LanguageManager& language;
    const InspectorGate& inspector;
    platform::NotificationCenter& notifications;
    Native2WebMessageSending& replies;
    PrintLine printLine = printToStandardOutput;
  };

  explicit SettingMessageHandler(Collaborators collaborators);

  void handle(const Web2NativeMessage& message) override;
  void handleSet(const Web2NativeMessage& message);
  void handleGet(const Web2NativeMessage& message);

  // Text as is, Booleans (and the numbers 0 and 1) as "true"/"false", whole numbers in decimal, arrays and objects
  // as compact JSON; nothing for anything else.
  static std::optional<std::string> settingText(const nlohmann::json& value);
  static bool isOnWord(const std::string& text);

  std::string effectiveCloseWebviewDebugMode() const;
  std::string effectiveWebviewDebugMode() const;

 private:
  void storeText(const std::string& key, const std::string& text);
  std::optional<std::string> storedText(const std::string& key) const;
  void storeConverted(const std::string& key, const nlohmann::json& value, const std::string& warning);
  void storeCloudphoneSize(const nlohmann::json& value);
  void storeBatchPositionSort(const nlohmann::json& value);
  void signInOrOut(const nlohmann::json& value);
  void setWebviewDebugMode(const std::string& key, const nlohmann::json& value);
  void setOtherKey(const std::string& key, const nlohmann::json& value);
  static std::string valueForLog(const std::string& key, const nlohmann::json& value);

  Collaborators c_;
};

}  // namespace kz
