// Group input: one main device, members kept connected, and the main device's input mirrored to the others.

#include "device/cloud_phone_communicator.h"

#include "foundation/kz_log.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace kz {

namespace {

constexpr double kMaximumSyncDelaySeconds = 1000;

// IDs as a sorted list in array form: ["1", "2"].
std::string sortedListText(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  std::string text = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    text += (i == 0 ? "\"" : ", \"") + ids[i] + "\"";
  }
  return text + "]";
}

// The whole text as a number in the C locale (sign, exponent, "inf" and "nan" allowed; nothing around it), else
// none.
std::optional<double> parseWholeNumber(const std::string& text) {
  if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) {
    return std::nullopt;
  }
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  char* end = nullptr;
  const double value = strtod_l(text.c_str(), &end, cLocale);
  if (end != text.c_str() + text.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

void CloudPhoneCommunicator::setInputSyncOutlets(InputSyncOutlets outlets) { inputSyncOutlets_ = std::move(outlets); }

bool CloudPhoneCommunicator::enableInputSync(const std::string& mainDeviceID,
                                             const std::vector<std::string>& memberDeviceIDs) {
  std::unordered_set<std::string> involved(memberDeviceIDs.begin(), memberDeviceIDs.end());
  involved.insert(mainDeviceID);
  for (const auto& [deviceID, record] : records_) {
    if (record.playingDevice) {
      involved.insert(deviceID);
    }
  }
  if (involved.size() > kMaximumInputSyncDevices) {
    KZLog("群控超过活跃设备上限 100，未切换群控", LogTag::web, LogLevel::error);
    return false;
  }

  disableInputSync();
  ++inputSyncGeneration_;
  inputSyncMainDeviceID_ = mainDeviceID;
  for (const auto& deviceID : memberDeviceIDs) {
    recordFor(deviceID).inputSyncMember = true;
  }
  recordFor(mainDeviceID).inputSyncMember = true;
  inputSyncMembersChanged();
  isInputSyncEnabled_ = true;

  // Copied: a member that fails at once switches the group off and empties the set.
  for (const auto& deviceID : inputSyncMembers()) {
    warmUpInputSyncMember(deviceID);
  }

  std::vector<std::string> notAdded;
  std::vector<std::string> current = inputSyncMembers();
  for (const auto& deviceID : current) {
    if (!deviceOf(deviceID)) {
      notAdded.push_back(deviceID);
    }
  }
  if (!notAdded.empty()) {
    collaborators_.printLine("⚠️ 批量输入同步设备尚未添加: " + sortedListText(notAdded));
  }
  collaborators_.printLine("批量输入同步已开启，主控: " + mainDeviceID + "，设备: " + sortedListText(current));
  return inputSyncMainDeviceID_ == mainDeviceID;
}

void CloudPhoneCommunicator::warmUpInputSyncMember(const std::string& deviceID) {
  // Membership keeps the device connected, so the lease ends at once.
  withDeviceLease(deviceID, [weak = weak_from_this(), deviceID](KZDevicePtr device, FrameworkError error,
                                                               ReleaseCallback release) {
    if (!device) {
      if (auto self = weak.lock()) {
        self->inputSyncMemberDidFail(deviceID, error);
      }
    }
    release();
  });
}

void CloudPhoneCommunicator::inputSyncMemberDidFail(const std::string& deviceID, const FrameworkError& error) {
  // The optional error as the platform describes one: "Optional(...)" around the error, "nil" without one.
  KZLog("群控设备连接失败 " + deviceID + ": " + (error ? "Optional(" + error->description() + ")" : std::string("nil")),
        LogTag::web, LogLevel::error);
  if (!isInputSyncMember(deviceID)) {
    return;
  }
  disableInputSync();
  if (auto page = inputSyncOutlets_.page.lock()) {
    page->sendBatchControlStatus(2);
  }
  if (auto toolbars = inputSyncOutlets_.toolbars.lock()) {
    toolbars->refreshInputSyncToolbarItems();
  }
}

void CloudPhoneCommunicator::setInputSyncActive(bool active) {
  if (!inputSyncMainDeviceID_) {
    return;
  }
  if (!active) {
    // While the old state still says enabled, so the followers' fingers are lifted.
    releaseFollowerTouches();
    ++inputSyncGeneration_;
  }
  isInputSyncEnabled_ = active;
  collaborators_.printLine(std::string("批量输入同步已") + (active ? "继续" : "暂停"));
}

bool CloudPhoneCommunicator::hasInputSyncMain() const { return inputSyncMainDeviceID_.has_value(); }

std::optional<bool> CloudPhoneCommunicator::isInputSyncMain(const std::string& deviceID) const {
  if (inputSyncMainDeviceID_ != deviceID) {
    return std::nullopt;
  }
  return isInputSyncEnabled_;
}

void CloudPhoneCommunicator::sendInput(const std::string& deviceID, DeviceAction action) {
  const DeviceRecord* record = findRecord(deviceID);
  if (!record || !record->device || !record->ready) {
    // Not connected yet: this device alone, once it is, under a lease held 2.0 s; never mirrored.
    withOneOffDeviceLease(deviceID, std::move(action));
    return;
  }
  const KZDevicePtr device = record->device;
  if (isInputSyncEnabled_ && inputSyncMainDeviceID_ == deviceID) {
    mirrorInput(deviceID, device, action);
    return;
  }
  action(device);
}

std::shared_ptr<const CloudPhoneCommunicator::InputSyncFollowers> CloudPhoneCommunicator::inputSyncFollowers() {
  if (inputSyncFollowers_) {
    return inputSyncFollowers_;
  }
  auto followers = std::make_shared<InputSyncFollowers>();
  followers->allMembersReady = true;
  for (const auto& [deviceID, record] : records_) {
    if (!record.inputSyncMember) {
      continue;
    }
    followers->allMembersReady = followers->allMembersReady && record.ready;
    if (deviceID != inputSyncMainDeviceID_) {
      followers->ids.push_back(deviceID);
    }
  }
  std::sort(followers->ids.begin(), followers->ids.end());
  for (const auto& follower : followers->ids) {
    if (auto device = deviceOf(follower)) {
      followers->devices.push_back(std::move(device));
    }
  }
  inputSyncFollowers_ = std::move(followers);
  return inputSyncFollowers_;
}

void CloudPhoneCommunicator::mirrorInput(const std::string& mainDeviceID, const KZDevicePtr& mainDevice,
                                         const DeviceAction& action) {
  // The list is held for this call: an action may change the group (a device failing on the spot).
  const auto followers = inputSyncFollowers();
  // A group with a member that is not ready gets nothing, the main device included, so the devices stay alike.
  if (!followers->allMembersReady) {
    return;
  }
  action(mainDevice);

  const double delay = inputSyncDelaySeconds();
  if (delay == 0) {
    for (const auto& device : followers->devices) {
      action(device);
    }
    return;
  }
  // Later, the followers' devices are looked up anew: one may have gone in the meantime.
  collaborators_.mainQueue.postAfter(
      platform::seconds(delay),
      [weak = weak_from_this(), mainDeviceID, followers, action, generation = inputSyncGeneration_] {
        auto self = weak.lock();
        if (!self || !self->isInputSyncEnabled_ || self->inputSyncMainDeviceID_ != mainDeviceID ||
            self->inputSyncGeneration_ != generation) {
          return;
        }
        self->applyToFollowers(followers->ids, action);
      });
}

void CloudPhoneCommunicator::applyToFollowers(const std::vector<std::string>& followers, const DeviceAction& action) {
  for (const auto& follower : followers) {
    if (auto device = deviceOf(follower)) {
      action(device);
    }
  }
}

double CloudPhoneCommunicator::inputSyncDelaySeconds() const {
  std::optional<std::string> text;
  if (inputSyncOutlets_.settings != nullptr) {
    text = inputSyncOutlets_.settings->string(SettingsKey::syncTime);
  }
  const auto value = parseWholeNumber(text.value_or("0"));
  if (!value || std::isnan(*value)) {
    return 0;
  }
  return std::clamp(*value, 0.0, kMaximumSyncDelaySeconds);
}

}  // namespace kz
