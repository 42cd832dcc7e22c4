/*
 * Runs the HTTP client against a server on the loopback interface, with a fake run loop standing
 * in for the main thread and its clock. A typical test queues a canned reply, starts a request and
 * pumps the loop until the completion has filled an optional. The assertions then read that result
 * and the requests the server recorded. Replies are handed out in the order they were queued, so a
 * reply has to be queued before the request that is to get it.
 */
#include "platform/files.h"
#include "platform/http.h"
#include "platform/queues.h"
#include "support/fake_run_loop.h"
#include "support/loopback_http_server.h"
#include "support/temp_home.h"
#include "support/test_certificate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

namespace kz {
namespace {

namespace fs = std::filesystem;
using platform::HttpClient;
using platform::HttpProgress;
using platform::HttpRequest;
using platform::HttpResponse;
using platform::Result;
using testing::FakeRunLoop;
using testing::LoopbackHttpServer;
using testing::TempHome;
using Response = LoopbackHttpServer::Response;

class HttpClientTest : public ::testing::Test {
 protected:
  // Starts the request and runs the fake loop until its completion arrived on the main thread.
  Result<HttpResponse> exchange(HttpRequest request) {
    // Empty means "not finished yet", which a failed Result could not express. The completion
    // writes here by reference, so this frame has to outlive the transfer.
    std::optional<Result<HttpResponse>> outcome;
    client.send(std::move(request), [&](Result<HttpResponse> result) {
      EXPECT_TRUE(loop.isMainThread());
      outcome = std::move(result);
    });
    loop.runUntil([&] { return outcome.has_value(); });
    return std::move(*outcome);
  }

  FakeRunLoop loop;
  LoopbackHttpServer server;
  // Declared after the loop because its initializer uses it. Members are destroyed in reverse
  // order, so the client also goes before the loop and the server.
  HttpClient client{loop};
  TempHome home;
};

TEST_F(HttpClientTest, DataRequestSendsMethodHeadersAndBodyAndDeliversTheResponseOnTheMainQueue) {
  server.enqueue(Response{201, {{"X-Reply", "yes"}, {"Content-Type", "application/json"}}, R"({"ok":true})"});
  HttpRequest request;
  request.method = "POST";
  request.url = server.url("/rest/a?b=1&c=%E4%B8%AD");
  request.headers = {{"Content-Type", "multipart/form-data"}, {"X-Client-Type", "MAC"}};
  request.body = "payload";

  auto result = exchange(request);

  ASSERT_TRUE(result.ok()) << result.error().description();
  EXPECT_EQ(result->status, 201);
  EXPECT_EQ(result->body, R"({"ok":true})");
  // Sent as "X-Reply" and asked for in lower case: the lookup ignores case.
  EXPECT_EQ(result->header("x-reply"), "yes");
  EXPECT_EQ(result->url, request.url);
  const auto seen = server.requests().at(0);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.path, "/rest/a");
  // The recorded query value is decoded, while the result's url above must still hold the
  // percent-encoded form that was requested.
  EXPECT_EQ(seen.queryValue("c"), "中");
  EXPECT_EQ(seen.header("Content-Type"), "multipart/form-data");
  EXPECT_EQ(seen.header("X-Client-Type"), "MAC");
  // The body has to go out without first asking the server for permission to continue.
  EXPECT_FALSE(seen.header("Expect").has_value());
  EXPECT_EQ(seen.body, "payload");
}

TEST_F(HttpClientTest, EmptyPostCarriesNoBodyAndAcceptEncodingIsDecoded) {
  // "hello" compressed with gzip.
  const std::string gzipHello("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcb\x48\xcd\xc9\xc9\x07\x00\x86\xa6\x10\x36\x05\x00\x00\x00", 25);
  // The gzip bytes contain zeros, hence the explicit length of 25 above; built from the bare
  // pointer, the string would end at the first zero, after three bytes.
  server.enqueue(Response{200, {{"Content-Encoding", "gzip"}}, gzipHello});
  HttpRequest request;
  request.method = "POST";
  request.url = server.url("/empty");
  // Setting this header by hand must not switch decoding off: the body is expected as plain
  // "hello", and the header is to reach the server unchanged.
  request.headers = {{"Accept-Encoding", "gzip,deflate"}};

  auto result = exchange(request);

  ASSERT_TRUE(result.ok()) << result.error().description();
  EXPECT_EQ(result->body, "hello");
  const auto seen = server.requests().at(0);
  // A POST without a body still states its length instead of leaving the header out.
  EXPECT_EQ(seen.header("Content-Length"), "0");
  EXPECT_EQ(seen.header("Accept-Encoding"), "gzip,deflate");
}

TEST_F(HttpClientTest, TransportFailuresHaveNoResponse) {
  server.enqueue(Response::closeConnection());
  auto dropped = exchange(HttpRequest{"GET", server.url("/drop")});
  ASSERT_FALSE(dropped.ok());
  EXPECT_EQ(dropped.error().domain, platform::http_error::kDomain);
  EXPECT_EQ(dropped.error().code, platform::http_error::kNetworkConnectionLost);

  // Borrows a port from a server that is destroyed at the end of the block, so that nothing
  // listens there when the request is made.
  int closedPort = 0;
  {
    LoopbackHttpServer gone;
    closedPort = gone.port();
  }
  auto refused = exchange(HttpRequest{"GET", "http://127.0.0.1:" + std::to_string(closedPort) + "/"});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, platform::http_error::kCannotConnectToHost);
}

