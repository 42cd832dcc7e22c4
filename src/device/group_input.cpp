/*
 * Mirrors the input of one main device to the other members of its group. Input enters through
 * sendInput, which applies it to the one device or, for the main device of a running group, passes
 * it to mirrorInput. Membership is kept as flags in the shared device records, and their version
 * tells whether the cached follower list still holds. generation_ rises when a group is switched
 * on, switched off or paused, which drops delayed inputs from before.
 */
#include "device/group_input.h"

#include "foundation/kz_log.h"
#include "platform/number_text.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace kz {

namespace {

constexpr double kMaximumSyncDelaySeconds = 1000;

// IDs as a sorted list in array form: ["1", "2"].
std::string sortedListText(std::vector<std::string> ids) {
  // The parameter is a copy, so the caller's order is untouched. The order is that of text: "10"
  // comes before "2".
  std::sort(ids.begin(), ids.end());
  std::string text = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    text += (i == 0 ? "\"" : ", \"") + ids[i] + "\"";
  }
  return text + "]";
}

}  // namespace

GroupInput::GroupInput(std::shared_ptr<DeviceRecords> records, std::shared_ptr<DeviceRegistry> registry,
                       std::shared_ptr<DeviceLeases> leases, platform::MainQueue& mainQueue, PrintLine printLine)
    : records_(std::move(records)),
      registry_(std::move(registry)),
      leases_(std::move(leases)),
      mainQueue_(mainQueue),
      printLine_(std::move(printLine)) {}

bool GroupInput::enableInputSync(const std::string& mainDeviceID, const std::vector<std::string>& memberDeviceIDs) {
  // A set, so a device that is main, member and playing counts once: 60 in the group and 50
  // playing, 10 of them in both, make 100 and pass. The check comes before any change, so a
  // refusal leaves a running group as it was.
  std::unordered_set<std::string> involved(memberDeviceIDs.begin(), memberDeviceIDs.end());
  involved.insert(mainDeviceID);
  for (const auto& deviceID : records_->playingDeviceIDs()) {
    involved.insert(deviceID);
  }
  if (involved.size() > kMaximumInputSyncDevices) {
    KZLog("群控超过活跃设备上限 100，未切换群控", LogTag::web, LogLevel::error);
    return false;
  }

  // The old group has to go first: its followers' touches are lifted while it is still known, and
  // its member flags would otherwise remain beside the new ones.
  disableInputSync();
  ++generation_;
  mainDeviceID_ = mainDeviceID;
  for (const auto& deviceID : memberDeviceIDs) {
    records_->recordFor(deviceID).inputSyncMember = true;
  }
  records_->recordFor(mainDeviceID).inputSyncMember = true;
  records_->membersChanged();
  // Set before the warm-up, because a member that fails on the spot runs disableInputSync(), and
  // setting this afterwards would switch the emptied group on again.
  isEnabled_ = true;

  // Copied: a member that fails at once switches the group off and empties the set.
  for (const auto& deviceID : records_->inputSyncMembers()) {
    warmUpMember(deviceID);
  }

  std::vector<std::string> notAdded;
  // Read again after the warm-up, which may have ended the group; the line below then shows [].
  std::vector<std::string> current = records_->inputSyncMembers();
  for (const auto& deviceID : current) {
    if (!records_->deviceOf(deviceID)) {
      notAdded.push_back(deviceID);
    }
  }
  if (!notAdded.empty()) {
    printLine_("⚠️ 批量输入同步设备尚未添加: " + sortedListText(notAdded));
  }
  printLine_("批量输入同步已开启，主控: " + mainDeviceID + "，设备: " + sortedListText(current));
  // False when a member failed during the warm-up, as that cleared the main ID.
  return mainDeviceID_ == mainDeviceID;
}

void GroupInput::releaseFollowerTouches() {
  if (!isEnabled_) {
    return;
  }
  std::vector<std::string> members = records_->inputSyncMembers();
  // The main device's touch is ended too. It is added here if it is not a member, so that it is
  // not ended twice.
  if (mainDeviceID_ && !records_->isInputSyncMember(*mainDeviceID_)) {
    members.push_back(*mainDeviceID_);
  }
  for (const auto& deviceID : members) {
    if (auto device = records_->deviceOf(deviceID)) {
      device->touchEnd();
    }
  }
}

void GroupInput::disableInputSync() {
  // Must come first: it does nothing once isEnabled_ is false and finds the devices through the
  // member flags cleared below.
  releaseFollowerTouches();
  ++generation_;
  mainDeviceID_.reset();
  const std::vector<std::string> formerMembers = records_->inputSyncMembers();
  for (const auto& deviceID : formerMembers) {
    records_->recordFor(deviceID).inputSyncMember = false;
  }
  records_->membersChanged();
  // A second pass, so that all flags are cleared and announced before a device is judged idle.
  for (const auto& deviceID : formerMembers) {
    records_->releaseIfIdle(deviceID);
  }
  isEnabled_ = false;
  registry_->postDrain();
  printLine_("批量输入同步已关闭");
}

// The member flags stay as they are. An input still waiting for its delay is dropped, since
// isEnabled_ is now false.
void GroupInput::forgetGroup() {
  mainDeviceID_.reset();
  isEnabled_ = false;
  records_->membersChanged();
}

