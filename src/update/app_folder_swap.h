#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace kz {

namespace fs = std::filesystem;

// Replaces an installed app folder with a new one so that a process killed at any moment leaves either the old or
// the new install whole: the new folder is copied completely to "<folder>.staging" beside the install (the same file
// system, so the swap is renames only), checked, exchanged with the install in one atomic step, and the old folder
// is kept as "<folder>.backup" until the new install has checked out. recover() tidies up after an interrupted run.
class AppFolderSwap {
 public:
  enum class Step {
    stage,         // copy the new folder to the staging folder
    exchange,      // the install and the staging folder trade places
    keepBackup,    // the old install, now under the staging name, becomes the backup
    removeBackup,  // the new install has checked out
  };
  // Asked before each step; false stops the swap right there, as if the process had been killed.
  using StepGate = std::function<bool(Step)>;

  AppFolderSwap(fs::path target, std::string identifier, StepGate gate = {});

  // True when the new folder is installed. False changes nothing that recover() would not put right: the target or
  // the source is not an app folder of this identifier, a leftover is not ours to remove, a step failed or the gate
  // stopped it.
  bool replaceWith(const fs::path& source);

  // Puts right what an interrupted swap left beside the target: with a whole install, staging and backup folders
  // are removed; with a broken or missing one, the backup comes back. Touches nothing when neither exists, and
  // removes only real folders of the current user.
  static void recover(const fs::path& target, const std::string& identifier);

  static fs::path stagingPathFor(const fs::path& target);
  static fs::path backupPathFor(const fs::path& target);

 private:
  bool allowed(Step step) const { return !gate_ || gate_(step); }
  bool stage(const fs::path& source) const;
  bool exchange() const;
  bool undoExchange() const;

  fs::path target_;
  fs::path staging_;
  fs::path backup_;
  std::string identifier_;
  StepGate gate_;
};

}  // namespace kz