TEST_F(HttpClientTest, TimeOutsRunOnTheMainQueueClock) {
  struct Case {
    const char* name;
    std::optional<platform::Duration> idle;
    std::optional<platform::Duration> total;
  };
  // Each case sets just one of the two limits, so the time-out seen can only come from that one.
  for (const Case& c : {Case{"total", std::nullopt, platform::seconds(30)}, Case{"idle", platform::seconds(60), {}}}) {
    SCOPED_TRACE(c.name);
    // Both cases share one server, so the wait below counts from here: up to 1 request in the
    // first case, up to 2 in the second.
    const size_t before = server.requestCount();
    server.enqueue(Response::hang());
    HttpRequest request{"GET", server.url("/slow")};
    request.idleTimeout = c.idle;
    request.totalTimeout = c.total;
    std::optional<Result<HttpResponse>> outcome;
    client.send(request, [&](Result<HttpResponse> result) { outcome = std::move(result); });
    // The clock may move only once the server has the request; the limit is then tested on a
    // transfer that is really waiting for its answer.
    ASSERT_TRUE(server.waitForRequests(before + 1));
    const auto limit = c.idle ? *c.idle : *c.total;

    // Stops just short of the limit, at 29.9 of 30 seconds or 59.9 of 60. The step of 0.1 further
    // down then reaches it exactly.
    loop.advance(limit - platform::seconds(0.1));
    // Lets everything already due run, so that a time-out firing too early would show in the check
    // that follows.
    loop.runUntilIdle();
    EXPECT_FALSE(outcome.has_value());

    loop.advance(platform::seconds(0.1));
    loop.runUntil([&] { return outcome.has_value(); });
    ASSERT_FALSE(outcome->ok());
    EXPECT_EQ(outcome->error().code, platform::http_error::kTimedOut);
  }
}

TEST_F(HttpClientTest, CancelEndsTheTransferOnceWithCancelled) {
  server.enqueue(Response::hang());
  int calls = 0;
  std::optional<Result<HttpResponse>> outcome;
  auto task = client.send(HttpRequest{"GET", server.url("/hang")}, [&](Result<HttpResponse> result) {
    ++calls;
    outcome = std::move(result);
  });
  ASSERT_TRUE(server.waitForRequests(1));
  task.cancel();
  loop.runUntil([&] { return outcome.has_value(); });
  // Cancelling a finished task must do nothing. The two minutes after it give a leftover timer the
  // chance to complete the request a second time, which the call count would reveal.
  task.cancel();
  loop.advance(platform::seconds(120));
  EXPECT_EQ(calls, 1);
  ASSERT_FALSE(outcome->ok());
  EXPECT_EQ(outcome->error().code, platform::http_error::kCancelled);
}

