/*
 * Converts the service's version document and the records nested in it between JSON and C++
 * structs. Each record has a companion type whose visit pairs every key with its member, and both
 * decode and encode run over that one list, so the two directions cannot drift apart. The member
 * functions at the end only choose the record and its list; the conversion itself is done by the
 * helpers from json_coding.h. A member left out of its list is neither read nor written.
 */
#include "api/version_response.h"

#include "api/json_coding.h"

namespace kz {

namespace {

// Each record's keys, in the order of its declared fields.
struct ForceInfoFields {
  // Self is deduced, so one body serves the const record that encode passes as well as a mutable
  // one that is being filled.
  template <typename Self, typename Visit>
  static void visit(Self& r, Visit&& field) {
    // The compiler does not check the string against the member beside it: a misspelt key still
    // builds, but the value is then sought and written under the wrong name.
    field("NVERSION", r.NVERSION);
    field("webPublishTime", r.webPublishTime);
    field("pcClientVersion", r.pcClientVersion);
    field("pcClientDownload", r.pcClientDownload);
    field("pcClientWebVersion", r.pcClientWebVersion);
    field("pcClientPublishTime", r.pcClientPublishTime);
    field("pcClientWebDownload", r.pcClientWebDownload);
    field("pcClientUpdateContent", r.pcClientUpdateContent);
    field("pcClientSHA256", r.pcClientSHA256);
    field("pcClientIsMandatory", r.pcClientIsMandatory);
  }
};

// Many keys recur in VersionResponseFields, yet the lists cannot be shared: pcClientSHA256 and
// pcClientIsMandatory, for example, have no member in VersionResponse.
struct NewPCInfoFields {
  template <typename Self, typename Visit>
  static void visit(Self& r, Visit&& field) {
    field("ver", r.ver);
    field("forceVer", r.forceVer);
    field("noiceVer", r.noiceVer);
    // The member is an optional list of records, so the visitor has to cope with nested types as
    // well as plain values.
    field("forceInfo", r.forceInfo);
    field("mustForce", r.mustForce);
    field("webCheckUpdate", r.webCheckUpdate);
    field("webForceUpdate", r.webForceUpdate);
    field("pcClientVersion", r.pcClientVersion);
    field("pcClientDownload", r.pcClientDownload);
    field("pcClientWebVersion", r.pcClientWebVersion);
    field("pcClientWebDownload", r.pcClientWebDownload);
    field("pcClientUpdateContent", r.pcClientUpdateContent);
    field("pcClientSHA256", r.pcClientSHA256);
    field("pcClientIsMandatory", r.pcClientIsMandatory);
  }
};

struct WebSettingDataFields {
  template <typename Self, typename Visit>
  static void visit(Self& r, Visit&& field) {
    field("pcUrl", r.pcUrl);
    field("cdnUrl", r.cdnUrl);
    field("QQGropUrl", r.QQGropUrl);
    field("lgiosAppUrl", r.lgiosAppUrl);
    field("useAppstoreUrl", r.useAppstoreUrl);
  }
};

struct VersionResponseFields {
  template <typename Self, typename Visit>
  static void visit(Self& r, Visit&& field) {
    field("forceVer", r.forceVer);
    field("noiceVer", r.noiceVer);
    field("forceInfo", r.forceInfo);
    field("mustForce", r.mustForce);
    field("currentVer", r.currentVer);
    field("webCheckUpdate", r.webCheckUpdate);
    field("webForceUpdate", r.webForceUpdate);
    field("pcClientVersion", r.pcClientVersion);
    field("pcClientDownload", r.pcClientDownload);
    field("pcClientWebVersion", r.pcClientWebVersion);
    field("pcClientWebDownload", r.pcClientWebDownload);
    field("pcClientUpdateContent", r.pcClientUpdateContent);
    field("url", r.url);
    field("ver", r.ver);
    field("strVer", r.strVer);
    field("content", r.content);
    // This and the next member are whole records of their own, each with its own decode and
    // encode.
    field("newPC", r.newPC);
    field("webSettingData", r.webSettingData);
  }
};

}  // namespace

ForceInfo ForceInfo::decode(const nlohmann::json& value, const std::string& path) {
  return decodeOptionalFields<ForceInfo, ForceInfoFields>(value, path);
}

// The record is const here, so visit sees const members and encoding cannot change them.
nlohmann::json ForceInfo::encode() const { return encodeOptionalFields<ForceInfoFields>(*this); }

NewPCInfo NewPCInfo::decode(const nlohmann::json& value, const std::string& path) {
  return decodeOptionalFields<NewPCInfo, NewPCInfoFields>(value, path);
}

nlohmann::json NewPCInfo::encode() const { return encodeOptionalFields<NewPCInfoFields>(*this); }

WebSettingData WebSettingData::decode(const nlohmann::json& value, const std::string& path) {
  return decodeOptionalFields<WebSettingData, WebSettingDataFields>(value, path);
}

nlohmann::json WebSettingData::encode() const { return encodeOptionalFields<WebSettingDataFields>(*this); }

VersionResponse VersionResponse::decode(const nlohmann::json& value, const std::string& path) {
  return decodeOptionalFields<VersionResponse, VersionResponseFields>(value, path);
}

nlohmann::json VersionResponse::encode() const { return encodeOptionalFields<VersionResponseFields>(*this); }

}  // namespace kz
