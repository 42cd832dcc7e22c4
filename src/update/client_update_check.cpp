/*
 * Picks a client update offer out of the service's version document and hands it, or an alert, to
 * callbacks posted on the main queue. makeUpdateInfo does the choosing without touching object
 * state: it takes the highest-versioned entry, fills each field from the first source that has it,
 * and gives nothing unless the version is newer and the address usable. A manual check goes
 * through the same path as checkClientUpdate, but also tells the user when there is no offer or
 * the request failed.
 */
#include "update/client_update_check.h"

#include "foundation/kz_log.h"
#include "platform/http.h"
#include "update/version_comparison.h"

#include <vector>

namespace kz {
namespace {

// The list under newPC hides the top-level one as soon as it is present, even when it is empty;
// bestEntry then finds no entry. The pointer leads into the document, which must outlive it.
const std::vector<ForceInfo>* candidatesOf(const VersionResponse& document) {
  if (document.newPC && document.newPC->forceInfo) {
    return &*document.newPC->forceInfo;
  }
  if (document.forceInfo) {
    return &*document.forceInfo;
  }
  return nullptr;
}

// Among equal versions the first entry wins; a missing version counts as "0".
const ForceInfo* bestEntry(const std::vector<ForceInfo>* candidates) {
  if (candidates == nullptr) {
    return nullptr;
  }
  const ForceInfo* best = nullptr;
  for (const auto& entry : *candidates) {
    if (best == nullptr ||
        compareVersionsNumerically(entry.pcClientVersion.value_or("0"), best->pcClientVersion.value_or("0")) > 0) {
      best = &entry;
    }
  }
  return best;
}

// The first source that has the field.
template <typename T>
std::optional<T> firstOf(std::initializer_list<const std::optional<T>*> sources) {
  for (const auto* source : sources) {
    // A null source stands for a missing entry or newPC. A present but empty string still counts
    // as having the field.
    if (source != nullptr && source->has_value()) {
      return **source;
    }
  }
  return std::nullopt;
}

// The lower-cased extension of the address's path; the query and fragment do not count.
std::string pathExtension(const std::string& address) {
  const auto scheme = address.find("://");
  const auto pathStart = address.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  if (pathStart == std::string::npos) {
    return "";
  }
  // Without a query or fragment the length is huge and substr stops at the end of the address. A
  // path of "/a/b.KZPKG?x=1" gives "kzpkg".
  const std::string path = address.substr(pathStart, address.find_first_of("?#", pathStart) - pathStart);
  const std::string name = path.substr(path.rfind('/') + 1);
  const auto dot = name.rfind('.');
  // A name that only starts with a dot, such as ".kzpkg", has no extension.
  if (dot == std::string::npos || dot == 0) {
    return "";
  }
  return asciiLowercased(name.substr(dot + 1));
}

std::string replacingLineBreakTags(const std::string& notes) {
  static constexpr std::string_view kTag = "<br />";
  std::string lines;
  std::size_t from = 0;
  for (auto at = notes.find(kTag); at != std::string::npos; at = notes.find(kTag, from)) {
    lines.append(notes, from, at - from).push_back('\n');
    // For "a<br />b" the tag is at 1, so the search resumes at 7 and "b" is appended after the
    // loop.
    from = at + kTag.size();
  }
  return lines.append(notes, from);
}

}  // namespace

ClientUpdateCheck::ClientUpdateCheck(platform::MainQueue& mainQueue, std::string runningVersion,
                                     PresentUpdate presentUpdate, ShowAlert showAlert)
    : mainQueue_(mainQueue),
      runningVersion_(std::move(runningVersion)),
      presentUpdate_(std::move(presentUpdate)),
      showAlert_(std::move(showAlert)) {}

std::optional<UpdateInfo> ClientUpdateCheck::makeUpdateInfo(const VersionResponse& document,
                                                            const std::string& runningVersion) {
  const ForceInfo* best = bestEntry(candidatesOf(document));
  const NewPCInfo* newPC = document.newPC ? &*document.newPC : nullptr;
  const auto fromEntry = [&](auto member) { return best != nullptr ? &(best->*member) : nullptr; };
  const auto fromNewPC = [&](auto member) { return newPC != nullptr ? &(newPC->*member) : nullptr; };

  // Fields fall back separately: an entry with a version but no address takes the address from
  // newPC, else from the top level.
  const auto version = firstOf<std::string>({fromEntry(&ForceInfo::pcClientVersion),
                                             fromNewPC(&NewPCInfo::pcClientVersion), &document.pcClientVersion});
  const auto address = firstOf<std::string>({fromEntry(&ForceInfo::pcClientDownload),
                                             fromNewPC(&NewPCInfo::pcClientDownload), &document.pcClientDownload});
  // An equal version is no offer either.
  if (!version || compareVersionsNumerically(*version, runningVersion) <= 0) {
    return std::nullopt;
  }
  if (!address || !platform::isValidHttpUrl(*address) || pathExtension(*address) != kUpdatePackageExtension) {
    return std::nullopt;
  }
  const auto notes = firstOf<std::string>({fromEntry(&ForceInfo::pcClientUpdateContent),
                                           fromNewPC(&NewPCInfo::pcClientUpdateContent), &document.pcClientUpdateContent});
  UpdateInfo info;
  info.version = *version;
  info.downloadURL = *address;
  // The checksum and the mandatory flag have no top-level fallback; lacking a checksum does not
  // withhold the offer.
  info.sha256 = firstOf<std::string>({fromEntry(&ForceInfo::pcClientSHA256), fromNewPC(&NewPCInfo::pcClientSHA256)});
  info.isMandatory = firstOf<bool>({fromEntry(&ForceInfo::pcClientIsMandatory), fromNewPC(&NewPCInfo::pcClientIsMandatory)})
                         .value_or(false);
  if (notes) {
    info.releaseNotes = replacingLineBreakTags(*notes);
  }
  return info;
}

void ClientUpdateCheck::checkClientUpdate(const VersionResponse& document, bool alertWhenLatest) {
  auto offer = makeUpdateInfo(document, runningVersion_);
  if (!offer) {
    LogInfo("当前已是最新客户端版本，或接口未返回有效的 DMG 更新参数", LogTag::app);
    if (alertWhenLatest) {
      showUpdateAlert("暂无更新", "当前已经是最新版本");
    }
    return;
  }
  // The task owns copies of the callback and the offer, so it does not reach back into this object
  // when it runs later.
  mainQueue_.post([present = presentUpdate_, offer = std::move(*offer)] { present(offer); });
}

void ClientUpdateCheck::handleManualUpdateCheckResult(const NetworkResult<VersionResponse>& result) {
  if (result.ok()) {
    checkClientUpdate(result.value(), true);
    return;
  }
  const std::string text = result.error().errorDescription();
  LogError("重新获取客户端更新信息失败：" + text, LogTag::app);
  showUpdateAlert("检查更新失败", text);
}

void ClientUpdateCheck::showUpdateAlert(const std::string& title, const std::string& message) {
  mainQueue_.post([show = showAlert_, title, message] { show(title, message); });
}

}  // namespace kz