// Progress is coalesced to steps of at least 1% (time stands still on the fake clock), and the last count arrives.
TEST_F(HttpClientTest, UploadStreamsTheFileWithProgressOnTheChosenQueue) {
  const fs::path file = home.root() / "big.bin";
  // The 7 extra bytes keep the size from being a multiple of a larger power of two, so reading in
  // such blocks ends with a short one.
  std::string content(12 * 1024 * 1024 + 7, '\0');
  for (size_t i = 0; i < content.size(); ++i) {
    // The pattern repeats every 251 bytes, a prime, so it never lines up with power-of-two blocks,
    // and a block sent twice or out of place changes the content.
    content[i] = static_cast<char>(i * 31 % 251);
  }
  ASSERT_TRUE(platform::writeFileAtomically(file, content).ok());
  server.enqueue(Response::text(200, "stored"));

  platform::SerialQueue queue("http.test.delivery");
  // Written on the delivery queue and read by the test's thread. The handlers combine it with its
  // old value, so one call on the wrong queue keeps it false.
  std::atomic<bool> onQueue{true};
  std::vector<HttpProgress> progress;  // written on the queue, read after the completion passed through it
  std::optional<Result<HttpResponse>> outcome;
  client.upload(
      HttpRequest{"PUT", server.url("/bucket/big.bin"), {{"Content-Type", "application/octet-stream"}}}, file,
      [&](const HttpProgress& p) {
        onQueue = onQueue && queue.isCurrent();
        progress.push_back(p);
      },
      [&](Result<HttpResponse> result) {
        onQueue = onQueue && queue.isCurrent();
        // The outcome is polled by the loop's thread, so it is set there and not on the queue. The
        // lambda is mutable because moving out of the captured result changes it.
        loop.post([&, result = std::move(result)]() mutable { outcome = std::move(result); });
      },
      platform::executorFor(queue));
  loop.runUntil([&] { return outcome.has_value(); });

  ASSERT_TRUE(outcome->ok()) << outcome->error().description();
  EXPECT_TRUE(onQueue);
  EXPECT_EQ(server.requests().at(0).method, "PUT");
  EXPECT_EQ(server.requests().at(0).body, content);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().bytesSent, static_cast<int64_t>(content.size()));
  EXPECT_EQ(progress.back().bytesExpectedToSend, static_cast<int64_t>(content.size()));
  // One percent of 12582919 bytes is 125829. A first report, at most 100 full steps and a shorter
  // last one make 102.
  EXPECT_LE(progress.size(), 102u);
  const auto total = static_cast<int64_t>(content.size());
  // Ends at the first report that has reached the total, since that last step may be smaller than
  // one percent.
  for (size_t i = 1; i < progress.size() && progress[i].bytesSent < total; ++i) {
    EXPECT_GE(progress[i].bytesSent - progress[i - 1].bytesSent, static_cast<int64_t>(content.size() / 100)) << i;
  }
}

