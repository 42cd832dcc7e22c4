#pragma once

#include "update/app_folder_swap.h"
#include "update/update_package.h"
#include "update/update_task.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kz {

namespace fs = std::filesystem;

// The second life of the client's executable during a self-update: started by the old client with
// "--kz-update-helper" <task file> <old process ID>, it waits for the old process to end, swaps its own app folder
// for the new one (AppFolderSwap) and starts the new client. It shows nothing and logs nothing. Every start of the
// client without that switch first puts right a swap that a killed helper left half done.
class UpdateHelper {
 public:
  static constexpr const char* kSwitch = "--kz-update-helper";
  static constexpr std::chrono::milliseconds kPollInterval{200};
  // A process ID can be reused by an unrelated process; past this the helper gives up and changes nothing.
  static constexpr int kMaximumPolls = 300;

  struct Environment {
    fs::path ownInstallFolder;
    fs::path updatesFolder;
    std::function<bool(int processID)> processExists;  // an ended but unreaped process counts as gone
    std::function<void()> pause;  // one poll interval
    std::function<void(const fs::path& executable)> launch;
    int maximumPolls = kMaximumPolls;
    AppFolderSwap::StepGate swapGate;  // none in the client; tests stop the swap part way
  };

  UpdateHelper(Environment environment, UpdatePackage& package);

  // False when the arguments hold no usable helper command (the process then starts as a normal client); true when
  // the helper ran, whatever came of it (the process then ends).
  bool run(const std::vector<std::string>& arguments);

  // The entry point used by main() before anything else starts.
  static bool runIfNeeded(int argc, char** argv);

  // Restores or tidies the app folder after an interrupted swap, unless a helper is at work on it right now.
  static void recoverInterruptedSwap(const fs::path& ownInstallFolder, const fs::path& updatesFolder);

 private:
  std::optional<UpdateTask> acceptedTask(const fs::path& taskFile) const;
  bool waitForExit(int processID) const;
  void replace(const UpdateTask& task) const;
  void finish(const UpdateTask& task) const;

  Environment environment_;
  UpdatePackage& package_;
};

// A signed 32-bit decimal with an optional sign, nothing else; nothing for any other text.
std::optional<int> parseProcessID(const std::string& text);

}  // namespace kz
