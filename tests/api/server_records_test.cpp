#include "api/file_type.h"
#include "api/json_coding.h"
#include "api/pqv_device_model.h"
#include "api/version_response.h"

#include <gtest/gtest.h>

namespace kz {
namespace {

using nlohmann::json;

// A version document with every key of the four records, as the service writes it.
const char* const kVersionDocument = R"({
  "forceVer": 3, "noiceVer": 2, "currentVer": 5, "ver": 5, "strVer": "5.0", "content": "c", "url": "https://u",
  "mustForce": ["1.0.0.1", "1.0.0.2"], "webCheckUpdate": true, "webForceUpdate": false,
  "pcClientVersion": "1.0.0.9", "pcClientDownload": "https://d/top.dmg", "pcClientWebVersion": "0.7.10",
  "pcClientWebDownload": "https://d/top.zip", "pcClientUpdateContent": "a<br />b",
  "forceInfo": [{"NVERSION": 11, "pcClientVersion": "1.0.0.8"}],
  "newPC": {
    "ver": 6, "forceVer": 4, "noiceVer": 1, "mustForce": [], "webCheckUpdate": false, "webForceUpdate": true,
    "pcClientVersion": "1.0.1.0", "pcClientDownload": "https://d/new.dmg", "pcClientWebVersion": "0.8.0",
    "pcClientWebDownload": "https://d/new.zip", "pcClientUpdateContent": "notes", "pcClientSHA256": "ab12",
    "pcClientIsMandatory": true,
    "forceInfo": [
      {"NVERSION": 12, "webPublishTime": "2026-01-02", "pcClientVersion": "1.0.1.0",
       "pcClientDownload": "https://d/e.dmg", "pcClientWebVersion": "0.8.0", "pcClientPublishTime": "2026-01-01",
       "pcClientWebDownload": "https://d/e.zip", "pcClientUpdateContent": "e", "pcClientSHA256": "cd34",
       "pcClientIsMandatory": false},
      {"pcClientVersion": "1.0.0.9"}
    ]
  },
  "webSettingData": {"pcUrl": "https://pc", "cdnUrl": "https://cdn", "QQGropUrl": "https://qq",
                     "lgiosAppUrl": "https://ios", "useAppstoreUrl": "https://store"},
  "unknownKey": {"anything": 1}
})";

platform::Result<VersionResponse> decodeVersion(const std::string& text) {
  return decodeJson<VersionResponse>(text, true);
}

TEST(VersionResponse, DecodesEveryKeyOfTheDocument) {
  auto decoded = decodeVersion(kVersionDocument);
  ASSERT_TRUE(decoded.ok()) << decoded.error().text;
  const VersionResponse& document = decoded.value();
  EXPECT_EQ(document.forceVer, 3);
  EXPECT_EQ(document.noiceVer, 2);
  EXPECT_EQ(document.currentVer, 5);
  EXPECT_EQ(document.mustForce, (std::vector<std::string>{"1.0.0.1", "1.0.0.2"}));
  EXPECT_EQ(document.webCheckUpdate, true);
  EXPECT_EQ(document.pcClientUpdateContent, "a<br />b");
  ASSERT_TRUE(document.forceInfo.has_value());
  EXPECT_EQ(document.forceInfo->at(0).NVERSION, 11);

  ASSERT_TRUE(document.newPC.has_value());
  const NewPCInfo& pc = *document.newPC;
  EXPECT_EQ(pc.ver, 6);
  EXPECT_EQ(pc.mustForce, std::vector<std::string>{});
  EXPECT_EQ(pc.pcClientSHA256, "ab12");
  EXPECT_EQ(pc.pcClientIsMandatory, true);
  ASSERT_EQ(pc.forceInfo->size(), 2u);
  const ForceInfo& entry = pc.forceInfo->at(0);
  EXPECT_EQ(entry.NVERSION, 12);
  EXPECT_EQ(entry.webPublishTime, "2026-01-02");
  EXPECT_EQ(entry.pcClientPublishTime, "2026-01-01");
  EXPECT_EQ(entry.pcClientWebDownload, "https://d/e.zip");
  EXPECT_EQ(entry.pcClientIsMandatory, false);
  EXPECT_EQ(pc.forceInfo->at(1).pcClientVersion, "1.0.0.9");
  EXPECT_FALSE(pc.forceInfo->at(1).NVERSION.has_value());

  ASSERT_TRUE(document.webSettingData.has_value());
  EXPECT_EQ(document.webSettingData->QQGropUrl, "https://qq");
  EXPECT_EQ(document.webSettingData->lgiosAppUrl, "https://ios");
  EXPECT_EQ(document.webSettingData->useAppstoreUrl, "https://store");

  // Encoding writes present fields only, and decoding the encoding gives the same document.
  const json encoded = document.encode();
  EXPECT_FALSE(encoded.contains("unknownKey"));
  EXPECT_FALSE(encoded["newPC"]["forceInfo"][1].contains("NVERSION"));
  EXPECT_EQ(decodeVersion(encoded.dump()).value(), document);
}

