#pragma once

#include "api/obs_config.h"
#include "platform/clock.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kz {

using HeaderMap = std::map<std::string, std::string>;

// "Mon, 14 Dec 2026 03:56:19 GMT": the "Date" header and the OBS V2 string to sign.
std::string rfc1123Date(platform::WallTime time);
// "20261214T035619Z": the AWS4 request time.
std::string localISO8601Date(platform::WallTime time);

// The second dot-separated label of the endpoint host; "cn-north-4" when it has fewer than two.
std::string regionOfEndpoint(const std::string& endPoint);

// AWS Signature Version 4 over an explicit request, following the published rules.
struct SignatureV4Input {
  std::string method;
  std::string canonicalUri;    // the path exactly as sent; not encoded again
  std::string canonicalQuery;  // already canonical; empty when there is no query
  std::vector<std::pair<std::string, std::string>> headers;  // every header to sign
  std::string payloadHash;
  std::string accessKey;
  std::string secretKey;
  std::string region;
  std::string service;
  std::string amzDate;
};

struct SignatureV4 {
  std::string canonicalRequest;
  std::string stringToSign;
  std::string signedHeaders;
  std::string signature;
  std::string authorization;
};

SignatureV4 signatureV4(const SignatureV4Input& input);

// The headers an upload signed with AWS4 carries, "Authorization" included. An empty contentType or contentMD5
// leaves that header out; an absent payloadHash signs "UNSIGNED-PAYLOAD".
HeaderMap signAWS4(const std::string& method, const std::string& key, const std::string& contentType,
                   const std::string& contentMD5, const std::optional<std::string>& payloadHash,
                   const OBSConfig& config, const std::string& amzDate);

// OBS V2: Base64 of HMAC-SHA1 of the string to sign under the secret key.
std::string obsV2StringToSign(const std::string& method, const std::string& contentMD5,
                              const std::string& contentType, const std::string& date,
                              const std::string& canonicalizedHeaders, const std::string& canonicalizedResource);
std::string obsV2Signature(const std::string& secretKey, const std::string& stringToSign);

// The headers of a PUT signed with OBS V2 under the single canonicalized header "x-obs-acl:<acl>".
HeaderMap signOBSV2(const std::string& key, const std::string& contentType, const std::string& contentMD5,
                    const std::string& date, const std::string& acl, const OBSConfig& config);

}  // namespace kz
