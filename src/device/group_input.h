#pragma once

#include "device/device_leases.h"
#include "device/device_records.h"
#include "device/device_registry.h"
#include "device/input_sync_outlets.h"
#include "device/views/cloud_phone_touch_event_forwarder.h"
#include "foundation/print_line.h"
#include "foundation/settings_manager.h"
#include "platform/main_queue.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kz {

class CloudPhoneCommunicatorTestPeer;

// Group input: one main device, members kept connected, and the main device's input mirrored to the other members,
// at once or after "sync-time" seconds. Also the one entry of all touch and key input of a device.
class GroupInput : public std::enable_shared_from_this<GroupInput> {
 public:
  static constexpr size_t kMaximumInputSyncDevices = 100;
  struct Outlets {
    // Read anew for each mirrored input; without it the delay is 0.
    SettingsManager* settings = nullptr;
    std::weak_ptr<BatchControlStatusSending> page;
    std::weak_ptr<InputSyncToolbarRefreshing> toolbars;
  };

  GroupInput(std::shared_ptr<DeviceRecords> records, std::shared_ptr<DeviceRegistry> registry,
             std::shared_ptr<DeviceLeases> leases, platform::MainQueue& mainQueue, PrintLine printLine);

  void setOutlets(Outlets outlets) { outlets_ = std::move(outlets); }
  // True when the group is on with this main device; refused (false, nothing changed) above 100 devices.
  bool enableInputSync(const std::string& mainDeviceID, const std::vector<std::string>& memberDeviceIDs);
  void disableInputSync();
  void setInputSyncActive(bool active);
  void releaseFollowerTouches();
  bool hasInputSyncMain() const { return mainDeviceID_.has_value(); }
  // None unless the ID is the main device; else whether mirroring runs.
  std::optional<bool> isInputSyncMain(const std::string& deviceID) const;
  const std::optional<std::string>& inputSyncMainDeviceID() const { return mainDeviceID_; }
  bool isInputSyncEnabled() const { return isEnabled_; }
  // Forgets the group without a word to any device: the teardown at exit.
  void forgetGroup();

  // The one entry of all touch and key input of a device.
  void sendInput(const std::string& deviceID, DeviceAction action);

 private:
  friend class CloudPhoneCommunicatorTestPeer;

  // The group as a mirrored input needs it, kept until the membership or a member's device changes, so an input
  // costs what the framework calls cost.
  struct Followers {
    bool allMembersReady = false;
    std::vector<std::string> ids;      // the followers in text order
    std::vector<KZDevicePtr> devices;  // the devices of those that have one, in the same order
  };

  void warmUpMember(const std::string& deviceID);
  void memberDidFail(const std::string& deviceID, const FrameworkError& error);
  std::shared_ptr<const Followers> followers();
  void mirrorInput(const std::string& mainDeviceID, const KZDevicePtr& mainDevice, const DeviceAction& action);
  void applyToFollowers(const std::vector<std::string>& followers, const DeviceAction& action);
  // "sync-time" in seconds, 0 to 1000.
  double delaySeconds() const;

  const std::shared_ptr<DeviceRecords> records_;
  const std::shared_ptr<DeviceRegistry> registry_;
  const std::shared_ptr<DeviceLeases> leases_;
  platform::MainQueue& mainQueue_;
  const PrintLine printLine_;

  std::optional<std::string> mainDeviceID_;
  bool isEnabled_ = false;
  std::int64_t generation_ = 0;
  std::shared_ptr<const Followers> followers_;
  std::uint64_t followersVersion_ = 0;
  Outlets outlets_;
};

}  // namespace kz
