/*
 * Turns an endpoint into an HTTP request and reports either the response body or a NetworkError.
 * perform checks the address and builds the request, then attempt sends it and, after a wait,
 * calls itself again as long as the interceptor grants a delay. Only the last outcome is logged
 * and handed to done; failureFor picks the error for a refused status. Callbacks that use the
 * manager are wrapped by guard_, because they can come due after it is gone. The log lines pass
 * through the redaction functions at the end, which hide the token.
 */
#include "api/kz_network_manager.h"

#include "api/network_error.h"
#include "foundation/kz_log.h"
#include "platform/http.h"
#include "platform/json_text.h"

namespace kz {

namespace {

constexpr const char* kClosingLine = "====================================";

void logNetwork(const std::string& line) { KZLog(line, LogTag::network, LogLevel::info); }

// An endpoint's URL may already carry a query: "/p?x=1" with "b=2" becomes "/p?x=1&b=2", while
// "/p" becomes "/p?b=2".
std::string withQuery(const std::string& url, const std::string& query) {
  if (query.empty()) return url;
  return url + (url.find('?') == std::string::npos ? "?" : "&") + query;
}

bool isAcceptedStatus(int status) { return status >= 200 && status <= 299; }

}  // namespace

std::optional<platform::Duration> CustomInterceptor::retryDelay(std::optional<int> status, int retryCount) const {
  // retryCount is the number of retries already made: 0, 1 and 2 grant another, 3 does not, so a
  // lasting 503 is sent four times before it is reported.
  if (status && *status >= 500 && *status != 401 && retryCount <= 2) {
    return platform::seconds(1.0);
  }
  return std::nullopt;
}

// The client, the queue and the user are kept as references and must outlive the manager; the base
// URL is its own copy.
KZNetworkManager::KZNetworkManager(platform::HttpClient& http, platform::MainQueue& mainQueue,
                                   const UserIdentityProviding& user, std::string baseUrl)
    : http_(http), mainQueue_(mainQueue), user_(user), baseUrl_(std::move(baseUrl)) {}

void KZNetworkManager::perform(const KZAPIEndpoint& endpoint,
                               platform::OnceCallback<void(NetworkResult<std::string>)> done) {
  const std::string url = endpoint.url(baseUrl_);
  if (!platform::isSecureOrLoopbackHttpUrl(url)) {
    // The user's token and parameters would travel in clear; nothing is sent.
    mainQueue_.post([done = std::move(done), url]() mutable {
      done.run(NetworkError::network(insecureAddressError(url)));
    });
    return;
  }
  const Parameters parameters = endpoint.parameters(user_);
  platform::HttpRequest request;
  request.method = methodName(endpoint.method());
  request.url = withQuery(url, queryString(parameters));
  request.headers = endpoint.headers();
  // The limits are part of the request, so each retry is sent with the full time again.
  request.idleTimeout = kTimeout;
  request.totalTimeout = kTimeout;
  if (enableDebugLog) {
    logRequest(url, request.method, parameters, request.headers);
  }
  attempt(interceptor_.adapt(std::move(request)), 0, std::move(done));
}

void KZNetworkManager::attempt(platform::HttpRequest request, int retryCount,
                               platform::OnceCallback<void(NetworkResult<std::string>)> done) {
  // A copy is sent because the callback takes the original for a possible retry. Both are
  // arguments of one call, whose evaluation order is unspecified, so the copy has to be made
  // beforehand.
  platform::HttpRequest sent = request;
  http_.send(std::move(sent),
             guard_.wrap([this, request = std::move(request), retryCount,
                          done = std::move(done)](platform::Result<platform::HttpResponse> result) mutable {
               // No status means that no HTTP response arrived; this counts as failed too, but
               // retryDelay grants it no retry.
               const std::optional<int> status = result.ok() ? std::optional<int>(result->status) : std::nullopt;
               const bool failed = !status || !isAcceptedStatus(*status);
               if (failed) {
                 if (const auto delay = interceptor_.retryDelay(status, retryCount)) {
                   mainQueue_.postAfter(*delay, guard_.wrap([this, request = std::move(request), retryCount,
                                                             done = std::move(done)]() mutable {
                     attempt(std::move(request), retryCount + 1, std::move(done));
                   }));
                   // done now belongs to the delayed attempt, so this one must not go on to run
                   // it.
                   return;
                 }
               }
               if (enableDebugLog) {
                 logResponse(request.url, result, failed);
               }
               // This test comes first because the next branch dereferences the result, which
               // holds a response only when it is ok.
               if (!result.ok()) {
                 done.run(NetworkError::network(result.error()));
               } else if (failed) {
                 done.run(failureFor(*result));
               } else {
                 done.run(std::move(result->body));
               }
             }),
             platform::executorFor(mainQueue_));
}

// For statuses from 500 the body is not read. Below that an envelope in the body takes precedence:
// status 404 with {"code":1001,"msg":"x"} gives API error 1001, and {"msg":"x"} gives 404 with
// that message. A body that doesn't decode ends in the general server error.
NetworkError KZNetworkManager::failureFor(const platform::HttpResponse& response) const {
  if (response.status >= 500) {
    return NetworkError::server(response.status, "服务器错误");
  }
  if (!response.body.empty()) {
    auto envelope = decodeJson<KZAPIResponse<EmptyResponse>>(response.body, true);
    if (envelope.ok()) {
      return NetworkError::api(envelope->code.value_or(response.status), envelope->msg);
    }
  }
  return NetworkError::server(response.status, "请求失败");
}

void KZNetworkManager::logRequest(const std::string& url, const std::string& method, const Parameters& parameters,
                                  const platform::HttpHeaders& headers) const {
  nlohmann::json headerMap = nlohmann::json::object();
  for (const auto& [name, value] : headers) {
    headerMap[name] = value;
  }
  logNetwork("🌐 ============ 网络请求 ============");
  logNetwork("📍 URL: " + url);
  logNetwork("🔧 Method: " + method);
  logNetwork("📦 Parameters: " + platform::jsonText(redactedParameters(parameters)));
  logNetwork("📋 Headers: " + platform::jsonText(headerMap));
  logNetwork(kClosingLine);
}

void KZNetworkManager::logResponse(const std::string& url, const platform::Result<platform::HttpResponse>& result,
                                   bool failed) const {
  logNetwork("📥 ============ 网络响应 ============");
  logNetwork("📍 URL: " + (url.empty() ? std::string("N/A") : redactedUrl(url)));
  // Status 0 in the log stands for an attempt that got no response.
  logNetwork("📊 Status Code: " + std::to_string(result.ok() ? result->status : 0));
  if (result.ok() && !result->body.empty() && isValidUtf8(result->body)) {
    logNetwork("📄 Response Body: " + result->body);
  }
  if (failed) {
    logNetwork("❌ Error: " + (result.ok() ? "Response status code was unacceptable: " +
                                                 std::to_string(result->status) + "."
                                           : result.error().localizedDescription()));
  }
  logNetwork(kClosingLine);
}

// Lets the parse templates in the header write to the network log, as logNetwork is local to this
// source file.
void KZNetworkManager::logParsing(const char* line) const { logNetwork(line); }

// Copies the query pair by pair: "/p?a=1&token=abc&b=2" becomes "/p?a=1&token=<redacted>&b=2".
// Only a pair that begins with "token=" is replaced, so "mytoken=abc" stays. The last pair sets
// start past the end of the URL, which stops the loop.
std::string redactedUrl(const std::string& url) {
  const auto question = url.find('?');
  if (question == std::string::npos) return url;
  std::string result = url.substr(0, question + 1);
  size_t start = question + 1;
  while (start <= url.size()) {
    size_t end = url.find('&', start);
    if (end == std::string::npos) end = url.size();
    const std::string pair = url.substr(start, end - start);
    result += pair.rfind("token=", 0) == 0 ? "token=<redacted>" : pair;
    if (end < url.size()) result += '&';
    start = end + 1;
  }
  return result;
}

Parameters redactedParameters(const Parameters& parameters) {
  Parameters copy = parameters;
  // A missing, empty or non-string token is left as it is, so the log still shows that none was
  // set; "abcd" becomes "<redacted, 4 characters>".
  if (auto it = copy.find("token"); it != copy.end() && it->is_string() && !it->get<std::string>().empty()) {
    *it = "<redacted, " + std::to_string(it->get<std::string>().size()) + " characters>";
  }
  return copy;
}

}  // namespace kz
