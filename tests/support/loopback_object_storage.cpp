/*
 * Plays an object store that accepts signed uploads over HTTPS. clientOptions() steers a client
 * that asks for the bucket's host to the local server and makes it trust the test certificate;
 * handle() then checks method, host, digest and signature in that order, and stores the object
 * only when none of them objects. signatureProblem() recomputes the signature from the request as
 * received, in the OBS or the AWS4 header form, and describes the first mismatch. The handler runs
 * on the server's connection threads, so mutex_ guards objects_.
 */
#include "support/loopback_object_storage.h"

#include "platform/crypto.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>

namespace kz::testing {

namespace {

using Request = LoopbackHttpServer::Request;
using Response = LoopbackHttpServer::Response;

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

Response errorDocument(int status, const std::string& code, const std::string& message) {
  return Response{status,
                  {{"Content-Type", "application/xml"}},
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + code + "</Code><Message>" + message +
                      "</Message></Error>"};
}

// "a=1, b=2" (the parameters of an AWS4 Authorization header) as a map.
std::map<std::string, std::string> authorizationFields(const std::string& text) {
  std::map<std::string, std::string> fields;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, ',')) {
    part = trimmed(part);
    // Only the first "=" splits, so a value that itself contains "=" stays whole.
    if (const auto equals = part.find('='); equals != std::string::npos) {
      fields[part.substr(0, equals)] = part.substr(equals + 1);
    }
  }
  return fields;
}

}  // namespace

LoopbackObjectStorage::LoopbackObjectStorage(const std::filesystem::path& certificateFolder, Account account)
    : account_(std::move(account)),
      certificate_(certificateFolder, {account_.bucket + "." + account_.endPoint}),
      server_(certificate_.tls()) {
  server_.setHandler([this](const Request& request) { return handle(request); });
}

platform::HttpClient::Options LoopbackObjectStorage::clientOptions() const {
  platform::HttpClient::Options options;
  options.connectTo = {host() + ":443:127.0.0.1:" + std::to_string(server_.port())};
  options.caFile = certificate_.certificateFile();
  return options;
}

std::vector<LoopbackObjectStorage::StoredObject> LoopbackObjectStorage::objects() const {
  std::lock_guard lock(mutex_);
  return objects_;
}

LoopbackHttpServer::Response LoopbackObjectStorage::handle(const Request& request) {
  if (request.method != "PUT") {
    return errorDocument(405, "MethodNotAllowed", "only PUT is served");
  }
  if (request.header("Host") != host()) {
    return errorDocument(400, "InvalidHost", "wrong host");
  }
  // The digest is checked only when the client sent one. This header carries it in base64, the
  // ETag below in lower-case hex.
  if (auto md5 = request.header("Content-MD5"); md5 && *md5 != platform::base64Encode(platform::md5(request.body))) {
    return errorDocument(400, "BadDigest", "Content-MD5 does not match the body");
  }
  if (auto problem = signatureProblem(request)) {
    return errorDocument(403, "SignatureDoesNotMatch", *problem);
  }
  std::lock_guard lock(mutex_);
  objects_.push_back({request.path, request.headers, request.body});
  return Response{200, {{"ETag", "\"" + platform::hexLower(platform::md5(request.body)) + "\""}}, ""};
}

