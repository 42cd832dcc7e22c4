#include "update/update_helper.h"

#include "platform/files.h"
#include "platform/process.h"
#include "update/app_bundle.h"
#include "platform/json_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kz {
namespace {

bool sameFolder(const fs::path& left, const fs::path& right) {
  std::error_code leftError;
  std::error_code rightError;
  const fs::path leftPath = fs::weakly_canonical(left, leftError);
  const fs::path rightPath = fs::weakly_canonical(right, rightError);
  return !leftError && !rightError && leftPath == rightPath;
}

// Owned by the current user and writable by nobody else: only then can no one else have put it there or changed it.
bool isPrivate(const struct stat& status) {
  return status.st_uid == ::getuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool isPrivateFolder(const fs::path& folder) {
  struct stat status {};
  return ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && isPrivate(status);
}

// Read through the descriptor that was checked, so the file cannot be swapped between the check and the read.
std::optional<std::string> readPrivateFile(const fs::path& file) {
  const int descriptor = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) {
    return std::nullopt;
  }
  std::optional<std::string> text;
  struct stat status {};
  if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && isPrivate(status)) {
    text = platform::readWholeFile(fs::path("/proc/self/fd") / std::to_string(descriptor)).valueOr(std::string());
  }
  ::close(descriptor);
  return text;
}

// Held while a helper waits and swaps, so a client started meanwhile does not take its staging folder for a
// leftover. Released when the process ends, however it ends.
class SwapLock {
 public:
  explicit SwapLock(const fs::path& updatesFolder) {
    if (platform::createFolders(updatesFolder, platform::kPrivateFolderMode)) {
      descriptor_ = ::open((updatesFolder / "swap.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                           platform::kPrivateFileMode);
    }
    if (descriptor_ >= 0 && ::flock(descriptor_, LOCK_EX | LOCK_NB) != 0) {
      ::close(std::exchange(descriptor_, -1));
    }
  }
  ~SwapLock() {
    if (descriptor_ >= 0) {
      ::close(descriptor_);
    }
  }
  SwapLock(const SwapLock&) = delete;
  SwapLock& operator=(const SwapLock&) = delete;

  bool held() const { return descriptor_ >= 0; }

 private:
  int descriptor_ = -1;
};

}  // namespace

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
  const SwapLock lock(environment_.updatesFolder);
  if (lock.held() && waitForExit(*processID)) {
    replace(*task);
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

void UpdateHelper::replace(const UpdateTask& task) const {
  AppFolderSwap swap(environment_.ownInstallFolder, platform::kBundleIdentifier, environment_.swapGate);
  if (swap.replaceWith(task.sourceAppPath)) {
    finish(task);
  }
}

void UpdateHelper::finish(const UpdateTask& task) const {
  package_.detach(task.mountedVolumePath);
  if (auto bundle = AppBundle::open(environment_.ownInstallFolder); bundle && bundle->executable) {
    environment_.launch(*bundle->executable);
  }
  // The package is removed only from the Updates folder, whatever the task file says.
  if (isInsideFolder(task.packagePath, environment_.updatesFolder)) {
    std::error_code ignored;
    fs::remove(task.packagePath, ignored);
  }
}

void UpdateHelper::recoverInterruptedSwap(const fs::path& ownInstallFolder, const fs::path& updatesFolder) {
  std::error_code ignored;
  if (!fs::exists(fs::symlink_status(AppFolderSwap::stagingPathFor(ownInstallFolder), ignored)) &&
      !fs::exists(fs::symlink_status(AppFolderSwap::backupPathFor(ownInstallFolder), ignored))) {
    return;
  }
  if (const SwapLock lock(updatesFolder); lock.held()) {
    AppFolderSwap::recover(ownInstallFolder, platform::kBundleIdentifier);
  }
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
  ArchiveUpdatePackage package(folders);
  Environment environment{
      .ownInstallFolder = client.bundle.path,
      .updatesFolder = updates,
      .processExists = [](int processID) { return platform::processIsRunning(processID); },
      .pause = [] { std::this_thread::sleep_for(kPollInterval); },
      .launch =
          [](const fs::path& executable) {
            (void)platform::spawnDetached(platform::ProcessRequest{.executable = executable,
                                                                   .workingDirectory = executable.parent_path()});
          },
  };
  return UpdateHelper(std::move(environment), package).run(arguments);
}

}  // namespace kz