void GroupInput::warmUpMember(const std::string& deviceID) {
  // Membership keeps the device connected, so the lease ends at once.
  leases_->withDeviceLease(
      deviceID, [weak = weak_from_this(), deviceID](KZDevicePtr device, FrameworkError error, LeaseRelease release) {
        if (!device) {
          if (auto self = weak.lock()) {
            self->memberDidFail(deviceID, error);
          }
        }
        release();
      });
}

void GroupInput::memberDidFail(const std::string& deviceID, const FrameworkError& error) {
  // The optional error as the platform describes one: "Optional(...)" around the error, "nil" without one.
  KZLog("群控设备连接失败 " + deviceID + ": " + (error ? "Optional(" + error->description() + ")" : std::string("nil")),
        LogTag::web, LogLevel::error);
  // When two members fail, the first ends the group and clears the flags; the second is then
  // logged and goes no further.
  if (!records_->isInputSyncMember(deviceID)) {
    return;
  }
  disableInputSync();
  if (auto page = outlets_.page.lock()) {
    page->sendBatchControlStatus(2);
  }
  if (auto toolbars = outlets_.toolbars.lock()) {
    toolbars->refreshInputSyncToolbarItems();
  }
}

void GroupInput::setInputSyncActive(bool active) {
  if (!mainDeviceID_) {
    return;
  }
  if (!active) {
    // While the old state still says enabled, so the followers' fingers are lifted.
    releaseFollowerTouches();
    // An input waiting from before the pause stays dropped even if the group resumes in time: with
    // a 5 s delay, a pause after 1 s and a resume after 2 s still discard it.
    ++generation_;
  }
  isEnabled_ = active;
  printLine_(std::string("批量输入同步已") + (active ? "继续" : "暂停"));
}

std::optional<bool> GroupInput::isInputSyncMain(const std::string& deviceID) const {
  // Without a main device the optional equals no ID, so the answer is none as well.
  if (mainDeviceID_ != deviceID) {
    return std::nullopt;
  }
  return isEnabled_;
}

void GroupInput::sendInput(const std::string& deviceID, DeviceAction action) {
  const DeviceRecord* record = records_->find(deviceID);
  if (!record || !record->device || !record->ready) {
    // Not connected yet: this device alone, once it is, under a lease held 2.0 s; never mirrored.
    leases_->withOneOffDeviceLease(deviceID, std::move(action));
    return;
  }
  // A reference of its own, since the action may change the records that `record` points into.
  const KZDevicePtr device = record->device;
  if (isEnabled_ && mainDeviceID_ == deviceID) {
    mirrorInput(deviceID, device, action);
    return;
  }
  action(device);
}

std::shared_ptr<const GroupInput::Followers> GroupInput::followers() {
  if (followers_ && followersVersion_ == records_->membershipVersion()) {
    return followers_;
  }
  auto followers = std::make_shared<Followers>();
  followers->allMembersReady = true;
  for (const auto& [deviceID, record] : records_->table()) {
    if (!record.inputSyncMember) {
      continue;
    }
    // Readiness counts the main device too, while the ID list below leaves it out.
    followers->allMembersReady = followers->allMembersReady && record.ready;
    if (deviceID != mainDeviceID_) {
      followers->ids.push_back(deviceID);
    }
  }
  std::sort(followers->ids.begin(), followers->ids.end());
  for (const auto& follower : followers->ids) {
    if (auto device = records_->deviceOf(follower)) {
      followers->devices.push_back(std::move(device));
    }
  }
  // A new list replaces the old one instead of changing it, because a running or delayed input may
  // still hold the old one.
  followers_ = std::move(followers);
  followersVersion_ = records_->membershipVersion();
  return followers_;
}

void GroupInput::mirrorInput(const std::string& mainDeviceID, const KZDevicePtr& mainDevice,
                             const DeviceAction& action) {
  // The list is held for this call: an action may change the group (a device failing on the spot).
  const auto followers = this->followers();
  // A group with a member that is not ready gets nothing, the main device included, so the devices stay alike.
  if (!followers->allMembersReady) {
    return;
  }
  action(mainDevice);

  const double delay = delaySeconds();
  if (delay == 0) {
    for (const auto& device : followers->devices) {
      action(device);
    }
    return;
  }
  // Later, the followers' devices are looked up anew: one may have gone in the meantime.
  mainQueue_.postAfter(
      platform::seconds(delay), [weak = weak_from_this(), mainDeviceID, followers, action, generation = generation_] {
        auto self = weak.lock();
        // The generation catches a group that was switched off and on again with the same main
        // device during the delay.
        if (!self || !self->isEnabled_ || self->mainDeviceID_ != mainDeviceID || self->generation_ != generation) {
          return;
        }
        self->applyToFollowers(followers->ids, action);
      });
}

void GroupInput::applyToFollowers(const std::vector<std::string>& followers, const DeviceAction& action) {
  for (const auto& follower : followers) {
    if (auto device = records_->deviceOf(follower)) {
      action(device);
    }
  }
}

double GroupInput::delaySeconds() const {
  std::optional<std::string> text;
  if (outlets_.settings != nullptr) {
    text = outlets_.settings->string(SettingsKey::syncTime);
  }
  const auto value = platform::parseWholeNumber(text.value_or("0"));
  if (!value || std::isnan(*value)) {
    return 0;
  }
  // A missing or unreadable setting has become 0 by now; "-3" gives 0, "2" gives 2 and "5000"
  // gives 1000. The exact 0 is what makes mirrorInput act at once.
  return std::clamp(*value, 0.0, kMaximumSyncDelaySeconds);
}

}  // namespace kz
