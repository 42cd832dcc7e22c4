/*
 * Exercises the API client against a real HTTP server on loopback while a fake run loop plays the
 * main thread and the clock. A test queues the server's replies first, then issues a request, lets
 * the loop handle the delivered reply and moves the fake time by hand, so retry delays and
 * timeouts cost no real waiting. The fixture's helper does this for calls whose timing does not
 * matter; tests about timing or lifetime call the manager themselves. Response parsing, error
 * texts, the retry rule and token redaction are checked directly, without a request.
 */
#include "api/kz_network_manager.h"
#include "api/version_response.h"
#include "support/captured_log.h"
#include "support/fake_run_loop.h"
#include "support/fake_user_identity.h"
#include "support/loopback_http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>

namespace kz {
namespace {

using testing::FakeRunLoop;
using testing::LoopbackHttpServer;
using Response = LoopbackHttpServer::Response;
using Envelope = KZAPIResponse<EmptyResponse>;
using Items = std::vector<std::pair<std::string, std::string>>;

// The fake loop as the client's main queue, counting the posts that come from other threads: the HTTP client's
// deliveries. Lets a test wait for a reply to be handled before it moves time.
class DeliveryCountingQueue final : public platform::MainQueue {
 public:
  explicit DeliveryCountingQueue(FakeRunLoop& loop) : loop_(loop) {}
  void post(platform::Task task) override {
    // Posts made on the loop's own thread are left out, so work the manager queues for itself is
    // not mistaken for a reply.
    if (!loop_.isMainThread()) ++deliveries_;
    loop_.post(std::move(task));
  }
  // Delayed tasks are passed on uncounted, whichever thread they come from, so a pending timer
  // never looks like a delivery.
  void postAfter(platform::Duration delay, platform::Task task) override { loop_.postAfter(delay, std::move(task)); }
  bool isMainThread() const override { return loop_.isMainThread(); }
  const platform::Clock& clock() const override { return loop_.clock(); }
  // The total since construction, not since the last wait: callers take it before a request and
  // wait for it to be exceeded.
  size_t deliveries() const { return deliveries_; }

  // Runs the loop until one more reply than `seen` was delivered and handled.
  void awaitDelivery(size_t seen) {
    loop_.runUntil([&] { return deliveries_ > seen; });
    // The count rises before the posted task has run, so the loop is drained here to let the
    // reply's handler finish.
    loop_.runUntilIdle();
  }

 private:
  FakeRunLoop& loop_;
  // Atomic because delivering threads increment it while the test thread polls it in
  // awaitDelivery.
  std::atomic<size_t> deliveries_{0};
};

// Owns the whole client stack for one test. Declaration order matters: the queue needs the loop,
// the HTTP client needs the queue, and the manager needs the client, queue, user and server
// address, so the manager is built last and destroyed first.
class KZNetworkManagerTest : public ::testing::Test {
 protected:
  // Runs the call to its end, moving time by the retry delay after each handled reply.
  template <typename T>
  NetworkResult<T> complete(const KZAPIEndpoint& endpoint) {
    // Empty until the completion runs; the loop below and the check for a second completion both
    // depend on that.
    std::optional<NetworkResult<T>> outcome;
    // Taken before the request is issued, so replies delivered to earlier calls in the same test
    // do not satisfy the first wait.
    size_t delivered = queue.deliveries();
    manager->request<T>(endpoint, [&](NetworkResult<T> result) {
      EXPECT_TRUE(loop.isMainThread());
      EXPECT_FALSE(outcome.has_value()) << "completion ran twice";
      outcome.emplace(std::move(result));
    });
    // Each round handles one reply. The longest case here, one request and three retries, needs
    // four rounds, so the limit of six ends a call that never completes without cutting a valid
    // one short.
    for (int attempt = 0; attempt < 6 && !outcome; ++attempt) {
      // The post-increment waits on the old total and then raises it: starting from 2, the first
      // round waits for a third delivery and the next for a fourth.
      queue.awaitDelivery(delivered++);
      // Time moves only while the call is unfinished; one second is exactly the retry delay, so
      // this step triggers the next attempt.
      if (!outcome) loop.advance(platform::seconds(1.0));
    }
    EXPECT_TRUE(outcome.has_value());
    // value() throws on an empty optional, so a call that never completed ends the test here
    // instead of returning a made-up result.
    return std::move(outcome).value();
  }

