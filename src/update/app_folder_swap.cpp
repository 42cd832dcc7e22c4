#include "update/app_folder_swap.h"

#include "platform/files.h"
#include "platform/json_reading.h"
#include "platform/json_text.h"
#include "update/app_bundle.h"
#include "update/package_manager_query.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <vector>

namespace kz {
namespace {

using Outcome = AppFolderSwap::Outcome;

constexpr const char* kRecordTargetKey = "target";
constexpr std::uintmax_t kMaxRecordBytes = 64 * 1024;
// Beside the files' bytes a copy takes blocks for its folders and for each file's last, partly filled block.
constexpr std::uintmax_t kBytesPerEntry = 8 * 1024;
constexpr std::uintmax_t kSpareBytes = 16 * 1024 * 1024;

bool somethingAt(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(path, ignored));
}

// A real folder of the current user: what this client makes beside its install, and nothing else is removed there.
bool isOwnFolder(const fs::path& path) {
  const auto status = platform::fileStatus(path, platform::FinalLink::examine);
  return status && status->type == fs::file_type::directory && status->ownedByCurrentUser;
}

bool removeOwnFolder(const fs::path& path) {
  if (!somethingAt(path)) {
    return true;
  }
  if (!isOwnFolder(path)) {
    return false;
  }
  std::error_code error;
  fs::remove_all(path, error);
  return !error;
}

bool renamed(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::rename(from, to, error);
  return !error;
}

// Both names stay taken throughout, so the install is never missing, not even for an instant.
bool exchanged(const fs::path& left, const fs::path& right) { return platform::exchangePaths(left, right).ok(); }

// The file system cannot exchange two names in one step.
bool exchangeUnsupported(const platform::Error& failure) {
  return failure.code == EINVAL || failure.code == ENOSYS || failure.code == EOPNOTSUPP;
}

bool outOfRoom(const std::error_code& error) { return error.value() == ENOSPC || error.value() == EDQUOT; }

fs::path withSuffix(const fs::path& target, const char* suffix) {
  fs::path path = target.has_filename() ? target : target.parent_path();
  path += suffix;
  return path;
}

// An install starts when its metadata reads and the executable it names is there; what else its folder holds does
// not stop it, so it does not make it broken either.
bool isWholeInstall(const fs::path& folder) {
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(folder, error))) {
    return false;
  }
  const auto bundle = AppBundle::open(folder);
  return bundle && bundle->executable && fs::is_regular_file(fs::symlink_status(*bundle->executable, error));
}

std::optional<std::uintmax_t> bytesToCopy(const fs::path& folder) {
  std::uintmax_t bytes = 0;
  std::error_code error;
  for (auto entry = fs::recursive_directory_iterator(folder, error); !error && entry != fs::recursive_directory_iterator();
       entry.increment(error)) {
    bytes += kBytesPerEntry;
    if (entry->is_regular_file(error)) {
      bytes += entry->file_size(error);
    }
  }
  return error ? std::nullopt : std::optional(bytes);
}

bool hasRoom(const fs::path& target, const fs::path& source, std::optional<std::uintmax_t> availableBytes) {
  const auto needed = bytesToCopy(source);
  if (!needed) {
    return false;
  }
  if (!availableBytes) {
    std::error_code error;
    const auto space = fs::space(target.parent_path(), error);
    if (error) {
      return false;
    }
    availableBytes = space.available;
  }
  return *availableBytes >= *needed + kSpareBytes;
}

bool recordNames(const fs::path& record, const fs::path& target) {
  const auto text = platform::readRegularFile(record, kMaxRecordBytes, {.requirePrivate = true});
  if (!text) {
    return false;
  }
  const auto named = platform::jsonStringMember(platform::parseJson(*text), kRecordTargetKey);
  return named && fs::path(*named).lexically_normal() == target.lexically_normal();
}

// What stands at the install lock's name when it cannot be the lock: a link is never followed, and another user's
// file is one that user could hold. None when the name is free (the lock makes its file) or the user's own file
// the lock can use.
std::optional<Outcome> lockFileProblem(const fs::path& lock) {
  const auto status = platform::fileStatus(lock, platform::FinalLink::examine);
  if (!status) {
    return std::nullopt;
  }
  if (status->type == fs::file_type::symlink) {
    return Outcome::lockIsALink;
  }
  if (status->type != fs::file_type::regular) {
    return Outcome::lockIsNotAFile;
  }
  if (!status->ownedByCurrentUser) {
    return Outcome::lockIsAnotherUsers;
  }
  // Taking it once puts the user's own file right (made private, given back its write bit) before anything is
  // downloaded for the update; a file that cannot be put right is told now. One held by another process is in use.
  const platform::ExclusiveFileLock probe(lock, platform::ExclusiveFileLock::WhenMissing::fail);
  return probe.held() || probe.busy() ? std::nullopt : std::optional(Outcome::lockNotUsable);
}

}  // namespace

AppFolderSwap::AppFolderSwap(fs::path target, std::string identifier, Options options)
    : target_(std::move(target)),
      staging_(stagingPathFor(target_)),
      backup_(backupPathFor(target_)),
      identifier_(std::move(identifier)),
      options_(std::move(options)) {}

fs::path AppFolderSwap::stagingPathFor(const fs::path& target) { return withSuffix(target, ".staging"); }

fs::path AppFolderSwap::backupPathFor(const fs::path& target) { return withSuffix(target, ".backup"); }

fs::path AppFolderSwap::lockPathFor(const fs::path& target) { return withSuffix(target, ".lock"); }

