/*
 * Answers questions about the table of device records and carries out the steps that let a device
 * go. Lookups treat an unknown ID like a record with nothing set, so callers need no separate
 * check. Letting go runs from releaseIfIdle through isHeld to dropReadyState and then
 * closeAndForgetDevice, which leaves the record itself in the table. The methods take no lock, so
 * callers must not use the table from two threads at once.
 */
#include "device/device_records.h"

#include <algorithm>
#include <utility>

namespace kz {

// The pointer leads into the table, so it must not be used after its entry is removed.
DeviceRecord* DeviceRecords::find(const std::string& deviceID) {
  auto entry = table_.find(deviceID);
  return entry == table_.end() ? nullptr : &entry->second;
}

const DeviceRecord* DeviceRecords::find(const std::string& deviceID) const {
  auto entry = table_.find(deviceID);
  return entry == table_.end() ? nullptr : &entry->second;
}

KZDevicePtr DeviceRecords::deviceOf(const std::string& deviceID) const {
  const DeviceRecord* record = find(deviceID);
  return record ? record->device : nullptr;
}

bool DeviceRecords::isRegistered(const std::string& deviceID) const {
  const DeviceRecord* record = find(deviceID);
  return record && record->metadata;
}

bool DeviceRecords::isCreating(const std::string& deviceID) const {
  const DeviceRecord* record = find(deviceID);
  return record && record->creationToken;
}

bool DeviceRecords::isInputSyncMember(const std::string& deviceID) const {
  const DeviceRecord* record = find(deviceID);
  return record && record->inputSyncMember;
}

size_t DeviceRecords::creationsInFlight() const {
  return static_cast<size_t>(std::count_if(table_.begin(), table_.end(),
                                           [](const auto& entry) { return entry.second.creationToken.has_value(); }));
}

// A record with both a device and a creation token counts once. With one record holding a device,
// one a token and one both, the result is 3, while connectedDeviceCount and creationsInFlight give
// 2 each.
size_t DeviceRecords::activeDeviceCount() const {
  return static_cast<size_t>(std::count_if(table_.begin(), table_.end(), [](const auto& entry) {
    return entry.second.device != nullptr || entry.second.creationToken.has_value();
  }));
}

size_t DeviceRecords::connectedDeviceCount() const {
  return static_cast<size_t>(
      std::count_if(table_.begin(), table_.end(), [](const auto& entry) { return entry.second.device != nullptr; }));
}

bool DeviceRecords::anyLeaseHeld() const {
  return std::any_of(table_.begin(), table_.end(),
                     [](const auto& entry) { return entry.second.leases.value_or(0) > 0; });
}

bool DeviceRecords::anyPlayer() const {
  return std::any_of(table_.begin(), table_.end(), [](const auto& entry) { return entry.second.player != nullptr; });
}

void DeviceRecords::storeDevice(DeviceRecord& record, KZDevicePtr device) {
  record.device = std::move(device);
  // The counter grows with each stored device, so a replacement moves its record to the end of the
  // creation order.
  record.deviceOrder = ++devicesMade_;
  membersChanged();
}

std::vector<KZDevicePtr> DeviceRecords::devicesInCreationOrder() const {
  std::vector<const DeviceRecord*> withDevice;
  for (const auto& [deviceID, record] : table_) {
    if (record.device) {
      withDevice.push_back(&record);
    }
  }
  std::sort(withDevice.begin(), withDevice.end(),
            [](const DeviceRecord* a, const DeviceRecord* b) { return a->deviceOrder < b->deviceOrder; });
  std::vector<KZDevicePtr> devices;
  devices.reserve(withDevice.size());
  for (const DeviceRecord* record : withDevice) {
    devices.push_back(record->device);
  }
  return devices;
}

// Takes a plain function pointer, so a lambda passed here cannot capture. The IDs are copies,
// which lets a caller change the table while walking the result.
std::vector<std::string> DeviceRecords::idsWhere(bool (*holds)(const DeviceRecord&)) const {
  std::vector<std::string> ids;
  for (const auto& [deviceID, record] : table_) {
    if (holds(record)) {
      ids.push_back(deviceID);
    }
  }
  return ids;
}

std::vector<std::string> DeviceRecords::inputSyncMembers() const {
  std::vector<std::string> members = idsWhere([](const DeviceRecord& record) { return record.inputSyncMember; });
  // In text order, so the group's steps run in the same order whatever the table's.
  std::sort(members.begin(), members.end());
  return members;
}

std::vector<std::string> DeviceRecords::playingDeviceIDs() const {
  return idsWhere([](const DeviceRecord& record) { return record.playingDevice != nullptr; });
}

KZDevicePtr DeviceRecords::anyPlayingDevice() const {
  for (const auto& [deviceID, record] : table_) {
    if (record.playingDevice) {
      return record.playingDevice;
    }
  }
  return nullptr;
}

std::vector<DeviceWaiter> DeviceRecords::takeWaiters(const std::string& deviceID) {
  DeviceRecord* record = find(deviceID);
  if (!record || !record->waiters) {
    return {};
  }
  std::vector<DeviceWaiter> waiting = std::move(*record->waiters);
  // Moving the vector out leaves the optional engaged, so it is reset by hand. withDeviceLease
  // reads an engaged list as "already queued"; without the reset, a later request would join the
  // list without being enqueued.
  record->waiters.reset();
  return waiting;
}

// Any one of a running creation, a playing device, group membership or a nonzero lease count is
// enough. Waiters and the ready flag do not hold a device.
bool DeviceRecords::isHeld(const std::string& deviceID) const {
  const DeviceRecord* record = find(deviceID);
  return record && (record->creationToken || record->playingDevice || record->inputSyncMember ||
                    (record->leases && *record->leases != 0));
}

// Leaves the device itself in place; closing it is the separate step below.
void DeviceRecords::dropReadyState(const std::string& deviceID) {
  membersChanged();
  if (DeviceRecord* record = find(deviceID)) {
    record->ready = false;
    record->leases.reset();
  }
}

void DeviceRecords::closeAndForgetDevice(const std::string& deviceID) {
  membersChanged();
  DeviceRecord* record = find(deviceID);
  if (!record) {
    return;
  }
  // The record is emptied before close runs, so code reached from close finds no device there. The
  // local pointer keeps the device alive until close returns. A second call finds null and closes
  // nothing.
  if (KZDevicePtr device = std::exchange(record->device, nullptr)) {
    device->close();
  }
}

void DeviceRecords::releaseIfIdle(const std::string& deviceID) {
  if (isHeld(deviceID)) {
    return;
  }
  // The ready flag goes first, so the record no longer offers the device for leasing while it is
  // being closed.
  dropReadyState(deviceID);
  closeAndForgetDevice(deviceID);
}

}  // namespace kz