TEST(VersionResponse, KeysAreTakenExactlyAsWritten) {
  struct Case {
    const char* body;
    VersionResponse expected;
  };
  VersionResponse emptyList;
  emptyList.newPC = NewPCInfo{};
  emptyList.newPC->forceInfo = std::vector<ForceInfo>{};
  VersionResponse nversion;
  nversion.forceInfo = std::vector<ForceInfo>{ForceInfo{}};
  nversion.forceInfo->at(0).NVERSION = 12;
  VersionResponse snake;
  snake.pcClientVersion = "1.2";
  snake.newPC = NewPCInfo{};
  snake.newPC->pcClientSHA256 = "ff";
  VersionResponse nulls;

  const std::vector<Case> cases = {
      {"{}", VersionResponse{}},
      {R"({"newPC": {"forceInfo": []}})", emptyList},
      {R"({"forceInfo": [{"NVERSION": 12, "nversion": 13}]})", nversion},
      {R"({"QQGroupUrl": "x", "noticeVer": 1, "webSettingData_": null})", VersionResponse{}},
      {R"({"code": 0, "msg": "", "data": {"ver": 1}})", VersionResponse{}},
      {R"({"pc_client_version": "1.2", "newPC": {"pc_client_s_h_a256": "ff"}})", snake},
      {R"({"ver": null, "newPC": null, "forceInfo": null})", nulls},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto decoded = decodeVersion(c.body);
    ASSERT_TRUE(decoded.ok()) << decoded.error().text;
    EXPECT_EQ(decoded.value(), c.expected);
  }
  EXPECT_TRUE(emptyList.newPC->forceInfo.has_value());
}

TEST(VersionResponse, AMistypedValueAnywhereFailsTheWholeDocument) {
  for (const char* body : {
           R"({"newPC": {"pcClientIsMandatory": "true"}})",
           R"({"forceVer": "3"})",
           R"({"forceVer": 3.5})",
           R"({"webCheckUpdate": 1})",
           R"({"mustForce": ["a", 2]})",
           R"({"newPC": {"forceInfo": [{"NVERSION": 1}, {"pcClientIsMandatory": "no"}]}})",
           R"({"webSettingData": {"pcUrl": 1}})",
           R"({"newPC": []})",
           R"([])",
       }) {
    SCOPED_TRACE(body);
    auto decoded = decodeVersion(body);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().domain, kDecodingErrorDomain);
  }
  EXPECT_EQ(decodeVersion(R"({"forceVer": 3.0})").value().forceVer, 3);
}

TEST(SnakeCaseKeys, ConvertLikeTheDecoderOfTheService) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"pc_client_version", "pcClientVersion"}, {"pcClientVersion", "pcClientVersion"},
      {"NVERSION", "NVERSION"},                 {"_private_key_", "_privateKey_"},
      {"URL_PATH", "urlPath"},                  {"a__b", "aB"},
      {"___", "___"},                           {"", ""},
  };
  for (const auto& [key, expected] : cases) {
    EXPECT_EQ(convertFromSnakeCase(key), expected) << key;
  }
}

TEST(PQVDeviceModel, DecodesTheWireKeysAndIgnoresDesktopFields) {
  auto device = decodeJson<PQVDeviceModel>(
      R"({"deviceId": 123, "groupId": 7, "lock": true, "alias": "A", "note": "n", "autopay": 1, "msgId": 9,
          "borrowRemainTime": 60, "lenderUid": "u2", "isSelected": true, "pushStatus": 5, "beAuthorized": true,
          "delayLoadSnapshot": true, "deviceID": 999})",
      false);
  ASSERT_TRUE(device.ok()) << device.error().text;
  EXPECT_EQ(device->deviceID, 123);
  EXPECT_EQ(device->groupID, 7);
  EXPECT_EQ(device->lock, true);
  EXPECT_EQ(device->alias, "A");
  EXPECT_EQ(device->autopay, 1);
  EXPECT_EQ(device->msgId, 9);
  EXPECT_EQ(device->borrowRemainTime, 60);
  EXPECT_EQ(device->lenderUid, "u2");
  EXPECT_FALSE(device->isSelected);
  EXPECT_FALSE(device->beAuthorized);
  EXPECT_FALSE(device->delayLoadSnapshot);
  EXPECT_EQ(device->pushStatus, 0);

  EXPECT_FALSE(decodeJson<PQVDeviceModel>(R"({"deviceID": 123})", false).value().deviceID.has_value());
  EXPECT_FALSE(decodeJson<PQVDeviceModel>(R"({"lock": 1})", false).ok());
  EXPECT_FALSE(decodeJson<PQVDeviceModel>(R"({"remainTime": "60"})", false).ok());
  EXPECT_EQ(decodeJson<PQVDeviceModel>("{}", false).value().encode(), json::object());

  PQVDeviceModel written;
  written.deviceID = 9;
  written.groupID = 2;
  written.isSelected = true;
  written.pushStatus = 3;
  EXPECT_EQ(written.encode(), (json{{"deviceId", 9}, {"groupId", 2}}));
  EXPECT_EQ(decodeJson<PQVDeviceModel>(device->encode().dump(), false).value(), device.value());
}

TEST(FileType, RawValues) {
  EXPECT_EQ(fileTypeFromRawValue(2), FileType::picture);
  EXPECT_EQ(fileTypeFromRawValue(0), FileType::all);
  EXPECT_EQ(fileTypeFromRawValue(4), std::nullopt);
  EXPECT_EQ(fileTypeFromRawValue(-1), std::nullopt);
  EXPECT_EQ(rawValue(FileType::document), 3);
}

}  // namespace
}  // namespace kz
