#pragma once

#include "device/cloud_phone_handlers.h"
#include "device/device_connection_types.h"
#include "device/views/cloud_phone_player_view.h"
#include "kzclient/kz_client.h"
#include "platform/once_callback.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kz {

// A registered device: where it is reached and on whose behalf.
struct DeviceMetadata {
  std::optional<DeviceOptions> options;
  std::optional<std::string> userID;
  std::optional<std::string> userToken;
};

// Called once with the device or with the error that kept it away.
using DeviceWaiter = platform::OnceCallback<void(KZDevicePtr, FrameworkError)>;

// Everything held for one device ID, so that forgetting a device is one erase. An ID without a record, or with an
// empty one, holds nothing.
struct DeviceRecord {
  std::optional<DeviceMetadata> metadata;            // registered
  std::optional<KZDeviceParamsObc> lastParams;       // the parameters of its last creation, reused by the next
  std::optional<std::string> creationToken;          // a creation is in flight
  std::optional<std::vector<DeviceWaiter>> waiters;  // set from the first request until its creation ends
  std::optional<std::int64_t> leases;                // an entry of 0 may remain
  bool ready = false;
  KZDevicePtr device;                          // the framework device
  std::uint64_t deviceOrder = 0;               // when the device was made: devices are walked in that order
  std::optional<std::string> playbackRequest;  // the latest play request
  KZDevicePtr playingDevice;                   // set while it plays
  std::shared_ptr<CloudPhonePlayerView> player;
  std::shared_ptr<CloudPhoneEventProtocol> eventHandler;
  std::shared_ptr<CloudPhoneStreamProtocol> streamHandler;
  std::shared_ptr<KZDeviceTouchDelegate> touchForwarder;
  bool inputSyncMember = false;
};

// The communicator's table of device records, shared by its parts, with the questions they ask of it and the one
// way a device nobody holds goes. Main-thread state without locks.
class DeviceRecords {
 public:
  using Table = std::unordered_map<std::string, DeviceRecord>;

  DeviceRecord* find(const std::string& deviceID);
  const DeviceRecord* find(const std::string& deviceID) const;
  // The ID's record, made empty when it has none.
  DeviceRecord& recordFor(const std::string& deviceID) { return table_[deviceID]; }
  Table& table() { return table_; }
  const Table& table() const { return table_; }
  void erase(const std::string& deviceID) { table_.erase(deviceID); }
  void clear() { table_.clear(); }

  // The ID's framework device, null when it has none.
  KZDevicePtr deviceOf(const std::string& deviceID) const;
  bool isRegistered(const std::string& deviceID) const;
  bool isCreating(const std::string& deviceID) const;
  bool isInputSyncMember(const std::string& deviceID) const;
  size_t creationsInFlight() const;
  // The IDs with a framework device or a creation in flight.
  size_t activeDeviceCount() const;
  // The IDs with a framework device.
  size_t connectedDeviceCount() const;
  bool anyLeaseHeld() const;
  bool anyPlayer() const;
  // Makes the device the ID's framework device.
  void storeDevice(DeviceRecord& record, KZDevicePtr device);
  std::vector<KZDevicePtr> devicesInCreationOrder() const;
  // The group's members in text order.
  std::vector<std::string> inputSyncMembers() const;
  std::vector<std::string> playingDeviceIDs() const;
  // The first playing device the table yields, null when none plays.
  KZDevicePtr anyPlayingDevice() const;
  // Takes the ID's waiters out, leaving it without a wait.
  std::vector<DeviceWaiter> takeWaiters(const std::string& deviceID);

  // Closes the ID's framework device when nothing holds it: not creating, leased, playing or grouped.
  void releaseIfIdle(const std::string& deviceID);
  void dropReadyState(const std::string& deviceID);
  // Takes the ID's framework device out and closes it.
  void closeAndForgetDevice(const std::string& deviceID);

  // Rises wherever the group's membership or a device's ready state or object changes, so what is worked out from
  // them (the group's followers) is worked out again.
  void membersChanged() { ++membershipVersion_; }
  std::uint64_t membershipVersion() const { return membershipVersion_; }

 private:
  bool isHeld(const std::string& deviceID) const;
  // The IDs whose record holds what the test asks for, in table order.
  std::vector<std::string> idsWhere(bool (*holds)(const DeviceRecord&)) const;

  Table table_;
  std::uint64_t devicesMade_ = 0;
  std::uint64_t membershipVersion_ = 0;
};

}  // namespace kz
