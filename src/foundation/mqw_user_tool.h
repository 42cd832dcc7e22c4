#pragma once

#include "foundation/devices_closing.h"
#include "foundation/kz_domestic_user.h"
#include "foundation/player_windows_closing.h"
#include "foundation/print_line.h"
#include "foundation/secure_storage_manager.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"

#include <optional>
#include <string>

namespace kz {

inline constexpr const char* kUserLoginNotification = "user_login";
inline constexpr const char* kUserLogoutNotification = "user_logout";

// The signed-in user's store: the record lives only in its encrypted file, and every reader loads it again, so
// there is no copy in memory to go stale. A user is signed in exactly while the file loads.
class MQWUserTool {
 public:
  // The window registry and the device layer are above this one; until the application has them, signing out has
  // no windows or devices to close and the pointers stay null.
  MQWUserTool(SecureStorageManager& storageManager, platform::NotificationCenter& notificationCenter,
              platform::MainQueue& mainQueue, PlayerWindowsClosing* windows = nullptr,
              DevicesClosing* devices = nullptr, PrintLine printLine = printToStandardOutput);

  bool saveUser(const KZDomesticUser& user);
  bool logout();
  std::optional<KZDomesticUser> loadUser() const;

  SecureStorageManager& storageManager() const { return storageManager_; }
  static const std::string& credentialsKey();
  static const std::string& userDataFile();

 private:
  SecureStorageManager& storageManager_;
  platform::NotificationCenter& notificationCenter_;
  platform::MainQueue& mainQueue_;
  PlayerWindowsClosing* windows_;
  DevicesClosing* devices_;
  PrintLine printLine_;
};

}  // namespace kz
