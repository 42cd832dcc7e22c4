/*
 * Describes a service call as one variant value and derives its address, method and parameters
 * from whichever alternative it holds. A factory builds the value; the caller then asks for url(),
 * method() and parameters(user), and queryString() turns the parameters into text for the address.
 * The user's identity is not stored in the value but read whenever parameters() runs, so the same
 * endpoint object follows a changed token.
 */
#include "api/pqv_global_api.h"

#include "platform/build_settings.h"
#include "platform/json_text.h"

#include <nlohmann/json.hpp>

namespace kz {

namespace {

// Merges several lambdas into one callable for std::visit. An alternative without a matching
// lambda fails to compile, which points to the places a new endpoint must be added.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
// Lets Overloaded{...} deduce the lambda types, which have no names to write out.
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

std::string queryValue(const nlohmann::json& value) {
  // Text is taken out directly because its JSON form would carry quotation marks into the query.
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
  return platform::jsonText(value);
}

}  // namespace

std::string methodName(HttpMethod method) { return method == HttpMethod::post ? "POST" : "GET"; }

PQVGlobalAPI PQVGlobalAPI::fileCheck(std::string md5) { return PQVGlobalAPI(FileCheck{std::move(md5)}); }

// The size is 32 bits wide, so a caller holding a wider type must make sure it is at most
// 2147483647.
PQVGlobalAPI PQVGlobalAPI::fileUpload(std::string md5, std::string appName, std::string path, std::int32_t size,
                                      FileType fileType, std::string fileName) {
  return PQVGlobalAPI(
      FileUpload{std::move(md5), std::move(appName), std::move(path), size, fileType, std::move(fileName)});
}

PQVGlobalAPI PQVGlobalAPI::versionJson() { return PQVGlobalAPI(VersionJson{}); }

std::string PQVGlobalAPI::path() const {
  return std::visit(Overloaded{[](const FileCheck&) { return "/rest/cph/user/file/check"; },
                               [](const FileUpload&) { return "/rest/cph/user/file/upload"; },
                               [](const VersionJson&) { return "/rest/sys/version-json"; }},
                    case_);
}

// The path starts with a slash, so a base address that also ends in one would yield two in a row.
std::string PQVGlobalAPI::url(const std::string& baseUrl) const { return baseUrl + path(); }

std::string PQVGlobalAPI::url() const { return url(platform::BuildSettings::apiBaseUrl()); }

HttpMethod PQVGlobalAPI::method() const {
  // Unlike the visits, this does not force a decision for a new alternative: it becomes POST
  // unless named here.
  return std::holds_alternative<VersionJson>(case_) ? HttpMethod::get : HttpMethod::post;
}

Parameters PQVGlobalAPI::parameters(const UserIdentityProviding& user) const {
  return std::visit(Overloaded{[&](const FileCheck& c) {
                                 // nlohmann turns a brace list into an object when its elements
                                 // are all pairs that begin with a text; otherwise it would become
                                 // an array.
                                 return Parameters{{"md5", c.md5}, {"uid", user.userID()}, {"token", user.userToken()}};
                               },
                               [&](const FileUpload& c) {
                                 return Parameters{{"fileType", rawValue(c.fileType)},
                                                   {"fileName", c.fileName},
                                                   {"md5", c.md5},
                                                   {"appName", c.appName},
                                                   {"path", c.path},
                                                   {"size", c.size},
                                                   {"uid", user.userID()},
                                                   {"token", user.userToken()}};
                               },
                               [](const VersionJson&) { return Parameters{{"system", 4}}; }},
                    case_);
}

platform::HttpHeaders PQVGlobalAPI::headers() const {
  return {{"Content-Type", "multipart/form-data"}, {"Accept-Encoding", "gzip,deflate"}, {"X-Client-Type", "MAC"}};
}

// Returns no leading question mark, and empty text for an empty object. For example, {"b": true,
// "a": "x"} gives a=x&b=1.
std::string queryString(const Parameters& parameters) {
  std::string query;
  auto append = [&query](const std::string& key, const nlohmann::json& value) {
    if (!query.empty()) query += '&';
    query += platform::percentEncode(key) + "=" + platform::percentEncode(queryValue(value));
  };
  for (const auto& [key, value] : parameters.items()) {  // nlohmann's object keeps its keys sorted
    if (value.is_array()) {
      // Each element becomes its own pair under the same key, so an empty list leaves no trace in
      // the query.
      for (const auto& element : value) append(key + "[]", element);
    } else {
      append(key, value);
    }
  }
  return query;
}

}  // namespace kz
