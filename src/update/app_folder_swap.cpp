#include "update/app_folder_swap.h"

#include "platform/files.h"
#include "update/app_bundle.h"

#include <cerrno>

namespace kz {
namespace {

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

fs::path withSuffix(const fs::path& target, const char* suffix) {
  fs::path path = target.has_filename() ? target : target.parent_path();
  path += suffix;
  return path;
}

}  // namespace

AppFolderSwap::AppFolderSwap(fs::path target, std::string identifier, StepGate gate)
    : target_(std::move(target)),
      staging_(stagingPathFor(target_)),
      backup_(backupPathFor(target_)),
      identifier_(std::move(identifier)),
      gate_(std::move(gate)) {}

fs::path AppFolderSwap::stagingPathFor(const fs::path& target) { return withSuffix(target, ".staging"); }

fs::path AppFolderSwap::backupPathFor(const fs::path& target) { return withSuffix(target, ".backup"); }

bool AppFolderSwap::replaceWith(const fs::path& source) {
  recover(target_, identifier_);
  if (!isAppFolder(target_, identifier_) || !isAppFolder(source, identifier_) || somethingAt(staging_) ||
      somethingAt(backup_)) {
    return false;
  }
  if (!allowed(Step::stage)) {
    return false;
  }
  if (!stage(source)) {
    removeOwnFolder(staging_);
    return false;
  }
  if (!allowed(Step::exchange)) {
    return false;
  }
  if (!exchange()) {
    removeOwnFolder(staging_);
    return false;
  }
  if (!allowed(Step::keepBackup)) {
    return false;
  }
  if (somethingAt(staging_) && !renamed(staging_, backup_)) {
    return false;  // the old install stays under the staging name; recover() removes it once the new one checks out
  }
  if (!isAppFolder(target_, identifier_)) {
    undoExchange();
    return false;
  }
  if (!allowed(Step::removeBackup)) {
    return false;
  }
  removeOwnFolder(backup_);
  return true;
}

// The staged copy is checked as a whole before anything of the install moves.
bool AppFolderSwap::stage(const fs::path& source) const {
  std::error_code error;
  fs::copy(source, staging_, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
  return !error && isAppFolder(staging_, identifier_);
}

// A file system without atomic exchange gets two renames; in between, recover() finds the backup and no install.
bool AppFolderSwap::exchange() const {
  const auto exchange = platform::exchangePaths(staging_, target_);
  if (exchange) {
    return true;
  }
  if (!exchangeUnsupported(exchange.error())) {
    return false;
  }
  if (!renamed(target_, backup_)) {
    return false;
  }
  if (renamed(staging_, target_)) {
    return true;
  }
  renamed(backup_, target_);
  return false;
}

bool AppFolderSwap::undoExchange() const {
  if (!exchanged(backup_, target_)) {
    return false;
  }
  return removeOwnFolder(backup_);
}

void AppFolderSwap::recover(const fs::path& target, const std::string& identifier) {
  const fs::path staging = stagingPathFor(target);
  const fs::path backup = backupPathFor(target);
  if (!somethingAt(staging) && !somethingAt(backup)) {
    return;
  }
  if (!isAppFolder(target, identifier)) {
    // The old install is preferred; a whole staged copy has passed the same checks as an install.
    const fs::path* whole = isAppFolder(backup, identifier)    ? &backup
                            : isAppFolder(staging, identifier) ? &staging
                                                               : nullptr;
    if (whole == nullptr || !removeOwnFolder(target) || !renamed(*whole, target)) {
      return;
    }
  }
  removeOwnFolder(staging);
  removeOwnFolder(backup);
}

}  // namespace kz