  FakeRunLoop loop;
  DeliveryCountingQueue queue{loop};
  LoopbackHttpServer server;
  // Takes the counting queue rather than the loop itself, which is what makes its deliveries
  // visible to awaitDelivery.
  platform::HttpClient http{queue};
  testing::FakeUserIdentity user;
  // Held by pointer so that a test can replace the manager with one for another address, or
  // destroy it while a call is in flight.
  std::unique_ptr<KZNetworkManager> manager =
      std::make_unique<KZNetworkManager>(http, queue, user, server.url("/api"));
};

// Parameters travel in the query string even for POST, and the body stays empty despite the
// multipart content type. With nobody signed in, token and uid are still sent, as empty values;
// the version document carries neither, even when a user is signed in.
TEST_F(KZNetworkManagerTest, RequestFormOfEachEndpoint) {
  struct Case {
    const char* name;
    PQVGlobalAPI endpoint;
    std::string uid;
    std::string sign;
    std::string method;
    std::string path;
    // Compared after decoding, in the order given, which is sorted by key. The token "s&t=1" must
    // come back as one item; sent unescaped, it would split the query into two.
    Items query;
  };
  const std::vector<Case> cases = {
      {"file check, signed in", PQVGlobalAPI::fileCheck("d41d8cd9"), "1001", "sign-token", "POST",
       "/api/rest/cph/user/file/check", {{"md5", "d41d8cd9"}, {"token", "sign-token"}, {"uid", "1001"}}},
      {"file check, nobody signed in", PQVGlobalAPI::fileCheck("d41d8cd9"), "", "", "POST",
       "/api/rest/cph/user/file/check", {{"md5", "d41d8cd9"}, {"token", ""}, {"uid", ""}}},
      {"file record", PQVGlobalAPI::fileUpload("abc", "我的 App (1).apk", "https://b.e/apk/x", 2147483647,
                                                FileType::app, "我的 App (1).apk"),
       "7", "s&t=1", "POST", "/api/rest/cph/user/file/upload",
       {{"appName", "我的 App (1).apk"},
        {"fileName", "我的 App (1).apk"},
        {"fileType", "1"},
        {"md5", "abc"},
        {"path", "https://b.e/apk/x"},
        {"size", "2147483647"},
        {"token", "s&t=1"},
        {"uid", "7"}}},
      {"version document", PQVGlobalAPI::versionJson(), "7", "secret", "GET", "/api/rest/sys/version-json",
       {{"system", "4"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The manager already exists when these change, so the test also requires it to read the
    // identity for each call rather than once at construction.
    user.uid = c.uid;
    user.sign = c.sign;
    server.enqueue(Response::json(200, R"({"code":0,"msg":"ok"})"));
    // The server keeps the requests of earlier cases, so the count before the call is the index of
    // the request about to arrive.
    const size_t index = server.requestCount();
    complete<Envelope>(c.endpoint);

    const auto seen = server.requests().at(index);
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.path, c.path);
    EXPECT_EQ(seen.queryItems(), c.query);
    EXPECT_EQ(seen.body, "");
    EXPECT_EQ(seen.header("Content-Type"), "multipart/form-data");
    EXPECT_EQ(seen.header("Accept-Encoding"), "gzip,deflate");
    EXPECT_EQ(seen.header("X-Client-Type"), "MAC");
  }
}

// Four replies cover the first attempt and three retries. The test steps the clock itself, because
// the fixture's helper would hide the moment at which a retry is sent.
TEST_F(KZNetworkManagerTest, ServerErrorsAreRetriedThreeTimesOneSecondApart) {
  for (int i = 0; i < 4; ++i) server.enqueue(Response::text(503, "busy"));
  std::optional<NetworkResult<Envelope>> outcome;
  manager->request<Envelope>(PQVGlobalAPI::fileCheck("m"),
                             [&](NetworkResult<Envelope> result) { outcome.emplace(std::move(result)); });

  for (size_t sent = 1; sent <= 3; ++sent) {
    // Absolute totals work here because the queue is new for this test: the first reply is awaited
    // with 0, the second with 1.
    queue.awaitDelivery(sent - 1);
    // At 0.99 s the retry must not have gone out, so the server still counts `sent` requests; the
    // remaining 0.01 s completes the second and releases the next one.
    loop.advance(platform::seconds(0.99));
    EXPECT_EQ(server.requestCount(), sent);
    EXPECT_FALSE(outcome.has_value());
    loop.advance(platform::seconds(0.01));
  }
  // The fourth reply uses up the retries, so the error reaches the caller without a further delay.
  queue.awaitDelivery(3);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(server.requestCount(), 4u);
  EXPECT_EQ(outcome->error().errorDescription(), "服务器错误 (503): 服务器错误");
  // Five seconds is well past another retry delay, so a fifth attempt would show up in the count.
  loop.advance(platform::seconds(5));
  EXPECT_EQ(server.requestCount(), 4u);
}

// Covers how a reply's status and body choose the error. A 4xx body that parses as an envelope
// gives an API error with the envelope's code, or the HTTP status if it has none; any other body
// gives a server error. Only the 5xx replies are repeated.
TEST_F(KZNetworkManagerTest, FailuresMapToNetworkErrors) {
  struct Case {
    const char* name;
    std::vector<Response> replies;
    // Counts the first attempt as well as the retries, so four 503 replies mean four requests.
    size_t requests;
    // Kind::unknown marks a case that is expected to succeed; its code and description are then
    // not looked at.
    NetworkError::Kind kind;
    std::int64_t code;
    // Only the beginning of the actual text is compared with this, so further detail may follow
    // it.
    std::string description;
  };
  const std::vector<Case> cases = {
      // First, while the connection is fresh: libcurl itself sends a request again, once, when a kept-alive
      // connection turns out to be closed.
      {"no HTTP response", {Response::closeConnection()}, 1, NetworkError::Kind::networkError, 0,
       "网络错误: The network connection was lost"},
      {"503 every time", std::vector<Response>(4, Response::text(503, "busy")), 4, NetworkError::Kind::serverError, 503,
       "服务器错误 (503): 服务器错误"},
      {"500 then success is a success", {Response::text(500, ""), Response::json(200, R"({"code":200})")}, 2,
       NetworkError::Kind::unknown, 0, ""},
      {"401 is not retried", {Response::text(401, "")}, 1, NetworkError::Kind::serverError, 401,
       "服务器错误 (401): 请求失败"},
      {"400 with an envelope", {Response::json(400, R"({"code": 1001, "msg": "bad"})")}, 1,
       NetworkError::Kind::apiError, 1001, "请求错误 (1001): bad"},
      {"400 envelope without code", {Response::json(400, R"({"msg": "bad"})")}, 1, NetworkError::Kind::apiError, 400,
       "请求错误 (400): bad"},
      {"400 envelope without msg", {Response::json(400, R"({"code": 7})")}, 1, NetworkError::Kind::apiError, 7,
       "请求错误 (7): 未知错误"},
      {"404 that is not JSON", {Response::text(404, "<html>nope</html>")}, 1, NetworkError::Kind::serverError, 404,
       "服务器错误 (404): 请求失败"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The server is shared by the cases, so requests are counted as a difference. Each case must
    // also use up its own replies, or the next one would start with a leftover.
    const size_t before = server.requestCount();
    for (const auto& reply : c.replies) server.enqueue(reply);

    auto result = complete<Envelope>(PQVGlobalAPI::fileCheck("m"));

    EXPECT_EQ(server.requestCount() - before, c.requests);
    if (c.kind == NetworkError::Kind::unknown) {
      ASSERT_TRUE(result.ok()) << result.error().errorDescription();
      // A successful result has no error to inspect, so the remaining checks are skipped.
      continue;
    }
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_EQ(result.error().code, c.code);
    EXPECT_EQ(result.error().errorDescription().substr(0, c.description.size()), c.description);
  }
}

// The timeout runs on the fake clock: nothing at 29.9 s, a timeout error once 30 s is reached.
// Unlike a 5xx reply, it ends the call at once.
TEST_F(KZNetworkManagerTest, UnansweredCallTimesOutAfterThirtySecondsWithoutRetry) {
  server.enqueue(Response::hang());
  std::optional<NetworkResult<VersionResponse>> outcome;
  manager->request<VersionResponse>(PQVGlobalAPI::versionJson(),
                                    [&](NetworkResult<VersionResponse> result) { outcome.emplace(std::move(result)); });
  // A hanging reply produces no delivery to wait for, so the test waits for the request to reach
  // the server before it moves time.
  ASSERT_TRUE(server.waitForRequests(1));
  loop.runUntilIdle();
  loop.advance(platform::seconds(29.9));
  loop.runUntilIdle();
  EXPECT_FALSE(outcome.has_value());
  loop.advance(platform::seconds(0.1));
  // Reaching the deadline need not deliver the result in the same step, so the loop runs until the
  // completion has been called.
  loop.runUntil([&] { return outcome.has_value(); });
  ASSERT_FALSE(outcome->ok());
  EXPECT_EQ(outcome->error().kind, NetworkError::Kind::networkError);
  EXPECT_EQ(outcome->error().underlying.code, platform::http_error::kTimedOut);
  // Longer than the one-second retry delay, so a second request would have been sent by now.
  loop.advance(platform::seconds(5));
  EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(KZNetworkManagerTest, PlainHttpBaseAddressIsRefusedUnlessLoopback) {
  // Replaces the fixture's manager, which is destroyed by the assignment; the loop, queue and HTTP
  // client stay in use.
  manager = std::make_unique<KZNetworkManager>(http, queue, user, "http://api.example.invalid/api");
  std::optional<NetworkResult<VersionResponse>> refused;
  manager->request<VersionResponse>(PQVGlobalAPI::versionJson(),
                                    [&](NetworkResult<VersionResponse> result) { refused.emplace(std::move(result)); });
  EXPECT_FALSE(refused.has_value());  // never within the call
  // The refusal needs no reply from a server, so draining the loop is enough; awaitDelivery is not
  // used because no HTTP delivery is expected.
  loop.runUntilIdle();
  ASSERT_TRUE(refused.has_value());
  ASSERT_FALSE(refused->ok());
  EXPECT_EQ(refused->error().kind, NetworkError::Kind::networkError);
  EXPECT_EQ(refused->error().underlying.code, -1022);
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(KZNetworkManagerTest, DestroyedManagerDropsTheCompletion) {
  server.enqueue(Response::json(200, "{}"));
  bool called = false;
  manager->request<VersionResponse>(PQVGlobalAPI::versionJson(), [&](NetworkResult<VersionResponse>) { called = true; });
  // Destroys the manager right after the request is issued, before the loop has had a chance to
  // handle a reply.
  manager.reset();
  // The HTTP client outlives the manager and still delivers, so the handler has to run without its
  // manager and without calling the completion.
  queue.awaitDelivery(0);
  // Passes the 30-second timeout too, in case a timer left by the dead manager could still call
  // back.
  loop.advance(platform::seconds(31));
  EXPECT_FALSE(called);
}

TEST_F(KZNetworkManagerTest, LogsShowRequestAndResponseWithoutTheToken) {
  user.uid = "1001";
  user.sign = "very-secret-sign";
  testing::CapturedLog log;
  server.enqueue(Response::json(200, R"({"code":0,"msg":"好"})"));
  complete<Envelope>(PQVGlobalAPI::fileCheck("abc"));

  // Searches the captured lines for the raw token, so a leak in any of them fails the test, not
  // just one in the parameter line.
  EXPECT_TRUE(log.linesContaining("very-secret-sign").empty());
  // The token is replaced by its length: "very-secret-sign" has 16 characters. The other
  // parameters stay readable.
  EXPECT_TRUE(log.hasLineEndingWith(R"(📦 Parameters: {"md5":"abc","token":"<redacted, 16 characters>","uid":"1001"})"));
  for (const char* line : {"🌐 ============ 网络请求 ============", "🔧 Method: POST",
                           R"(📋 Headers: {"Accept-Encoding":"gzip,deflate","Content-Type":"multipart/form-data","X-Client-Type":"MAC"})",
                           "📥 ============ 网络响应 ============", "📊 Status Code: 200",
                           R"(📄 Response Body: {"code":0,"msg":"好"})", "✅ 直接解析成功",
                           "===================================="}) {
    EXPECT_TRUE(log.hasLineEndingWith(line)) << line;
  }
  // Matches the line that ends with the bare address; the next check needs a separate line with
  // the query, in which the token's value is masked.
  EXPECT_TRUE(log.hasLineEndingWith("📍 URL: " + server.url("/api/rest/cph/user/file/check")));
  EXPECT_TRUE(log.hasLineEndingWith("📍 URL: " + server.url("/api/rest/cph/user/file/check") +
                                    "?md5=abc&token=<redacted>&uid=1001"));
  // Equal counts mean that every captured line carries the tag.
  EXPECT_EQ(log.linesContaining("[NET]").size(), log.lines().size());

  // Drops the lines of the first call; otherwise its banners would be found by the checks made
  // after logging is switched off.
  log.clear();
  manager->enableDebugLog = false;
  server.enqueue(Response::json(200, R"({"code":0})"));
  complete<Envelope>(PQVGlobalAPI::fileCheck("abc"));
  EXPECT_TRUE(log.linesContaining("网络请求").empty());
  EXPECT_TRUE(log.linesContaining("网络响应").empty());
}

// A file name need not be UTF-8; its log line shows U+FFFD where the request itself carries the exact bytes.
TEST_F(KZNetworkManagerTest, ParametersWithBrokenTextAreLogged) {
  testing::CapturedLog log;
  server.enqueue(Response::json(200, R"({"code":0})"));
  // The byte E9 opens a three-byte sequence in UTF-8, but a full stop follows it, so the name is
  // not valid text.
  auto result = complete<Envelope>(PQVGlobalAPI::fileUpload("abc", "app", "/p", 3, FileType::all, "caf\xe9.txt"));
  EXPECT_TRUE(result.ok());
  const auto parameters = log.linesContaining("📦 Parameters: ");
  ASSERT_EQ(parameters.size(), 1u);
  // EF BF BD is U+FFFD in UTF-8: the logged name has the replacement character in place of the
  // lone byte.
  EXPECT_NE(parameters[0].find("\"caf\xef\xbf\xbd.txt\""), std::string::npos) << parameters[0];
  // The request percent-encodes the original byte, giving %E9 and not the three bytes of the
  // replacement character.
  EXPECT_NE(server.requests().at(0).target.find("caf%E9.txt"), std::string::npos);
}

// Parsing needs no network: the strategies are tried on bodies directly.
TEST_F(KZNetworkManagerTest, ParsingStrategies) {
  using Kind = NetworkError::Kind;
  const auto automatic = ResponseParsingStrategy::automatic();
  const auto wrapped = ResponseParsingStrategy::wrapped();
  const auto direct = ResponseParsingStrategy::direct();

  // auto: the envelope is itself the expected type of the upload endpoints, so its code is the caller's business.
  auto envelope = manager->parse<Envelope>(R"({"code":500,"msg":"no"})", automatic);
  ASSERT_TRUE(envelope.ok());
  EXPECT_EQ(envelope.value().code, 500);

  // auto: an envelope holds none of the version keys, so it decodes directly as an empty document.
  auto document = manager->parse<VersionResponse>(R"({"code":0,"msg":"","data":{"ver":3}})", automatic);
  ASSERT_TRUE(document.ok());
  EXPECT_EQ(document.value(), VersionResponse{});

  // auto: a mistyped top-level key makes the direct reading fail, so the envelope form is used.
  auto unwrapped = manager->parse<VersionResponse>(R"({"code":200,"ver":"x","data":{"ver":3}})", automatic);
  ASSERT_TRUE(unwrapped.ok());
  EXPECT_EQ(unwrapped.value().ver, 3);

  struct Case {
    const char* name;
    std::string body;
    ResponseParsingStrategy strategy;
    Kind kind;
    // For an API error this is the envelope's code, or -1 when it has none; for the other kinds in
    // this table it is 0.
    std::int64_t code;
    // Compared as an optional, so nullopt demands that there is no message at all, which differs
    // from an empty one.
    std::optional<std::string> message;
  };
  // Codes 0 and 200 both count as success, so missing data then gives noData, while code 3 gives
  // an API error even though data is present. The automatic cases mistype "ver" to rule out the
  // direct reading, which otherwise accepts any object without version keys. The 100000 nested
  // brackets must end in a decoding error instead of exhausting the stack.
  const std::vector<Case> failures = {
      {"wrapped, data null", R"({"code":0,"data":null})", wrapped, Kind::noData, 0, std::nullopt},
      {"wrapped, code 200 without data", R"({"code":200})", wrapped, Kind::noData, 0, std::nullopt},
      {"wrapped, no code", R"({"data":{}})", wrapped, Kind::apiError, -1, "未知错误"},
      {"wrapped, other code", R"({"code":3,"msg":"m","data":{}})", wrapped, Kind::apiError, 3, "m"},
      {"wrapped, not an envelope", R"([1])", wrapped, Kind::decodingError, 0, std::nullopt},
      {"auto, mistyped and no code", R"({"ver":"x"})", automatic, Kind::apiError, -1, "未知错误"},
      {"auto, mistyped and data null", R"({"ver":"x","code":0})", automatic, Kind::noData, 0, std::nullopt},
      {"auto, neither form", R"({"ver":"x","code":"0"})", automatic, Kind::decodingError, 0, std::nullopt},
      {"direct, mistyped", R"({"newPC":{"pcClientIsMandatory":"true"}})", direct, Kind::decodingError, 0,
       std::nullopt},
      {"direct, not JSON", "<html>", direct, Kind::decodingError, 0, std::nullopt},
      {"direct, nested too deep", std::string(100000, '[') + std::string(100000, ']'), direct,
       Kind::decodingError, 0, std::nullopt},
      {"auto, nested too deep", "{\"ver\":" + std::string(100000, '[') + std::string(100000, ']') + "}", automatic,
       Kind::decodingError, 0, std::nullopt},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.name);
    auto result = manager->parse<VersionResponse>(c.body, c.strategy);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_EQ(result.error().code, c.code);
    EXPECT_EQ(result.error().message, c.message);
    // A decoding error keeps the body exactly as received, so that its description can quote the
    // data that failed to parse.
    if (c.kind == Kind::decodingError) {
      EXPECT_EQ(result.error().body, c.body);
    }
  }

  // A custom strategy returns a std::any, and parse must find the requested type in it. An int
  // where a VersionResponse is wanted is an invalid response; an error from the strategy itself is
  // reported as a decoding error with the body attached.
  auto custom = ResponseParsingStrategy::custom([](const std::string& body) -> platform::Result<std::any> {
    if (body == "fail") return platform::Error("Custom", 1, "custom failure");
    if (body == "int") return std::any(42);
    VersionResponse value;
    value.strVer = body;
    return std::any(value);
  });
  EXPECT_EQ(manager->parse<VersionResponse>("1.2", custom).value().strVer, "1.2");
  EXPECT_EQ(manager->parse<VersionResponse>("int", custom).error().kind, Kind::invalidResponse);
  EXPECT_EQ(manager->parse<VersionResponse>("fail", custom).error().errorDescription(),
            "数据解析错误: custom failure\n原始数据: fail");
}

// Missing messages fall back to a default text that differs between server and API errors. The
// bytes FF FE cannot occur in UTF-8, so that body is left out of the description, just as if there
// were none; a readable body adds a second line, as the custom strategy test shows.
TEST(NetworkError, Descriptions) {
  const std::vector<std::pair<NetworkError, std::string>> cases = {
      {NetworkError::network(platform::Error("HttpClient", -1001, "The request timed out.")),
       "网络错误: The request timed out."},
      {NetworkError::server(503, std::nullopt), "服务器错误 (503): 未知服务器错误"},
      {NetworkError::api(-1, std::nullopt), "请求错误 (-1): 未知错误"},
      {NetworkError::decoding(platform::Error("DecodingError", 0, "bad"), std::string("\xff\xfe")),
       "数据解析错误: bad"},
      {NetworkError::decoding(platform::Error("DecodingError", 0, "bad"), std::nullopt), "数据解析错误: bad"},
      {NetworkError::invalidResponse(), "无效的响应"},
      {NetworkError::noData(), "没有数据"},
      {NetworkError::unknown(), "未知错误"},
  };
  for (const auto& [error, text] : cases) {
    EXPECT_EQ(error.errorDescription(), text);
  }
}

// The arguments are the HTTP status, if there was one, and the number of retries already made.
// Counts 0 to 2 allow another attempt and 3 ends them; 500 and 599 are retried, 499 is not, and
// neither is a call that got no status.
TEST(CustomInterceptor, RetriesOnlyServerErrorsUpToThreeTimes) {
  CustomInterceptor interceptor;
  EXPECT_EQ(interceptor.retryDelay(500, 0), platform::seconds(1.0));
  EXPECT_EQ(interceptor.retryDelay(599, 2), platform::seconds(1.0));
  EXPECT_EQ(interceptor.retryDelay(503, 3), std::nullopt);
  EXPECT_EQ(interceptor.retryDelay(499, 0), std::nullopt);
  EXPECT_EQ(interceptor.retryDelay(std::nullopt, 0), std::nullopt);
}

// In a URL the token's value is replaced up to the next "&", with its escapes, and its length is
// not shown; in the parameter list the length is kept. A URL without a token comes back unchanged.
TEST(Redaction, TokenNeverAppearsInUrlOrParameters) {
  EXPECT_EQ(redactedUrl("https://h/api/x?md5=a&token=s%20t&uid=1"), "https://h/api/x?md5=a&token=<redacted>&uid=1");
  EXPECT_EQ(redactedUrl("https://h/api/x?system=4"), "https://h/api/x?system=4");
  EXPECT_EQ(redactedParameters({{"token", "abc"}, {"uid", "1"}}),
            (Parameters{{"token", "<redacted, 3 characters>"}, {"uid", "1"}}));
}

}  // namespace
}  // namespace kz