TEST_F(HttpClientTest, DownloadReplacesTheFileOnlyWhenTheTransferCompletes) {
  const fs::path destination = home.root() / "package.zip";
  ASSERT_TRUE(platform::writeFileAtomically(destination, "old").ok());
  const std::string content(300000, 'z');
  server.enqueue(Response{200, {}, content});
  // Promises 999999 bytes, sends 9 and closes, so the second download breaks off after some data
  // has arrived.
  server.enqueue(Response{200, {{"Content-Length", "999999"}, {"Connection", "close"}}, "cut short"});

  auto download = [&] {
    std::optional<Result<HttpResponse>> outcome;
    std::vector<HttpProgress> progress;
    client.download(
        HttpRequest{"GET", server.url("/package.zip")}, destination,
        [&](const HttpProgress& p) { progress.push_back(p); },
        [&](Result<HttpResponse> result) { outcome = std::move(result); });
    // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda has to return
    // a pair.
    EXPECT_TRUE(loop.runUntil([&] { return outcome.has_value(); }));
    return std::make_pair(std::move(outcome).value(), progress);
  };

  auto [complete, progress] = download();
  ASSERT_TRUE(complete.ok()) << complete.error().description();
  // The content went to the file, so the body stays empty.
  EXPECT_EQ(complete->body, "");
  EXPECT_EQ(platform::readWholeFile(destination).valueOr(""), content);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().bytesReceived, 300000);
  EXPECT_EQ(progress.back().bytesExpectedToReceive, 300000);

  auto [broken, ignored] = download();
  ASSERT_FALSE(broken.ok());
  // Still the 300000 bytes of the first download: the broken one has neither replaced nor
  // shortened them.
  EXPECT_EQ(platform::readWholeFile(destination).valueOr(""), content);
  EXPECT_FALSE(fs::exists(destination.string() + ".partial"));
}

TEST_F(HttpClientTest, RedirectsAreFollowedButNeverFromHttpsToHttp) {
  // The target is relative and has to be resolved against the server's address. The text "moved"
  // must not end up in the file.
  server.enqueue(Response{302, {{"Location", "/cdn/package.zip"}}, "moved"});
  server.enqueue(Response{200, {}, "PK-package"});
  const fs::path destination = home.root() / "redirected.zip";
  std::optional<Result<HttpResponse>> outcome;
  client.download(HttpRequest{"GET", server.url("/package.zip")}, destination, {},
                  [&](Result<HttpResponse> result) { outcome = std::move(result); });
  ASSERT_TRUE(loop.runUntil([&] { return outcome.has_value(); }));
  ASSERT_TRUE(outcome->ok()) << outcome->error().description();
  EXPECT_EQ((*outcome)->status, 200);
  EXPECT_EQ(platform::readWholeFile(destination).valueOr(""), "PK-package");
  ASSERT_EQ(server.requestCount(), 2u);
  EXPECT_EQ(server.requests().at(1).path, "/cdn/package.zip");

  testing::TestCertificate certificate(home.root(), {"packages.test"});
  LoopbackHttpServer secureServer(certificate.tls());
  // Connections to packages.test:443 are led to the loopback port, so the URL keeps the name the
  // certificate was made for and no name lookup is needed. The certificate file is what lets the
  // client accept this server.
  HttpClient secureClient(
      loop, HttpClient::Options{.connectTo = {"packages.test:443:127.0.0.1:" + std::to_string(secureServer.port())},
                                .caFile = certificate.certificateFile()});
  // Points from https to the plain server of the first half.
  secureServer.enqueue(Response{302, {{"Location", server.url("/plain")}}, ""});
  std::optional<Result<HttpResponse>> downgraded;
  secureClient.send(HttpRequest{"GET", "https://packages.test/secure"},
                    [&](Result<HttpResponse> result) { downgraded = std::move(result); });
  ASSERT_TRUE(loop.runUntil([&] { return downgraded.has_value(); }));
  EXPECT_FALSE(downgraded->ok());
  EXPECT_EQ(secureServer.requestCount(), 1u);
  // Still the two requests from the first half, so the redirect was refused before anything was
  // sent over http.
  EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(HttpClientTest, MissingUploadFileFailsWithoutARequest) {
  std::optional<Result<HttpResponse>> outcome;
  client.upload(HttpRequest{"PUT", server.url("/x")}, home.root() / "missing.bin", {},
                [&](Result<HttpResponse> result) { outcome = std::move(result); });
  loop.runUntil([&] { return outcome.has_value(); });
  ASSERT_FALSE(outcome->ok());
  EXPECT_EQ(outcome->error().code, platform::http_error::kCannotOpenFile);
  // The file problem is reported before the server is contacted; no reply was queued for this
  // test.
  EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace
}  // namespace kz
