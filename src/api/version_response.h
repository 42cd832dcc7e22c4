/*
 * Plain value types for the version document. VersionResponse is the root and may hold one
 * NewPCInfo and one WebSettingData; both the root and NewPCInfo can carry a list of ForceInfo. An
 * empty optional stays distinct from false, zero or an empty string, so whoever reads a field has
 * to choose the fallback. A new member also needs a line in the matching list in
 * version_response.cpp, or decode and encode pass it over.
 */
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kz {

// The service's description of the client and web-package releases. Every field is optional; each JSON key is
// the field's name as written here, misspellings included ("noiceVer", "QQGropUrl"), because they are the
// service's real keys. decode throws DecodingError.

// One release entry.
struct ForceInfo {
  std::optional<std::int64_t> NVERSION;
  std::optional<std::string> webPublishTime;
  // pickForceInfo compares this with the running version as plain text, so "1.2" does not match
  // "1.2.0", and an entry without it never matches.
  std::optional<std::string> pcClientVersion;
  std::optional<std::string> pcClientDownload;
  // The web package version that AppDelegate looks for among the installed ones; it uses "1.0.0"
  // when this is absent.
  std::optional<std::string> pcClientWebVersion;
  std::optional<std::string> pcClientPublishTime;
  // Handed to the launch window when the package is not installed. Absent and empty are treated
  // alike there: the client falls back to the saved version.
  std::optional<std::string> pcClientWebDownload;
  std::optional<std::string> pcClientUpdateContent;
  std::optional<std::string> pcClientSHA256;
  std::optional<bool> pcClientIsMandatory;

  static ForceInfo decode(const nlohmann::json& value, const std::string& path = "");
  nlohmann::json encode() const;
  // Compares every member, so a new one is included by itself. Two empty optionals are equal; an
  // empty one differs from one holding "".
  bool operator==(const ForceInfo&) const = default;
};

// The desktop client's section ("newPC").
struct NewPCInfo {
  std::optional<std::int64_t> ver;
  std::optional<std::int64_t> forceVer;
  std::optional<std::int64_t> noiceVer;
  // Order matters: when no entry fits the running version, pickForceInfo takes the last one. A
  // missing list counts as an empty one.
  std::optional<std::vector<ForceInfo>> forceInfo;
  std::optional<std::vector<std::string>> mustForce;
  std::optional<bool> webCheckUpdate;
  std::optional<bool> webForceUpdate;
  std::optional<std::string> pcClientVersion;
  std::optional<std::string> pcClientDownload;
  std::optional<std::string> pcClientWebVersion;
  std::optional<std::string> pcClientWebDownload;
  std::optional<std::string> pcClientUpdateContent;
  std::optional<std::string> pcClientSHA256;
  std::optional<bool> pcClientIsMandatory;

  static NewPCInfo decode(const nlohmann::json& value, const std::string& path = "");
  nlohmann::json encode() const;
  bool operator==(const NewPCInfo&) const = default;
};

// Addresses for the web front end ("webSettingData").
struct WebSettingData {
  std::optional<std::string> pcUrl;
  std::optional<std::string> cdnUrl;
  std::optional<std::string> QQGropUrl;
  std::optional<std::string> lgiosAppUrl;
  std::optional<std::string> useAppstoreUrl;

  static WebSettingData decode(const nlohmann::json& value, const std::string& path = "");
  nlohmann::json encode() const;
  bool operator==(const WebSettingData&) const = default;
};

// The document itself.
struct VersionResponse {
  std::optional<std::int64_t> forceVer;
  std::optional<std::int64_t> noiceVer;
  // pickForceInfo does not read this list; it looks only at the one inside newPC.
  std::optional<std::vector<ForceInfo>> forceInfo;
  std::optional<std::vector<std::string>> mustForce;
  std::optional<std::int64_t> currentVer;
  std::optional<bool> webCheckUpdate;
  std::optional<bool> webForceUpdate;
  std::optional<std::string> pcClientVersion;
  std::optional<std::string> pcClientDownload;
  std::optional<std::string> pcClientWebVersion;
  std::optional<std::string> pcClientWebDownload;
  std::optional<std::string> pcClientUpdateContent;
  std::optional<std::string> url;
  std::optional<std::int64_t> ver;
  std::optional<std::string> strVer;
  std::optional<std::string> content;
  std::optional<NewPCInfo> newPC;
  std::optional<WebSettingData> webSettingData;

  static VersionResponse decode(const nlohmann::json& value, const std::string& path = "");
  nlohmann::json encode() const;
  bool operator==(const VersionResponse&) const = default;
};

}  // namespace kz
