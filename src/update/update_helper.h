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
// for the new one (AppFolderSwap) and starts the new client. Whenever it does not swap it starts the old client
// again, which finds an UpdateNote saying why. It shows nothing and logs nothing. Every start of the client without
// that switch first puts right a swap that a killed helper left half done.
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
    AppFolderSwap::Options swap;  // the record is set by the helper; tests set the rest
    platform::BeforeRename beforeNoteRename;  // none in the client; tests kill the helper mid-write of a note
  };

  // The swap's record, in the Updates folder: what recover() reads to know the folders beside the install are the
  // swap's own.
  static fs::path swapRecordIn(const fs::path& updatesFolder) { return updatesFolder / "swap-record.json"; }

  UpdateHelper(Environment environment, UpdatePackage& package);

  // False when the arguments hold no usable helper command (the process then starts as a normal client); true when
  // the helper ran, whatever came of it (the process then ends).
  bool run(const std::vector<std::string>& arguments);

  // The entry point used by main() before anything else starts.
  static bool runIfNeeded(int argc, char** argv);

  // Restores or tidies the app folder after an interrupted swap, unless a helper is at work on it right now.
  static void recoverInterruptedSwap(const fs::path& ownInstallFolder, const fs::path& updatesFolder);

  // Tests inject failures into the real helper through KZ_UPDATE_HELPER_FAULT, a comma-separated list of
  // "refuse-exchange", "no-space", "kill-before-<step>" (stage, exchange, installNew, keepBackup, removeBackup) and
  // "kill-before-recordRename" (the swap's record written to its temporary file, not renamed yet).
  static AppFolderSwap::Options injectedFaults(const char* description);
  // "kill-before-noteRename" in the same list: killed with a note that replaces the one already there (the outcome's,
  // over the first "cut short" one) written to its temporary file, not renamed yet.
  static platform::BeforeRename injectedNoteFault(const char* description, const fs::path& note);

 private:
  std::optional<UpdateTask> acceptedTask(const fs::path& taskFile) const;
  bool waitForExit(int processID) const;
  // Why the install was not replaced; nothing when it was.
  std::optional<AppFolderSwap::Outcome> replace(const fs::path& source) const;
  // Removes the package and the task file and starts a client, leaving the note when the install was not replaced.
  void finish(const fs::path& taskFile, const UpdateTask& task, const std::optional<std::string>& failure) const;

  Environment environment_;
  UpdatePackage& package_;
};

// Why the install was left alone when its lock was not to be had: another process holds it, or the user may not change
// the install.
std::string lockRefusal(const InstallLock& lock, const fs::path& install);

// A signed 32-bit decimal with an optional sign, nothing else; nothing for any other text.
std::optional<int> parseProcessID(const std::string& text);

}  // namespace kz
