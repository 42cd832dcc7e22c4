#pragma once

#include "platform/http.h"
#include "support/loopback_http_server.h"
#include "support/test_certificate.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace kz::testing {

// An S3-compatible bucket on a loopback HTTPS server. It stands for "https://<bucket>.<endPoint>": a client built
// with clientOptions() reaches it for that host (libcurl connect-to and a test certificate), so uploads keep their
// production URL. Each PUT is checked the way the storage service checks it: the Authorization header is recomputed
// from the request as received (OBS V2 or AWS Signature Version 4) with the secret key, Content-MD5 and
// x-amz-content-sha256 against the body; a wrong one is refused with 403 (or 400 for a digest) and an XML error.
class LoopbackObjectStorage {
 public:
  struct Account {
    std::string accessKey;
    std::string secretKey;
    std::string bucket;
    std::string endPoint;
    std::string securityToken;  // required on AWS4 requests when not empty
  };

  struct StoredObject {
    std::string path;  // as received, still percent-encoded
    platform::HttpHeaders headers;
    std::string body;
  };

  LoopbackObjectStorage(const std::filesystem::path& certificateFolder, Account account);

  std::string host() const { return account_.bucket + "." + account_.endPoint; }
  platform::HttpClient::Options clientOptions() const;
  LoopbackHttpServer& server() { return server_; }
  std::vector<StoredObject> objects() const;

 private:
  LoopbackHttpServer::Response handle(const LoopbackHttpServer::Request& request);
  std::optional<std::string> signatureProblem(const LoopbackHttpServer::Request& request) const;

  Account account_;
  TestCertificate certificate_;
  LoopbackHttpServer server_;
  mutable std::mutex mutex_;
  std::vector<StoredObject> objects_;
};

}  // namespace kz::testing
