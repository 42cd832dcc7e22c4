/*
 * Converts a device record to and from JSON through a single table of keys and members. decode()
 * and encode() both hand that table to the shared optional-field helpers, so the two directions
 * cannot drift apart in their key names.
 */
#include "api/pqv_device_model.h"

#include "api/json_coding.h"

namespace kz {

namespace {

// The coded fields in the order of their keys.
struct DeviceModelFields {
  // Self is deduced as const when encoding and non-const when decoding, so one list serves both. A
  // member added to the model but not listed here is neither read nor written.
  template <typename Self, typename Visit>
  static void visit(Self& d, Visit&& field) {
    field("note", d.note);
    field("lock", d.lock);
    field("cardType", d.cardType);
    // Key and member differ in case here, as they do for groupId; the text is what the JSON uses.
    field("deviceId", d.deviceID);
    field("deviceStatus", d.deviceStatus);
    field("deviceStatusDesc", d.deviceStatusDesc);
    field("endTime", d.endTime);
    field("expireTime", d.expireTime);
    field("groupId", d.groupID);
    field("alias", d.alias);
    field("remainTime", d.remainTime);
    field("startTime", d.startTime);
    field("uid", d.uid);
    field("groupName", d.groupName);
    field("lenderUid", d.lenderUid);
    field("useStatus", d.useStatus);
    field("maintainInfo", d.maintainInfo);
    field("maintainStatus", d.maintainStatus);
    field("maintainRenew", d.maintainRenew);
    field("autopay", d.autopay);
    field("root", d.root);
    field("lendEndTime", d.lendEndTime);
    field("borrowEndTime", d.borrowEndTime);
    field("borrowRemainTime", d.borrowRemainTime);
    field("lendRemainTime", d.lendRemainTime);
    field("msgId", d.msgId);
  }
};

}  // namespace

PQVDeviceModel PQVDeviceModel::decode(const nlohmann::json& value, const std::string& path) {
  // The desktop-only fields keep their initial values: pushStatus 0, the three flags false.
  return decodeOptionalFields<PQVDeviceModel, DeviceModelFields>(value, path);
}

nlohmann::json PQVDeviceModel::encode() const {
  return encodeOptionalFields<DeviceModelFields>(*this);
}

}  // namespace kz
