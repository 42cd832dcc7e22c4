#pragma once

#include "api/json_coding.h"
#include "api/kz_api_response.h"
#include "api/network_error.h"
#include "api/pqv_global_api.h"
#include "foundation/user_identity_providing.h"
#include "platform/http.h"
#include "platform/main_queue.h"
#include "platform/weak_guard.h"

#include <any>
#include <functional>
#include <optional>
#include <string>

namespace kz {

// How the body of a successful response becomes the expected type.
struct ResponseParsingStrategy {
  enum class Kind {
    custom,     // the parser's value, when it is of the expected type
    automatic,  // the type itself, else an envelope carrying it (the strategy "auto")
    wrapped,    // an envelope carrying the type
    direct,     // the type itself
  };
  using Parser = std::function<platform::Result<std::any>(const std::string& body)>;

  Kind kind = Kind::automatic;
  Parser parser;

  static ResponseParsingStrategy custom(Parser parser) { return {Kind::custom, std::move(parser)}; }
  static ResponseParsingStrategy automatic() { return {Kind::automatic, {}}; }
  static ResponseParsingStrategy wrapped() { return {Kind::wrapped, {}}; }
  static ResponseParsingStrategy direct() { return {Kind::direct, {}}; }
};

// Adapts each request (unchanged) and decides whether a failed attempt is tried again: server errors (500 and up,
// never 401) up to three more times, 1.0 s apart. A failure without an HTTP response is never retried.
class CustomInterceptor {
 public:
  platform::HttpRequest adapt(platform::HttpRequest request) const { return request; }
  std::optional<platform::Duration> retryDelay(std::optional<int> status, int retryCount) const;
};

// The client of the service's HTTP API. Bound to the main thread: request is called there and every completion
// runs on the main queue, exactly once per call (unless the manager is destroyed first).
class KZNetworkManager {
 public:
  template <typename T>
  using Completion = platform::OnceCallback<void(NetworkResult<T>)>;

  KZNetworkManager(platform::HttpClient& http, platform::MainQueue& mainQueue, const UserIdentityProviding& user,
                   std::string baseUrl);

  // T is the endpoint's expected type: KZAPIResponse<EmptyResponse> for the file check and file record,
  // VersionResponse for the version document.
  template <typename T>
  void request(const KZAPIEndpoint& endpoint, Completion<T> completion,
               std::optional<ResponseParsingStrategy> strategy = std::nullopt) {
    perform(endpoint, [this, strategy = strategy.value_or(defaultParsingStrategy),
                       completion = std::move(completion)](NetworkResult<std::string> body) mutable {
      if (!body.ok()) {
        completion.run(body.error());
        return;
      }
      completion.run(parse<T>(body.value(), strategy));
    });
  }

  // Turns the body of a successful response into T by the strategy.
  template <typename T>
  NetworkResult<T> parse(const std::string& body, const ResponseParsingStrategy& strategy) const;

  ResponseParsingStrategy defaultParsingStrategy = ResponseParsingStrategy::automatic();
  bool enableDebugLog = true;

  static constexpr platform::Duration kTimeout = platform::seconds(30);

 private:
  void perform(const KZAPIEndpoint& endpoint, platform::OnceCallback<void(NetworkResult<std::string>)> done);
  void attempt(platform::HttpRequest request, int retryCount,
               platform::OnceCallback<void(NetworkResult<std::string>)> done);
  NetworkError failureFor(const platform::HttpResponse& response) const;
  void logRequest(const std::string& url, const std::string& method, const Parameters& parameters,
                  const platform::HttpHeaders& headers) const;
  void logResponse(const std::string& url, const platform::Result<platform::HttpResponse>& result,
                   bool failed) const;
  void logParsing(const char* line) const;

  // The envelope's verdict on a decoded envelope carrying T.
  template <typename T>
  static NetworkResult<T> unwrap(KZAPIResponse<T> envelope, const KZNetworkManager* logger);

  platform::HttpClient& http_;
  platform::MainQueue& mainQueue_;
  const UserIdentityProviding& user_;
  std::string baseUrl_;
  CustomInterceptor interceptor_;
  platform::WeakGuard guard_;
};

// The URL with the value of its "token" query item replaced, for log lines.
std::string redactedUrl(const std::string& url);
// The parameters with the "token" value replaced by its length, for log lines.
Parameters redactedParameters(const Parameters& parameters);

template <typename T>
NetworkResult<T> KZNetworkManager::unwrap(KZAPIResponse<T> envelope, const KZNetworkManager* logger) {
  if (!envelope.isSuccess()) {
    if (logger) logger->logParsing("❌ API返回错误");
    return NetworkError::api(envelope.code.value_or(-1), envelope.msg.value_or("未知错误"));
  }
  if (!envelope.data) {
    if (logger) logger->logParsing("⚠️ 包装格式解析成功但数据为空");
    return NetworkError::noData();
  }
  if (logger) logger->logParsing("✅ 包装格式解析成功");
  return std::move(*envelope.data);
}

template <typename T>
NetworkResult<T> KZNetworkManager::parse(const std::string& body, const ResponseParsingStrategy& strategy) const {
  switch (strategy.kind) {
    case ResponseParsingStrategy::Kind::direct: {
      auto direct = decodeJson<T>(body, true);
      if (!direct.ok()) return NetworkError::decoding(direct.error(), body);
      return std::move(direct).value();
    }
    case ResponseParsingStrategy::Kind::wrapped: {
      auto envelope = decodeJson<KZAPIResponse<T>>(body, true);
      if (!envelope.ok()) return NetworkError::decoding(envelope.error(), body);
      return unwrap<T>(std::move(envelope).value(), nullptr);
    }
    case ResponseParsingStrategy::Kind::automatic: {
      if (auto direct = decodeJson<T>(body, true); direct.ok()) {
        logParsing("✅ 直接解析成功");
        return std::move(direct).value();
      }
      auto envelope = decodeJson<KZAPIResponse<T>>(body, true);
      if (!envelope.ok()) {
        logParsing("❌ 所有解析尝试都失败");
        return NetworkError::decoding(envelope.error(), body);
      }
      return unwrap<T>(std::move(envelope).value(), this);
    }
    case ResponseParsingStrategy::Kind::custom: {
      auto parsed = strategy.parser ? strategy.parser(body) : platform::Result<std::any>(std::any{});
      if (!parsed.ok()) return NetworkError::decoding(parsed.error(), body);
      if (auto* value = std::any_cast<T>(&parsed.value())) return std::move(*value);
      return NetworkError::invalidResponse();
    }
  }
  return NetworkError::unknown();
}

}  // namespace kz
