/*
 * Keeps the signed-in user's record in one encrypted file through the storage manager and
 * announces sign-in and sign-out. Both change the file first and post their notification only once
 * that has succeeded, so an observer is not told of a change that failed.
 */
#include "foundation/mqw_user_tool.h"

namespace kz {

MQWUserTool::MQWUserTool(SecureStorageManager& storageManager, platform::NotificationCenter& notificationCenter,
                         platform::MainQueue& mainQueue, PlayerWindowsClosing* windows, DevicesClosing* devices,
                         PrintLine printLine)
    : storageManager_(storageManager),
      notificationCenter_(notificationCenter),
      mainQueue_(mainQueue),
      windows_(windows),
      devices_(devices),
      printLine_(std::move(printLine)) {}

const std::string& MQWUserTool::credentialsKey() {
  static const std::string key = "user_credentials";
  return key;
}

const std::string& MQWUserTool::userDataFile() {
  static const std::string file = "user_data.encrypted";
  return file;
}

bool MQWUserTool::saveUser(const KZDomesticUser& user) {
  if (!storageManager_.save(user, userDataFile())) {
    printLine_("用户数据保存失败");
    return false;
  }
  printLine_("用户数据保存成功");
  notificationCenter_.post(kUserLoginNotification);
  return true;
}

bool MQWUserTool::logout() {
  // When the file can't be deleted, sign-out stops here: windows and devices stay open and no
  // notification goes out.
  if (!storageManager_.deleteFile(userDataFile())) {
    printLine_("用户登出失败");
    return false;
  }
  // Windows first: closing all devices does nothing while a window still plays one.
  mainQueue_.runOrPost([windows = windows_, devices = devices_] {
    if (windows != nullptr) {
      windows->closeAll();
    }
    if (devices != nullptr) {
      devices->closeAllDevices();
    }
  });
  printLine_("用户登出成功");
  notificationCenter_.post(kUserLogoutNotification);
  return true;
}

std::optional<KZDomesticUser> MQWUserTool::loadUser() const {
  return storageManager_.load<KZDomesticUser>(userDataFile());
}

}  // namespace kz
