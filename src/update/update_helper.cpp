#include "update/update_helper.h"

#include "platform/file_handles.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/json_text.h"
#include "update/app_bundle.h"
#include "update/update_note.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <utility>

namespace kz {
namespace {

bool sameFolder(const fs::path& left, const fs::path& right) {
  std::error_code leftError;
  std::error_code rightError;
  const fs::path leftPath = fs::weakly_canonical(left, leftError);
  const fs::path rightPath = fs::weakly_canonical(right, rightError);
  return !leftError && !rightError && leftPath == rightPath;
}

// The task file is a short JSON text; anything much larger is not one the client wrote.
constexpr std::uintmax_t kMaxTaskFileBytes = 1024 * 1024;

// Owned by the current user and writable by nobody else: only then can no one else have put it there or changed it.
bool isPrivateFolder(const fs::path& folder) {
  const auto status = platform::fileStatus(folder, platform::FinalLink::examine);
  return status && status->type == fs::file_type::directory && status->isPrivate();
}

std::optional<std::string> readPrivateFile(const fs::path& file) {
  auto text = platform::readRegularFile(file, kMaxTaskFileBytes, {.requirePrivate = true});
  return text ? std::optional<std::string>(std::move(text).value()) : std::nullopt;
}

bool injected(const char* description, const std::string& wanted) {
  std::istringstream faults(description == nullptr ? "" : description);
  for (std::string fault; std::getline(faults, fault, ',');) {
    if (fault == wanted) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string lockRefusal(const InstallLock& lock, const fs::path& install) {
  if (lock.busy()) {
    return UpdateNote::kInstallBusy;
  }
  // The lock file cannot be made or is not the user's own: the install is not the user's to change.
  const auto outcome = AppFolderSwap::whoMayReplace(install);
  return UpdateNote::reasonFor(outcome == AppFolderSwap::Outcome::replaced ? AppFolderSwap::Outcome::notUsersToWrite
                                                                           : outcome);
}

std::optional<int> parseProcessID(const std::string& text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return std::nullopt;
  }
  long long value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  value = negative ? -value : value;
  if (value < INT32_MIN || value > INT32_MAX) {
    return std::nullopt;
  }
  return static_cast<int>(value);
}

UpdateHelper::UpdateHelper(Environment environment, UpdatePackage& package)
    : environment_(std::move(environment)), package_(package) {}

bool UpdateHelper::run(const std::vector<std::string>& arguments) {
  const auto found = std::find(arguments.begin(), arguments.end(), kSwitch);
  if (found == arguments.end() || std::distance(found, arguments.end()) < 3) {
    return false;
  }
  const auto task = acceptedTask(*(found + 1));
  const auto processID = parseProcessID(*(found + 2));
  if (!task || !processID) {
    return false;
  }
  // Held from the moment the task is accepted until the swap has copied from it: a name can be taken over while the
  // helper waits for the client to quit, and the folder is the user's own and private, so nothing in it changes.
  const platform::HeldPrivateFolder unpacked(task->mountedVolumePath);
  if (!unpacked.held()) {
    return false;
  }
  const fs::path taskFile = *(found + 1);
  const InstallLock lock(environment_.ownInstallFolder);
  if (!lock.held()) {
    finish(taskFile, *task, lockRefusal(lock, environment_.ownInstallFolder));
    return true;
  }
  // Left for the next start should this process die before it has put the install right.
  UpdateNote{task->targetVersion, UpdateNote::kInterrupted}.writeTo(environment_.updatesFolder,
                                                                    environment_.beforeNoteRename);
  if (!waitForExit(*processID)) {
    finish(taskFile, *task, UpdateNote::kOldClientStillRunning);
  } else if (const auto failure = replace(unpacked.entry(fs::path(task->sourceAppPath).filename()));
             failure != AppFolderSwap::Outcome::stopped) {
    finish(taskFile, *task, failure ? std::optional(UpdateNote::reasonFor(*failure)) : std::nullopt);
  }
  return true;
}

// Only a task the client itself can have written is acted on: a private file in its private Updates folder that
// replaces the app folder this very executable runs from with an app folder at the top of a package it unpacked.
std::optional<UpdateTask> UpdateHelper::acceptedTask(const fs::path& taskFile) const {
  if (environment_.ownInstallFolder.empty() || !sameFolder(taskFile.parent_path(), environment_.updatesFolder) ||
      !isPrivateFolder(environment_.updatesFolder)) {
    return std::nullopt;
  }
  const auto text = readPrivateFile(taskFile);
  if (!text) {
    return std::nullopt;
  }
  auto task = UpdateTask::fromJson(platform::parseJson(*text));
  if (!task || !sameFolder(task->targetAppPath, environment_.ownInstallFolder)) {
    return std::nullopt;
  }
  const fs::path unpacked = fs::path(task->mountedVolumePath).lexically_normal();
  if (!package_.isAttachedFolder(unpacked) || !isPrivateFolder(unpacked) ||
      fs::path(task->sourceAppPath).lexically_normal().parent_path() != unpacked) {
    return std::nullopt;
  }
  return task;
}

bool UpdateHelper::waitForExit(int processID) const {
  for (int poll = 0; environment_.processExists(processID); ++poll) {
    if (poll >= environment_.maximumPolls) {
      return false;
    }
    environment_.pause();
  }
  return true;
}

std::optional<AppFolderSwap::Outcome> UpdateHelper::replace(const fs::path& source) const {
  AppFolderSwap::Options options = environment_.swap;
  options.record = swapRecordIn(environment_.updatesFolder);
  const auto outcome =
      AppFolderSwap(environment_.ownInstallFolder, platform::kBundleIdentifier, std::move(options))
          .replaceWith(source);
  return outcome == AppFolderSwap::Outcome::replaced ? std::nullopt : std::optional(outcome);
}

// Whatever came of the swap, the unpacked package and the download go, and a client starts: the new one, or the old
// one with the note saying why it is still the old one.
void UpdateHelper::finish(const fs::path& taskFile, const UpdateTask& task,
                          const std::optional<std::string>& failure) const {
  if (failure) {
    UpdateNote{task.targetVersion, *failure}.writeTo(environment_.updatesFolder, environment_.beforeNoteRename);
  } else {
    UpdateNote::removeFrom(environment_.updatesFolder);
  }
  package_.detach(task.mountedVolumePath);
  // The package is removed only from the Updates folder, whatever the task file says; the task file lies there.
  std::error_code ignored;
  if (isInsideFolder(task.packagePath, environment_.updatesFolder)) {
    fs::remove(task.packagePath, ignored);
  }
  fs::remove(taskFile, ignored);
  if (auto bundle = AppBundle::open(environment_.ownInstallFolder); bundle && bundle->executable) {
    environment_.launch(*bundle->executable);
  }
}

void UpdateHelper::recoverInterruptedSwap(const fs::path& ownInstallFolder, const fs::path& updatesFolder) {
  // Without a record of a swap nothing beside the install is the updater's, so there is nothing to put right.
  std::error_code ignored;
  if (!fs::exists(fs::symlink_status(swapRecordIn(updatesFolder), ignored))) {
    return;
  }
  if (const InstallLock lock(ownInstallFolder); lock.held()) {
    AppFolderSwap::recover(ownInstallFolder, platform::kBundleIdentifier, swapRecordIn(updatesFolder));
  }
}

platform::BeforeRename UpdateHelper::injectedNoteFault(const char* description, const fs::path& note) {
  if (!injected(description, "kill-before-noteRename")) {
    return {};
  }
  return [note](const fs::path&) {
    if (std::error_code ignored; fs::exists(note, ignored)) {
      std::raise(SIGKILL);
    }
  };
}

AppFolderSwap::Options UpdateHelper::injectedFaults(const char* description) {
  AppFolderSwap::Options options;
  if (description == nullptr) {
    return options;
  }
  using Step = AppFolderSwap::Step;
  constexpr std::array<std::pair<const char*, Step>, 5> kSteps = {{{"stage", Step::stage},
                                                                   {"exchange", Step::exchange},
                                                                   {"installNew", Step::installNew},
                                                                   {"keepBackup", Step::keepBackup},
                                                                   {"removeBackup", Step::removeBackup}}};
  std::istringstream faults(description);
  for (std::string fault; std::getline(faults, fault, ',');) {
    if (fault == "refuse-exchange") {
      options.exchangeRefused = true;
    } else if (fault == "no-space") {
      options.availableBytes = 0;
    } else if (fault == "kill-before-recordRename") {
      options.beforeRecordRename = [](const fs::path&) { std::raise(SIGKILL); };
    }
    for (const auto& [name, step] : kSteps) {
      if (fault == std::string("kill-before-") + name) {
        options.gate = [killed = step](Step next) {
          if (next == killed) {
            std::raise(SIGKILL);
          }
          return true;
        };
      }
    }
  }
  return options;
}

bool UpdateHelper::runIfNeeded(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  const RunningClient client = RunningClient::current();
  const platform::Folders folders;
  const fs::path updates = updatesFolder(folders, client.bundle.identifier);
  if (std::find(arguments.begin(), arguments.end(), kSwitch) == arguments.end()) {
    recoverInterruptedSwap(client.bundle.path, updates);
    return false;
  }
  // The client it starts begins in the user's home, not in the app folder: nothing it leaves in its working folder
  // (a core file) may end up in the next update's app folder.
  const fs::path home = folders.home();
  ArchiveUpdatePackage package(folders);
  Environment environment{
      .ownInstallFolder = client.bundle.path,
      .updatesFolder = updates,
      .processExists = [](int processID) { return platform::processIsRunning(processID); },
      .pause = [] { std::this_thread::sleep_for(kPollInterval); },
      .launch =
          [home](const fs::path& executable) {
            (void)platform::spawnDetached(
                platform::ProcessRequest{.executable = executable, .workingDirectory = home});
          },
      .swap = injectedFaults(std::getenv("KZ_UPDATE_HELPER_FAULT")),
      .beforeNoteRename = injectedNoteFault(std::getenv("KZ_UPDATE_HELPER_FAULT"), updates / UpdateNote::kFileName),
  };
  return UpdateHelper(std::move(environment), package).run(arguments);
}

}  // namespace kz
