/*
 * Holds one device record as a plain value that can be copied, compared and converted to and from
 * JSON. Members that come from the service are optional, which keeps an absent value distinct from
 * false, zero or empty text. Mixed in among them are four members with plain defaults that exist
 * only in memory.
 */
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace kz {

// The service's record of one rented cloud phone. The last four desktop-only fields have no JSON key.
struct PQVDeviceModel {
  std::optional<bool> lock;
  std::optional<std::string> alias;
  std::optional<std::int64_t> cardType;
  std::optional<std::int64_t> deviceStatus;
  std::optional<std::int64_t> deviceID;  // "deviceId"
  std::optional<std::string> deviceStatusDesc;
  std::optional<std::string> expireTime;
  std::optional<std::string> endTime;
  std::optional<std::string> note;
  std::optional<std::int64_t> remainTime;
  std::optional<std::string> startTime;
  std::optional<std::string> uid;
  std::optional<std::int64_t> groupID;  // "groupId"
  std::optional<std::string> groupName;
  std::optional<std::int64_t> root;
  std::optional<std::string> maintainInfo;
  std::optional<std::int64_t> maintainStatus;
  std::optional<std::string> lenderUid;
  std::optional<std::int64_t> maintainRenew;
  std::optional<std::int64_t> useStatus;
  // Not coded, like isSelected, beAuthorized and delayLoadSnapshot: a record encoded and decoded
  // again comes back with 0 and false in these.
  std::int64_t pushStatus = 0;
  bool isSelected = false;
  bool beAuthorized = false;
  std::optional<std::string> lendEndTime;
  std::optional<std::string> borrowEndTime;
  std::optional<std::int64_t> borrowRemainTime;
  std::optional<std::int64_t> lendRemainTime;
  std::optional<std::int64_t> msgId;
  bool delayLoadSnapshot = false;
  std::optional<std::int64_t> autopay;

  // Throws DecodingError.
  static PQVDeviceModel decode(const nlohmann::json& value, const std::string& path = "");
  nlohmann::json encode() const;

  // Compares the in-memory members too, so two records decoded from the same JSON become unequal
  // once isSelected differs.
  bool operator==(const PQVDeviceModel&) const = default;
};

}  // namespace kz
