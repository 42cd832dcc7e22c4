#pragma once

#include "api/file_type.h"
#include "foundation/user_identity_providing.h"
#include "platform/http.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <variant>

namespace kz {

enum class HttpMethod { get, post };
std::string methodName(HttpMethod method);

enum class ParameterEncoding {
  urlQuery,  // always in the URL's query string, for POST as well as GET
};

// A JSON object of texts, integers, Booleans or lists of them.
using Parameters = nlohmann::json;

// What an API call needs to know about its endpoint.
class KZAPIEndpoint {
 public:
  virtual ~KZAPIEndpoint() = default;
  // The base address followed directly by the endpoint's path.
  virtual std::string url(const std::string& baseUrl) const = 0;
  virtual HttpMethod method() const = 0;
  // Built anew for every call; the signed-in user's identity is read from the provider each time.
  virtual Parameters parameters(const UserIdentityProviding& user) const = 0;
  virtual ParameterEncoding encoding() const = 0;
  virtual platform::HttpHeaders headers() const = 0;
};

// The service's endpoints.
class PQVGlobalAPI final : public KZAPIEndpoint {
 public:
  struct FileCheck {
    std::string md5;
  };
  struct FileUpload {
    std::string md5;
    std::string appName;
    std::string path;
    std::int32_t size = 0;
    FileType fileType = FileType::all;
    std::string fileName;
  };
  struct VersionJson {};
  using Case = std::variant<FileCheck, FileUpload, VersionJson>;

  static PQVGlobalAPI fileCheck(std::string md5);
  static PQVGlobalAPI fileUpload(std::string md5, std::string appName, std::string path, std::int32_t size,
                                 FileType fileType, std::string fileName);
  static PQVGlobalAPI versionJson();

  const Case& value() const { return case_; }
  std::string path() const;

  std::string url(const std::string& baseUrl) const override;
  // On the build setting KZ_API_BASE_URL.
  std::string url() const;
  HttpMethod method() const override;
  Parameters parameters(const UserIdentityProviding& user) const override;
  ParameterEncoding encoding() const override { return ParameterEncoding::urlQuery; }
  platform::HttpHeaders headers() const override;

 private:
  explicit PQVGlobalAPI(Case value) : case_(std::move(value)) {}
  Case case_;
};

// The query string of the parameters: keys in ascending order, every byte outside the unreserved set
// percent-encoded, lists as key[]=value, Booleans as 1 and 0.
std::string queryString(const Parameters& parameters);

}  // namespace kz