std::optional<std::string> LoopbackObjectStorage::signatureProblem(const Request& request) const {
  const std::string authorization = request.header("Authorization").value_or("");
  if (authorization.rfind("OBS ", 0) == 0) {
    std::string canonicalHeaders;
    std::vector<std::pair<std::string, std::string>> obsHeaders;
    for (const auto& [name, value] : request.headers) {
      if (lower(name).rfind("x-obs-", 0) == 0) obsHeaders.emplace_back(lower(name), trimmed(value));
    }
    // The signature covers these headers in sorted order, whatever order they were sent in:
    // "X-Obs-B: 2" before "x-obs-a: 1" gives "x-obs-a:1\nx-obs-b:2\n".
    std::sort(obsHeaders.begin(), obsHeaders.end());
    for (const auto& [name, value] : obsHeaders) canonicalHeaders += name + ":" + value + "\n";
    // An absent header still takes its line, so that the positions hold: a PUT of /k.txt to bucket
    // b with type text/plain and no digest starts "PUT\n\ntext/plain\n" and ends "/b/k.txt". The
    // query is not part of it.
    const std::string stringToSign = request.method + "\n" + request.header("Content-MD5").value_or("") + "\n" +
                                     request.header("Content-Type").value_or("") + "\n" +
                                     request.header("Date").value_or("") + "\n" + canonicalHeaders + "/" +
                                     account_.bucket + request.path;
    const std::string expected =
        "OBS " + account_.accessKey + ":" + platform::base64Encode(platform::hmacSha1(account_.secretKey, stringToSign));
    return authorization == expected ? std::nullopt : std::optional<std::string>("OBS signature mismatch");
  }

  const std::string scheme = "AWS4-HMAC-SHA256 ";
  if (authorization.rfind(scheme, 0) != 0) {
    return "no recognised Authorization";
  }
  auto fields = authorizationFields(authorization.substr(scheme.size()));
  const std::string amzDate = request.header("x-amz-date").value_or("");
  const std::string dateStamp = amzDate.substr(0, 8);
  // The region is the second label of the end point: in "obs.eu-west-1.example.com" the dots at 3
  // and 13 enclose the 9 characters "eu-west-1". An end point without a dot gets the fixed
  // default.
  const std::string region = [&] {
    const auto first = account_.endPoint.find('.');
    if (first == std::string::npos) return std::string("cn-north-4");
    const auto second = account_.endPoint.find('.', first + 1);
    return account_.endPoint.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
  }();
  const std::string scope = dateStamp + "/" + region + "/s3/aws4_request";
  // A missing field reads as an empty string and fails here. The day in the scope is taken from
  // x-amz-date, so header and credential must name the same day.
  if (fields["Credential"] != account_.accessKey + "/" + scope) {
    return "credential scope " + fields["Credential"] + " is not " + account_.accessKey + "/" + scope;
  }
  if (!account_.securityToken.empty() && request.header("x-amz-security-token") != account_.securityToken) {
    return "security token missing or wrong";
  }
  const std::string payloadHash = request.header("x-amz-content-sha256").value_or("");
  // The literal is accepted in place of a hash; whichever was sent goes into the canonical request
  // below.
  if (payloadHash != "UNSIGNED-PAYLOAD" && payloadHash != platform::hexLower(platform::sha256(request.body))) {
    return "x-amz-content-sha256 does not match the body";
  }
  std::string canonicalHeaders;
  std::stringstream signedNames(fields["SignedHeaders"]);
  std::string name;
  // The names are taken in the order the client lists them, and headers outside the list do not
  // affect the signature.
  while (std::getline(signedNames, name, ';')) {
    const auto value = request.header(name);
    if (!value) return "signed header " + name + " is missing";
    canonicalHeaders += name + ":" + trimmed(*value) + "\n";
  }
  // Path and query go in as received, without being encoded or sorted again. Each header line
  // brings its own line end, so the extra one makes the blank line the format requires.
  const std::string canonicalRequest = request.method + "\n" + request.path + "\n" + request.query + "\n" +
                                       canonicalHeaders + "\n" + fields["SignedHeaders"] + "\n" + payloadHash;
  const std::string stringToSign = "AWS4-HMAC-SHA256\n" + amzDate + "\n" + scope + "\n" +
                                   platform::hexLower(platform::sha256(canonicalRequest));
  auto key = platform::hmacSha256("AWS4" + account_.secretKey, dateStamp);
  // Each digest is the key for the next step, which ties the final key to one day, region and
  // service.
  for (const std::string& step : {region, std::string("s3"), std::string("aws4_request")}) {
    key = platform::hmacSha256(key, step);
  }
  if (fields["Signature"] != platform::hexLower(platform::hmacSha256(key, stringToSign))) {
    // The canonical request is returned so that a failing test shows the text to compare with what
    // the client signed.
    return "AWS4 signature mismatch; canonical request was:\n" + canonicalRequest;
  }
  return std::nullopt;
}

}  // namespace kz::testing
