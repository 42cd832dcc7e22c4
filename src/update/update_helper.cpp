#include "update/update_helper.h"

#include "platform/files.h"
#include "platform/process.h"
#include "update/app_bundle.h"
#include "platform/json_text.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <csignal>
#include <thread>

namespace kz {
namespace {

bool sameFolder(const fs::path& left, const fs::path& right) {
  std::error_code leftError;
  std::error_code rightError;
  const fs::path leftPath = fs::weakly_canonical(left, leftError);
  const fs::path rightPath = fs::weakly_canonical(right, rightError);
  return !leftError && !rightError && leftPath == rightPath;
}

bool somethingAt(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(path, ignored));
}

void removeQuietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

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

fs::path UpdateHelper::backupPathFor(const fs::path& target) {
  fs::path backup = target;
  if (!backup.has_filename()) {
    backup = backup.parent_path();
  }
  backup += ".backup";
  return backup;
}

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
  if (waitForExit(*processID)) {
    replace(*task);
  }
  return true;
}

// Only a task the client itself can have written is acted on: one in its Updates folder that replaces the install
// folder this very executable runs from.
std::optional<UpdateTask> UpdateHelper::acceptedTask(const fs::path& taskFile) const {
  auto text = platform::readWholeFile(taskFile);
  if (!text) {
    return std::nullopt;
  }
  auto task = UpdateTask::fromJson(platform::parseJson(*text));
  if (!task || environment_.ownInstallFolder.empty() || !sameFolder(taskFile.parent_path(), environment_.updatesFolder) ||
      !sameFolder(task->targetAppPath, environment_.ownInstallFolder) ||
      !isInsideFolder(task->sourceAppPath, task->mountedVolumePath)) {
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
  const fs::path target = task.targetAppPath;
  const fs::path backup = backupPathFor(target);
  removeQuietly(backup);
  if (somethingAt(target)) {
    std::error_code moved;
    fs::rename(target, backup, moved);
    if (moved) {
      return;
    }
  }
  std::error_code copied;
  fs::copy(task.sourceAppPath, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, copied);
  if (copied) {
    removeQuietly(target);
    if (somethingAt(backup)) {
      std::error_code ignored;
      fs::rename(backup, target, ignored);
    }
    return;
  }
  removeQuietly(backup);
  finish(task);
}

void UpdateHelper::finish(const UpdateTask& task) const {
  package_.detach(task.mountedVolumePath);
  if (auto bundle = AppBundle::open(task.targetAppPath); bundle && bundle->executable) {
    environment_.launch(*bundle->executable);
  }
  // The package is removed only from the Updates folder, whatever the task file says.
  if (isInsideFolder(task.packagePath, environment_.updatesFolder)) {
    std::error_code ignored;
    fs::remove(task.packagePath, ignored);
  }
}

bool UpdateHelper::runIfNeeded(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  if (std::find(arguments.begin(), arguments.end(), kSwitch) == arguments.end()) {
    return false;
  }
  const RunningClient client = RunningClient::current();
  const platform::Folders folders;
  ArchiveUpdatePackage package(folders);
  Environment environment{
      .ownInstallFolder = client.bundle.path,
      .updatesFolder = updatesFolder(folders, client.bundle.identifier),
      .processExists = [](int processID) { return ::kill(processID, 0) == 0; },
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
