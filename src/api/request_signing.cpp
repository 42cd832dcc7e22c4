/*
 * Computes the headers that authorize an upload to object storage, in two schemes. signAWS4()
 * assembles the headers, passes them to signatureV4() and adds the resulting authorization;
 * signOBSV2() builds one string to sign and puts its HMAC-SHA1 in the header. In both, the values
 * signed must be exactly the values sent, so a header, key or date altered afterwards invalidates
 * the signature. The functions share no state, and the time comes in as an argument.
 */
#include "api/request_signing.h"

#include "platform/crypto.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <ctime>

namespace kz {

namespace {

// Uses gmtime_r, which writes to the caller's struct, instead of gmtime's shared static buffer.
std::tm utcParts(platform::WallTime time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  return parts;
}

std::string lowerCased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string trimmedSpacesAndTabs(const std::string& value) {
  const auto first = value.find_first_not_of(" \t");
  // A value of nothing but blanks becomes empty; without this return, first would be npos and
  // substr would throw.
  if (first == std::string::npos) return {};
  const auto last = value.find_last_not_of(" \t");
  return value.substr(first, last - first + 1);
}

}  // namespace

std::string rfc1123Date(platform::WallTime time) {
  // Names spelled out so the process locale can never change them.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::tm t = utcParts(time);
  // The tm fields index the tables directly, as tm_wday counts from Sunday = 0 and tm_mon from
  // January = 0; tm_year counts from 1900, so 126 prints as 2026.
  return fmt::format("{}, {:02d} {} {:04d} {:02d}:{:02d}:{:02d} GMT", kDays[t.tm_wday], t.tm_mday, kMonths[t.tm_mon],
                     t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
}

std::string localISO8601Date(platform::WallTime time) {
  const std::tm t = utcParts(time);
  // The numeric month needs the + 1 because tm_mon is 11 for December.
  return fmt::format("{:04d}{:02d}{:02d}T{:02d}{:02d}{:02d}Z", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                     t.tm_min, t.tm_sec);
}

std::string regionOfEndpoint(const std::string& endPoint) {
  const auto firstDot = endPoint.find('.');
  if (firstDot == std::string::npos) {
    return "cn-north-4";
  }
  const auto secondDot = endPoint.find('.', firstDot + 1);
  // For "obs.eu-1.host" the dots are at 3 and 8, so 8 - 3 - 1 = 4 characters from position 4 give
  // "eu-1". With a single dot, everything after it is taken.
  return endPoint.substr(firstDot + 1, secondDot == std::string::npos ? std::string::npos : secondDot - firstDot - 1);
}

SignatureV4 signatureV4(const SignatureV4Input& input) {
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& [name, value] : input.headers) {
    headers.emplace_back(lowerCased(name), trimmedSpacesAndTabs(value));
  }
  // The canonical form requires headers ordered by lower-case name, so sorting has to follow the
  // lower-casing. Being stable, it keeps equal names in input order.
  std::stable_sort(headers.begin(), headers.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  SignatureV4 result;
  std::string canonicalHeaders;
  for (const auto& [name, value] : headers) {
    if (!canonicalHeaders.empty()) canonicalHeaders += '\n';
    canonicalHeaders += name + ":" + value;
    if (!result.signedHeaders.empty()) result.signedHeaders += ';';
    result.signedHeaders += name;
  }
  // Each canonical header line ends in a newline and a blank line follows the block. The loop puts
  // newlines only between headers, so the "\n\n" here supplies the last header's own ending and
  // that blank line.
  result.canonicalRequest = input.method + "\n" + input.canonicalUri + "\n" + input.canonicalQuery + "\n" +
                            canonicalHeaders + "\n\n" + result.signedHeaders + "\n" + input.payloadHash;

  // The first eight characters are the day: "20261214T035619Z" gives "20261214". The scope and the
  // first derived key must use the same day.
  const std::string dateStamp = input.amzDate.substr(0, 8);
  const std::string scope = dateStamp + "/" + input.region + "/" + input.service + "/aws4_request";
  result.stringToSign = "AWS4-HMAC-SHA256\n" + input.amzDate + "\n" + scope + "\n" +
                        platform::hexLower(platform::sha256(result.canonicalRequest));

  // Each HMAC result is the key of the next, which ties the signing key to one day, region and
  // service. The intermediate keys stay raw bytes; only the final signature is written as
  // hexadecimal.
  const auto dateKey = platform::hmacSha256("AWS4" + input.secretKey, dateStamp);
  const auto regionKey = platform::hmacSha256(dateKey, input.region);
  const auto serviceKey = platform::hmacSha256(regionKey, input.service);
  const auto signingKey = platform::hmacSha256(serviceKey, "aws4_request");
  result.signature = platform::hexLower(platform::hmacSha256(signingKey, result.stringToSign));
  result.authorization = "AWS4-HMAC-SHA256 Credential=" + input.accessKey + "/" + scope +
                         ", SignedHeaders=" + result.signedHeaders + ", Signature=" + result.signature;
  return result;
}

HeaderMap signAWS4(const std::string& method, const std::string& key, const std::string& contentType,
                   const std::string& contentMD5, const std::optional<std::string>& payloadHash,
                   const OBSConfig& config, const std::string& amzDate) {
  // The same text goes into the x-amz-content-sha256 header and the canonical request; the two
  // must agree.
  const std::string hash = payloadHash.value_or("UNSIGNED-PAYLOAD");
  HeaderMap headers = {
      {"Host", config.bucket + "." + config.endPoint},
      {"x-amz-date", amzDate},
      {"x-amz-content-sha256", hash},
      {"x-amz-security-token", config.token},
  };
  if (!contentType.empty()) headers["Content-Type"] = contentType;
  if (!contentMD5.empty()) headers["Content-MD5"] = contentMD5;

  SignatureV4Input input;
  input.method = method;
  // The key is used as it stands, so the request path must carry it in this same form.
  input.canonicalUri = "/" + key;
  input.headers.assign(headers.begin(), headers.end());
  input.payloadHash = hash;
  input.accessKey = config.ak;
  input.secretKey = config.sk;
  input.region = regionOfEndpoint(config.endPoint);
  input.service = "s3";
  input.amzDate = amzDate;
  // Added after signing, since the signature cannot cover the header that contains it.
  headers["Authorization"] = signatureV4(input).authorization;
  return headers;
}

std::string obsV2StringToSign(const std::string& method, const std::string& contentMD5,
                              const std::string& contentType, const std::string& date,
                              const std::string& canonicalizedHeaders, const std::string& canonicalizedResource) {
  // An empty MD5 or type still leaves its blank line, so the text may begin "PUT\n\n\n" before the
  // date. Empty canonicalized headers, by contrast, leave no line at all.
  std::string text = method + "\n" + contentMD5 + "\n" + contentType + "\n" + date + "\n";
  if (!canonicalizedHeaders.empty()) {
    text += canonicalizedHeaders + "\n";
  }
  return text + canonicalizedResource;
}

std::string obsV2Signature(const std::string& secretKey, const std::string& stringToSign) {
  return platform::base64Encode(platform::hmacSha1(secretKey, stringToSign));
}

HeaderMap signOBSV2(const std::string& key, const std::string& contentType, const std::string& contentMD5,
                    const std::string& date, const std::string& acl, const OBSConfig& config) {
  // The signature covers x-obs-acl, which is not in the returned map; the request must carry it
  // with this same acl value.
  const std::string stringToSign =
      obsV2StringToSign("PUT", contentMD5, contentType, date, "x-obs-acl:" + acl, "/" + config.bucket + "/" + key);
  HeaderMap headers = {
      {"Date", date},
      {"Authorization", "OBS " + config.ak + ":" + obsV2Signature(config.sk, stringToSign)},
  };
  if (!contentType.empty()) headers["Content-Type"] = contentType;
  if (!contentMD5.empty()) headers["Content-MD5"] = contentMD5;
  return headers;
}

}  // namespace kz