Outcome AppFolderSwap::whoMayReplace(const fs::path& target) {
  if (PackageManagerQuery{}.owns(target)) {
    return Outcome::managedByPackageManager;
  }
  if (!platform::isWritableFolder(target.parent_path())) {
    return Outcome::notUsersToWrite;
  }
  // What the swap moves and removes: every folder of the install.
  std::vector<fs::path> folders = {target};
  std::error_code error;
  for (auto entry = fs::recursive_directory_iterator(target, error); !error && entry != fs::recursive_directory_iterator();
       entry.increment(error)) {
    if (entry->is_directory(error) && !entry->is_symlink(error)) {
      folders.push_back(entry->path());
    }
  }
  if (error) {
    return Outcome::notUsersToWrite;
  }
  bool othersFolder = false;
  for (const auto& folder : folders) {
    const auto status = platform::fileStatus(folder, platform::FinalLink::examine);
    if (!status || !platform::isWritableFolder(folder)) {
      return Outcome::notUsersToWrite;
    }
    othersFolder = othersFolder || !status->ownedByCurrentUser;
  }
  if (othersFolder) {
    return Outcome::ownedByAnotherUser;
  }
  return lockFileProblem(lockPathFor(target)).value_or(Outcome::replaced);
}

Outcome AppFolderSwap::check(const fs::path& target, const fs::path& source, const std::string& identifier,
                             std::optional<std::uintmax_t> availableBytes) {
  if (!isAppFolder(target, identifier) || !isAppFolder(source, identifier)) {
    return Outcome::notAppFolders;
  }
  if (const auto mayReplace = whoMayReplace(target); mayReplace != Outcome::replaced) {
    return mayReplace;
  }
  if (somethingAt(stagingPathFor(target)) || somethingAt(backupPathFor(target))) {
    return Outcome::namesTaken;
  }
  if (!hasRoom(target, source, availableBytes)) {
    return Outcome::noRoom;
  }
  return Outcome::replaced;
}

Outcome AppFolderSwap::replaceWith(const fs::path& source) {
  recover(target_, identifier_, options_.record);
  if (const auto possible = check(target_, source, identifier_, options_.availableBytes);
      possible != Outcome::replaced) {
    return possible;
  }
  if (!writeRecord()) {
    return Outcome::failed;
  }
  if (!allowed(Step::stage)) {
    return Outcome::stopped;
  }
  if (Outcome failure = Outcome::failed; !stage(source, failure)) {
    removeOwnFolder(staging_);
    removeRecord();
    return failure;
  }
  if (!allowed(Step::exchange)) {
    return Outcome::stopped;
  }
  if (const auto exchange = exchangeWithStaging(); exchange != Outcome::replaced) {
    return exchange;
  }
  if (!allowed(Step::keepBackup)) {
    return Outcome::stopped;
  }
  if (somethingAt(staging_) && !renamed(staging_, backup_)) {
    return Outcome::failed;  // the old install stays under the staging name; recover() removes it later
  }
  if (!isAppFolder(target_, identifier_)) {
    undoExchange();
    removeRecord();
    return Outcome::failed;
  }
  if (!allowed(Step::removeBackup)) {
    return Outcome::stopped;
  }
  removeOwnFolder(backup_);
  removeRecord();
  return Outcome::replaced;
}

// The staged copy is checked as a whole before anything of the install moves.
bool AppFolderSwap::stage(const fs::path& source, Outcome& failure) const {
  std::error_code error;
  fs::copy(source, staging_, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  if (error) {
    failure = outOfRoom(error) ? Outcome::noRoom : Outcome::failed;
    return false;
  }
  return isAppFolder(staging_, identifier_);
}

// A file system without atomic exchange gets two renames; a kill in between leaves the backup and no install, which
// the command in bin/ and recover() both put back. Any failure puts the old install back in place.
Outcome AppFolderSwap::exchangeWithStaging() const {
  const auto failed = [this] {
    removeOwnFolder(staging_);
    removeRecord();
    return Outcome::failed;
  };
  if (!options_.exchangeRefused) {
    const auto exchange = platform::exchangePaths(staging_, target_);
    if (exchange) {
      return Outcome::replaced;
    }
    if (!exchangeUnsupported(exchange.error())) {
      return failed();
    }
  }
  if (!renamed(target_, backup_)) {
    return failed();
  }
  if (!allowed(Step::installNew)) {
    return Outcome::stopped;
  }
  if (renamed(staging_, target_)) {
    return Outcome::replaced;
  }
  renamed(backup_, target_);
  return failed();
}

bool AppFolderSwap::undoExchange() const {
  if (!exchanged(backup_, target_)) {
    return false;
  }
  return removeOwnFolder(backup_);
}

bool AppFolderSwap::writeRecord() const {
  const nlohmann::json record = {{kRecordTargetKey, target_.lexically_normal().string()}};
  const auto text = platform::exactJsonText(record);
  return text && platform::writeFileAtomically(options_.record, *text, platform::kPrivateFileMode,
                                               options_.beforeRecordRename)
                     .ok();
}

void AppFolderSwap::removeRecord() const {
  std::error_code ignored;
  fs::remove(options_.record, ignored);
}

void AppFolderSwap::recover(const fs::path& target, const std::string& identifier, const fs::path& record) {
  if (!recordNames(record, target)) {
    return;
  }
  const fs::path staging = stagingPathFor(target);
  const fs::path backup = backupPathFor(target);
  if (!isWholeInstall(target)) {
    // The old install is preferred; a whole staged copy has passed the same checks as an install.
    const fs::path* whole = isAppFolder(backup, identifier)    ? &backup
                            : isAppFolder(staging, identifier) ? &staging
                                                               : nullptr;
    if (whole == nullptr || !removeOwnFolder(target) || !renamed(*whole, target)) {
      return;
    }
  }
  if (removeOwnFolder(staging) && removeOwnFolder(backup)) {
    std::error_code ignored;
    fs::remove(record, ignored);
  }
}

}  // namespace kz
