#pragma once

#include "platform/file_handles.h"
#include "platform/files.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kz {

namespace fs = std::filesystem;

// Replaces an installed app folder with a new one so that a process killed at any moment leaves either the old or
// the new install whole: the new folder is copied completely to "<folder>.staging" beside the install (the same file
// system, so the swap is renames only), checked, exchanged with the install in one atomic step, and the old folder
// is kept as "<folder>.backup" until the new install has checked out. Before it makes anything beside the install it
// writes a record naming the install; recover() tidies up after an interrupted run, and only when that record says
// the folders beside the install are the swap's own. The caller holds the install's InstallLock throughout.
class AppFolderSwap {
 public:
  enum class Step {
    stage,         // copy the new folder to the staging folder
    exchange,      // the install and the staging folder trade places (or, where they cannot, the install moves aside)
    installNew,    // only where they cannot: the staged folder takes the install's name
    keepBackup,    // the old install, now under the staging name, becomes the backup
    removeBackup,  // the new install has checked out
  };
  // Asked before each step; false stops the swap right there, as if the process had been killed.
  using StepGate = std::function<bool(Step)>;

  enum class Outcome {
    replaced,
    managedByPackageManager,  // a package manager installed it: it updates it, for root too
    notUsersToWrite,          // the current user cannot write the install or the folder it lies in
    ownedByAnotherUser,       // the current user could write it (root), but the install is another user's
    noRoom,           // the install's file system has no room for a copy of the new folder
    notAppFolders,    // the install or the new folder is not an app folder of this identifier
    namesTaken,       // something the swap did not make stands at the staging or backup name
    lockIsALink,         // a link stands at the install lock's name
    lockIsAnotherUsers,  // the install lock's file is another user's
    lockIsNotAFile,      // something other than a file stands at the install lock's name
    lockNotUsable,       // the user's own install lock file cannot be opened or made private
    failed,           // a step failed; the old install is in place
    stopped,          // the gate stopped it
  };

  struct Options {
    fs::path record;  // the swap's record, in the updater's own folder
    StepGate gate;    // none in the client; tests stop the swap part way
    platform::BeforeRename beforeRecordRename;  // none in the client; tests kill the process mid-write of the record
    bool exchangeRefused = false;                  // behave as on a file system that cannot exchange two folders
    std::optional<std::uintmax_t> availableBytes;  // the install's free space as tests pretend it; else the real one
  };

  AppFolderSwap(fs::path target, std::string identifier, Options options);

  // Replaced, or why not. Any outcome but stopped leaves the old install in place and nothing of the swap beside it.
  Outcome replaceWith(const fs::path& source);

  // What stands in the way of replacing the target with the source, found without touching either.
  static Outcome check(const fs::path& target, const fs::path& source, const std::string& identifier,
                       std::optional<std::uintmax_t> availableBytes = std::nullopt);
  // Whether the current user may replace the install (replaced), or why not: a package manager's install, one the user
  // cannot write (the folder it lies in, or a folder of the install), one with a folder of another user's, or one
  // whose lock file is not the user's own file.
  static Outcome whoMayReplace(const fs::path& target);

  // Puts right what an interrupted swap of the target left, when the record names the target: with a whole install,
  // staging and backup folders are removed; with a missing or broken one, the backup (else a whole staged copy) comes
  // back. Without such a record nothing beside the install is touched, whoever made it.
  static void recover(const fs::path& target, const std::string& identifier, const fs::path& record);

  static fs::path stagingPathFor(const fs::path& target);
  static fs::path backupPathFor(const fs::path& target);
  static fs::path lockPathFor(const fs::path& target);

 private:
  bool allowed(Step step) const { return !options_.gate || options_.gate(step); }
  bool stage(const fs::path& source, Outcome& failure) const;
  Outcome exchangeWithStaging() const;  // replaced when the staged folder has taken the install's name
  bool undoExchange() const;
  bool writeRecord() const;
  void removeRecord() const;

  fs::path target_;
  fs::path staging_;
  fs::path backup_;
  std::string identifier_;
  Options options_;
};

// One install is changed by one process at a time, from whichever home it is updated. The lock is a private file
// beside the install ("<folder>.lock"), which keeps its identity while the install's own folder is swapped and which
// only its owner can open: a user who may not change the install cannot hold it. Created when first taken.
class InstallLock {
 public:
  explicit InstallLock(const fs::path& target) : lock_(AppFolderSwap::lockPathFor(target)) {}
  bool held() const { return lock_.held(); }
  bool busy() const { return lock_.busy(); }
  // Whether a process holds the lock now, without creating the lock file when there is none.
  static bool isHeld(const fs::path& target) {
    return platform::ExclusiveFileLock(AppFolderSwap::lockPathFor(target), platform::ExclusiveFileLock::WhenMissing::fail)
        .busy();
  }

 private:
  platform::ExclusiveFileLock lock_;
};

}  // namespace kz
