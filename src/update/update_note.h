#pragma once

#include "update/app_folder_swap.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kz {

namespace fs = std::filesystem;

// What the update helper leaves in the Updates folder for the client it starts after it did not install an update:
// the version it was to install and one sentence why it is not installed. Written before the helper touches
// anything, so a helper killed part way leaves it too; a client that runs the version it names drops it.
struct UpdateNote {
  static constexpr const char* kFileName = "update-note.json";
  static constexpr const char* kInterrupted = "更新安装途中被中断，已保留当前版本";
  static constexpr const char* kInstallBusy = "另一个客户端正在更新此安装";
  static constexpr const char* kOldClientStillRunning = "旧版本未能退出，更新未安装";

  // An install a package manager put there is updated the way it was installed.
  static constexpr const char* kManagedByPackageManager = "此安装由软件包管理器更新";
  // Put before the reason wherever the client tells the user why the update it restarted for did not land.
  static constexpr const char* kNotInstalledPrefix = "客户端更新未安装：";

  std::string targetVersion;
  std::string reason;

  // The sentence for a swap that did not replace the install; short enough for the update window's one detail line.
  static std::string reasonFor(AppFolderSwap::Outcome outcome);

  bool writeTo(const fs::path& updatesFolder, const platform::BeforeRename& beforeRename = {}) const;
  static void removeFrom(const fs::path& updatesFolder);
  // Reads and removes the note; nothing when there is none or it does not read.
  static std::optional<UpdateNote> takeFrom(const fs::path& updatesFolder);
};

}  // namespace kz
