/*
 * Turns a swap outcome into a sentence for the user and passes it, with the target version,
 * through a small JSON file. writeTo replaces that file atomically, and takeFrom deletes it as it
 * reads. Both members that writeTo stores are required on reading, so a half-filled note counts as
 * none.
 */
#include "update/update_note.h"

#include "platform/files.h"
#include "platform/json_reading.h"
#include "platform/json_text.h"

#include <nlohmann/json.hpp>

namespace kz {
namespace {

constexpr std::uintmax_t kMaxNoteBytes = 64 * 1024;

}  // namespace

std::string UpdateNote::reasonFor(AppFolderSwap::Outcome outcome) {
  using Outcome = AppFolderSwap::Outcome;
  // With no default label, a compiler can warn when a new outcome is left out. Replaced and failed
  // break out to the general copy-failure sentence at the end.
  switch (outcome) {
    case Outcome::managedByPackageManager: return kManagedByPackageManager;
    case Outcome::notUsersToWrite: return "当前用户无法写入安装目录";
    case Outcome::ownedByAnotherUser: return "安装目录属于其他用户";
    case Outcome::noRoom: return "安装目录所在磁盘空间不足";
    case Outcome::notAppFolders: return "安装目录或安装包不是独立的应用文件夹";
    case Outcome::namesTaken: return "安装目录旁已有备份或暂存文件夹";
    case Outcome::lockIsALink: return "安装目录旁的锁文件是一个链接";
    case Outcome::lockIsAnotherUsers: return "安装目录旁的锁文件属于其他用户";
    case Outcome::lockIsNotAFile: return "安装目录旁的锁文件不是普通文件";
    case Outcome::lockNotUsable: return "安装目录旁的锁文件无法使用";
    case Outcome::stopped: return kInterrupted;
    case Outcome::replaced:
    case Outcome::failed: break;
  }
  return "复制新版本失败，已保留当前版本";
}

bool UpdateNote::writeTo(const fs::path& updatesFolder, const platform::BeforeRename& beforeRename) const {
  const auto text = platform::exactJsonText(nlohmann::json{{"targetVersion", targetVersion}, {"reason", reason}});
  // If the text could not be made, the && stops before the disk is touched and the result is
  // false.
  return text && platform::writeFileAtomically(updatesFolder / kFileName, *text, platform::kPrivateFileMode,
                                               beforeRename)
                     .ok();
}

void UpdateNote::removeFrom(const fs::path& updatesFolder) {
  // The error_code overload keeps remove from throwing; a file that is not there is no error
  // either.
  std::error_code ignored;
  fs::remove(updatesFolder / kFileName, ignored);
}

std::optional<UpdateNote> UpdateNote::takeFrom(const fs::path& updatesFolder) {
  const fs::path file = updatesFolder / kFileName;
  const auto text = platform::readRegularFile(file, kMaxNoteBytes, {.requirePrivate = true});
  // Removed before the content is checked, so a note that does not parse is not met again at the
  // next start.
  removeFrom(updatesFolder);
  if (!text) {
    return std::nullopt;
  }
  const auto value = platform::parseJson(*text);
  auto version = platform::jsonStringMember(value, "targetVersion");
  auto reason = platform::jsonStringMember(value, "reason");
  if (!version || !reason) {
    return std::nullopt;
  }
  return UpdateNote{std::move(*version), std::move(*reason)};
}

}  // namespace kz
