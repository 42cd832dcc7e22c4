/*
 * Exercises the upload client, its credential refresh, the file digests and the text helpers
 * against servers on the loopback interface. One server plays the API that hands out credentials,
 * the other an object storage that checks signatures and digests. A test queues the API reply
 * first, starts the call, then turns the fake loop until the callback has left its result. Time
 * comes from that loop, so timestamps, signed dates and expiries are compared as exact values.
 */
#include "api/file_digest.h"
#include "api/file_uploader.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "support/fake_run_loop.h"
#include "support/fake_user_identity.h"
#include "support/loopback_object_storage.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <limits>
#include <mutex>

namespace kz {
namespace {

namespace fs = std::filesystem;
using testing::FakeRunLoop;
using testing::LoopbackHttpServer;
using testing::LoopbackObjectStorage;
using Response = LoopbackHttpServer::Response;

// Goes into the signature of the credential request; the tests also check that it is not printed.
constexpr const char* kAppConstant = "abcdefghij";
constexpr std::int64_t kNow = 1797238800;  // the fake loop's wall clock at start: 2026-12-14 09:00:00 UTC

// The expiry is in seconds; by default it lies one hour after the loop's start, at 10:00:00 UTC.
nlohmann::json credentialJson(const std::string& token, std::int64_t expiredAt = kNow + 3600) {
  return {{"ak", "AK-TEST"},       {"sk", "sk/secret+key"}, {"bucket", "kz-bucket"},
          {"cdn", "https://cdn.test"}, {"endPoint", "obs.cn-east-3.storage.test"}, {"token", token},
          {"validSecond", 3600},   {"expiredAt", expiredAt}};
}

std::string credentialReply(const nlohmann::json& data, int code = 0) {
  return nlohmann::json{{"code", code}, {"msg", "ok"}, {"data", data}}.dump();
}

// Holds copies of the callback's arguments, so that they can be checked after the callback has
// returned.
struct UploadResult {
  std::string filePath;
  std::optional<platform::Error> error;
  std::string url;
  bool success = false;
};

class FileUploaderTest : public ::testing::Test {
 protected:
  FileUploaderTest() { uploader.setAuthDomain(api.url("/api")); }

  // The values match credentialJson, because the storage recomputes the signature from its own
  // account. An empty token goes with the OBS V2 scheme, any other with AWS4.
  LoopbackObjectStorage::Account account(const std::string& token) {
    return {"AK-TEST", "sk/secret+key", "kz-bucket", "obs.cn-east-3.storage.test", token};
  }

  // The callback tells only that the refresh has ended, not that it succeeded, so callers look at
  // credentialConfig afterwards. A reply has to be queued beforehand if a fetch is expected.
  void refreshCredential() {
    bool done = false;
    uploader.updateAuthCredentialIfNeeded([&] { done = true; });
    loop.runUntil([&] { return done; });
  }

  void useCredential(const std::string& token) {
    api.enqueue(Response::json(200, credentialReply(credentialJson(token))));
    refreshCredential();
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(uploader.credentialConfig().has_value());
  }

  fs::path file(const std::string& name, const std::string& content) {
    const fs::path path = home.root() / name;
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    EXPECT_TRUE(platform::writeFileAtomically(path, content).ok());
    return path;
  }

  // Runs one upload to its end and returns what the final callback received. A null fractions
  // pointer means that the test does not look at progress, and no known digest leaves the hashing
  // to the uploader.
  UploadResult upload(const std::string& name, const fs::path& path, std::vector<float>* fractions = nullptr,
                      const std::optional<std::string>& knownMD5Hex = std::nullopt) {
    std::optional<UploadResult> result;
    uploader.uploadFile(
        name, path.string(), knownMD5Hex,
        [&](float fraction, const std::string&, const std::string&) {
          if (fractions) fractions->push_back(fraction);
        },
        [&](const std::string& filePath, const std::optional<platform::Error>& error, const std::string& url,
            bool success) { result = UploadResult{filePath, error, url, success}; });
    // The callbacks refer to locals of this function, so it must not return before the final one
    // has run.
    loop.runUntil([&] { return result.has_value(); });
    return *result;
  }

  std::vector<std::string> traces() {
    // The trace callback takes the same lock; the lines are returned as a copy, which stays valid
    // after the lock is released.
    std::lock_guard lock(mutex);
    return traceLines;
  }

  // The order of these members matters: they are destroyed from last to first, so the uploader
  // goes before the client, the loop, the mutex and the line lists that it or its callbacks refer
  // to.
  testing::TempHome home;
  FakeRunLoop loop;
  LoopbackHttpServer api;
  // An empty token makes OBS V2 the scheme of the fixture's storage; tests of AWS4 set up a
  // storage of their own.
  LoopbackObjectStorage storage{home.root(), account("")};
  platform::HttpClient http{loop, storage.clientOptions()};
  testing::FakeUserIdentity user;
  std::mutex mutex;
  std::vector<std::string> traceLines;
  std::vector<std::string> printed;
  FileUploader uploader{http,
                        loop,
                        user,
                        kAppConstant,
                        "1.2.3",
                        [this](const std::string& line) {
                          std::lock_guard lock(mutex);
                          traceLines.push_back(line);
                        },
                        [this](const std::string& line) { printed.push_back(line); }};
};

// A file is hashed through the one way files are opened: the user's link leads to the file, while a pipe or a device
// is refused rather than waited on or read without end.
TEST(FileDigest, FollowsALinkAndRefusesWhatIsNotAPlainFile) {
  testing::TempHome home;
  ASSERT_TRUE(platform::writeFileAtomically(home.root() / "photo.jpg", "abc").ok());
  // The relative target is resolved from the link's own folder, so it names the photo beside it.
  fs::create_symlink("photo.jpg", home.root() / "linked.jpg");
  ASSERT_EQ(::mkfifo((home.root() / "pipe.jpg").c_str(), 0600), 0);

  // The MD5 of "abc", the content of the file behind the link.
  EXPECT_EQ(md5HexString(fileMD5Digest(home.root() / "linked.jpg").value()), "900150983cd24fb0d6963f7d28e17f72");
  // Opening a pipe without a writer could block, and /dev/zero has no end, so a missing check
  // would show as a hang; the folder is the plain refusal. All three must give EINVAL.
  for (const fs::path& file : {home.root() / "pipe.jpg", fs::path("/dev/zero"), home.root()}) {
    const auto digest = fileSHA256Digest(file);
    ASSERT_FALSE(digest.ok()) << file;
    EXPECT_EQ(digest.error().code, EINVAL) << file;
  }
}

TEST_F(FileUploaderTest, CredentialRequestIsSignedWithTheTimestampAndTheConstant) {
  // A quarter of a second makes the milliseconds visible: the timestamp must be 1797238800250,
  // which a clock cut to whole seconds would miss.
  loop.advance(platform::seconds(0.25));
  api.enqueue(Response::json(200, credentialReply(credentialJson(""))));
  refreshCredential();

  const auto request = api.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  // The path of the auth domain, "/api", is kept in front of the endpoint's own path.
  EXPECT_EQ(request.target, "/api/rest/user/file/obs/getCredential");
  EXPECT_EQ(request.header("X-Client-Type"), "MAC");
  EXPECT_EQ(request.header("X-Client-Version"), "1.2.3");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  const auto body = nlohmann::json::parse(request.body);
  // Exactly the timestamp and the signature, with no further field.
  EXPECT_EQ(body.size(), 2u);
  EXPECT_EQ(body["timestamp"], kNow * 1000 + 250);
  // The signed text is the decimal timestamp directly followed by the constant,
  // "1797238800250abcdefghij", and the digest is written in lower-case hex.
  EXPECT_EQ(body["sign"], platform::hexLower(platform::md5(std::to_string(kNow * 1000 + 250) + kAppConstant)));

  EXPECT_EQ(uploader.credentialConfig()->ak, "AK-TEST");
  // The first line gives the reason for the fetch, the second the expiry that was stored: 09:00:00
  // plus 3600 seconds.
  EXPECT_EQ(printed, (std::vector<std::string>{
                         "FileUploader.credentialConfig is nil",
                         "Optional<FileUploader>.updateAuthCredentialIfNeeded, 过期时间: 2026-12-14 10:00:00 +0000"}));
  // Neither the signing constant nor the secret key may appear in a printed line.
  for (const auto& line : printed) {
    EXPECT_EQ(line.find(kAppConstant), std::string::npos);
    EXPECT_EQ(line.find("sk/secret"), std::string::npos);
  }

  // An empty version is sent as "Unknown". The reply "{}" is enough here, because only the request
  // is examined.
  FileUploader unversioned(http, loop, user, kAppConstant, "", {}, [](const std::string&) {});
  unversioned.setAuthDomain(api.url("/api"));
  api.enqueue(Response::json(200, "{}"));
  bool done = false;
  unversioned.updateAuthCredentialIfNeeded([&] { done = true; });
  loop.runUntil([&] { return done; });
  // Index 1, as the fixture's own refresh above was request 0 on the same server.
  EXPECT_EQ(api.requests().at(1).header("X-Client-Version"), "Unknown");
}

TEST_F(FileUploaderTest, CredentialRepliesOnlyCodeZeroWithDataIsStored) {
  auto withoutCdn = credentialJson("");
  withoutCdn.erase("cdn");
  auto withoutToken = credentialJson("");
  withoutToken.erase("token");
  auto nullToken = credentialJson("");
  nullToken["token"] = nullptr;
  // The prefix belongs to the last printed line; an empty one means that nothing is printed after
  // the reason for the fetch.
  struct Case {
    const char* name;
    Response reply;
    bool stored;
    std::string printedPrefix;
  };
  // The dropped connection comes first, on a fresh connection: libcurl itself sends a request again, once, when a
  // kept-alive connection turns out to be closed.
  const std::vector<Case> cases = {
      {"no HTTP response", Response::closeConnection(), false, "获取OBS配置失败: "},
      {"code 200 is not success here", Response::json(200, credentialReply(credentialJson(""), 200)), false,
       "获取OBS配置失败: code=200, msg=ok"},
      {"code 0 and data null", Response::json(200, R"({"code":0,"msg":"empty","data":null})"), false,
       "获取OBS配置失败: code=0, msg=empty"},
      {"token missing", Response::json(200, credentialReply(withoutToken)), false, "解析OBS配置失败: "},
      {"token null", Response::json(200, credentialReply(nullToken)), false, "解析OBS配置失败: "},
      {"msg missing", Response::json(200, R"({"code":0,"data":null})"), false, "解析OBS配置失败: "},
      {"no body", Response::text(200, ""), false, ""},
      {"cdn may be missing", Response::json(200, credentialReply(withoutCdn)), true, "Optional<FileUploader>"},
      {"the status is not looked at", Response::json(500, credentialReply(credentialJson(""))), true,
       "Optional<FileUploader>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new uploader for each case, so that a credential stored by one cannot hide the failure of
    // another.
    FileUploader fresh(http, loop, user, kAppConstant, "1", {}, [this](const std::string& l) { printed.push_back(l); });
    fresh.setAuthDomain(api.url("/api"));
    api.enqueue(c.reply);
    printed.clear();
    bool done = false;
    fresh.updateAuthCredentialIfNeeded([&] { done = true; });
    loop.runUntil([&] { return done; });
    EXPECT_EQ(fresh.credentialConfig().has_value(), c.stored);
    // One line is the reason for the fetch, printed before the request; the outcome adds a second,
    // except for the reply without a body.
    ASSERT_EQ(printed.size(), c.printedPrefix.empty() ? 1u : 2u);
    // rfind with position 0 tests whether the line starts with the prefix; an empty prefix matches
    // any line.
    EXPECT_EQ(printed.back().rfind(c.printedPrefix, 0), 0u) << printed.back();
  }
}

TEST_F(FileUploaderTest, RefreshKeepsAValidCredentialAndAnswersLater) {
  // Valid for one more second, and the fake clock stands still until it is advanced.
  api.enqueue(Response::json(200, credentialReply(credentialJson("", kNow + 1))));
  refreshCredential();
  printed.clear();

  bool done = false;
  uploader.updateAuthCredentialIfNeeded([&] { done = true; });
  EXPECT_FALSE(done);  // never before the call returned
  // No reply is queued for this second call: the answer has to come from the loop alone, without a
  // request.
  loop.runUntilIdle();
  EXPECT_TRUE(done);
  EXPECT_EQ(api.requestCount(), 1u);
  EXPECT_EQ(printed, std::vector<std::string>{"FileUploader.updateAuthCredentialIfNeeded, 不需要刷新桶Credential"});

  // Expiring exactly now counts as expired; a failed fetch keeps the expired credential.
  loop.advance(platform::seconds(1));
  printed.clear();
  api.enqueue(Response::json(200, R"({"code":1,"msg":"denied"})"));
  refreshCredential();
  EXPECT_EQ(api.requestCount(), 2u);
  EXPECT_EQ(printed.front(), "FileUploader.credentialConfig date is out");
  // The refused refresh must leave the old credential in place, recognisable by its expiry.
  ASSERT_TRUE(uploader.credentialConfig().has_value());
  EXPECT_EQ(uploader.credentialConfig()->expiredAt, kNow + 1);
}

TEST_F(FileUploaderTest, ExpiriesFarAheadOrInMillisecondsStayValid) {
  // The first value is a time in milliseconds, which read as seconds lies far in the future. The
  // second is the largest possible, where adding to it or scaling it would overflow.
  for (const std::int64_t expiredAt : {kNow * 1000, std::numeric_limits<std::int64_t>::max()}) {
    std::vector<std::string> lines;
    FileUploader fresh(http, loop, user, kAppConstant, "1", {}, [&](const std::string& line) { lines.push_back(line); });
    fresh.setAuthDomain(api.url("/api"));
    api.enqueue(Response::json(200, credentialReply(credentialJson("", expiredAt))));
    bool done = false;
    fresh.updateAuthCredentialIfNeeded([&] { done = true; });
    ASSERT_TRUE(loop.runUntil([&] { return done; }));
    // The count is taken here rather than written as a number, because both rounds share one
    // server.
    const size_t fetched = api.requestCount();
    done = false;
    // If the expiry were misread as past, this call would send another request.
    fresh.updateAuthCredentialIfNeeded([&] { done = true; });
    loop.runUntilIdle();
    EXPECT_TRUE(done) << expiredAt;
    EXPECT_EQ(api.requestCount(), fetched) << expiredAt;
    // An expiry past the year 9999 is shown as its last second.
    if (expiredAt == std::numeric_limits<std::int64_t>::max()) {
      EXPECT_NE(std::find(lines.begin(), lines.end(),
                          "Optional<FileUploader>.updateAuthCredentialIfNeeded, 过期时间: 9999-12-31 23:59:59 +0000"),
                lines.end());
    }
  }
}

TEST_F(FileUploaderTest, CredentialIsNotFetchedOverPlainHttpToAnotherHost) {
  FileUploader insecure(http, loop, user, kAppConstant, "1", {}, [](const std::string&) {});
  insecure.setAuthDomain("http://api.example.invalid");
  bool done = false;
  // The address is neither https nor loopback, so no credential may be stored, yet the callback
  // still has to run or its caller would wait for good.
  insecure.updateAuthCredentialIfNeeded([&] { done = true; });
  ASSERT_TRUE(loop.runUntil([&] { return done; }));
  EXPECT_FALSE(insecure.credentialConfig().has_value());
}

TEST_F(FileUploaderTest, RefreshWithoutAuthDomainSendsNothingAndStillAnswersLater) {
  FileUploader unconfigured(http, loop, user, kAppConstant, "1", {}, [](const std::string&) {});
  bool done = false;
  unconfigured.updateAuthCredentialIfNeeded([&] { done = true; });
  // The callback must not run inside the call, even though there is nothing to wait for.
  EXPECT_FALSE(done);
  loop.runUntilIdle();
  EXPECT_TRUE(done);
  // The uploader was given no address, so the fixture's API server sees no request.
  EXPECT_EQ(api.requestCount(), 0u);
}

TEST_F(FileUploaderTest, TwoRefreshesFetchTwiceAndTheLaterReplyWins) {
  api.enqueue(Response::json(200, credentialReply(credentialJson("first"))));
  api.enqueue(Response::json(200, credentialReply(credentialJson("second"))));
  int done = 0;
  uploader.updateAuthCredentialIfNeeded([&] { ++done; });
  // Waiting until the first request has arrived ties the reply "first" to the first call;
  // otherwise the two could be answered the other way round.
  ASSERT_TRUE(api.waitForRequests(1));
  uploader.updateAuthCredentialIfNeeded([&] { ++done; });
  loop.runUntil([&] { return done == 2; });
  // A refresh still under way does not absorb a second one.
  EXPECT_EQ(api.requestCount(), 2u);
  EXPECT_EQ(uploader.credentialConfig()->token, "second");
}

// The storage checks Content-MD5 against the body: a digest the caller already took is what goes out.
TEST_F(FileUploaderTest, AKnownDigestIsSentInsteadOfHashingAgain) {
  useCredential("");
  const fs::path path = file("notes.txt", "hello object storage");
  // The digest does not fit the body, so the storage's refusal shows that the given value was
  // sent. A digest computed anew would have matched, and the upload would have succeeded.
  EXPECT_FALSE(upload("notes.txt", path, nullptr, platform::hexLower(platform::md5("something else"))).success);
  EXPECT_TRUE(storage.objects().empty());
  EXPECT_TRUE(upload("notes.txt", path, nullptr, platform::hexLower(platform::md5("hello object storage"))).success);
  EXPECT_EQ(storage.objects().size(), 1u);
}

TEST_F(FileUploaderTest, UploadsSignedWithObsV2ReachTheBucket) {
  useCredential("");
  const std::string content = "hello object storage";
  const fs::path path = file("notes.txt", content);

  const auto result = upload("notes.txt", path);

  ASSERT_TRUE(result.success) << (result.error ? result.error->text : "");
  EXPECT_EQ(result.filePath, path.string());
  // The URL is built from bucket and endpoint, not from the credential's cdn address, and a text
  // file goes under "file/".
  EXPECT_EQ(result.url, "https://kz-bucket.obs.cn-east-3.storage.test/file/notes.txt");
  const auto objects = storage.objects();
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0].path, "/file/notes.txt");
  EXPECT_EQ(objects[0].body, content);
  EXPECT_EQ(platform::findHeader(objects[0].headers, "Content-Type"), "text/plain");
  EXPECT_EQ(platform::findHeader(objects[0].headers, "x-obs-acl"), "public-read");
  // The fake clock's start as an HTTP date; the signature covers a fixed time and not the
  // machine's clock.
  EXPECT_EQ(platform::findHeader(objects[0].headers, "Date"), "Mon, 14 Dec 2026 09:00:00 GMT");
  // One upload leaves exactly one trace line.
  EXPECT_EQ(traces(), std::vector<std::string>{"[upload-trace] OBS response file=" + path.string() +
                                               ", status=200, error=none"});
}

TEST_F(FileUploaderTest, NamesWithReservedCharactersSignCorrectlyWithBothSchemes) {
  // The token chooses the scheme: none gives OBS V2, a session token gives AWS4.
  for (const std::string token : {"", "session-token"}) {
    SCOPED_TRACE(token.empty() ? "OBS V2" : "AWS4");
    // Each round needs its own storage, whose account holds the same token as the credential
    // handed out.
    LoopbackObjectStorage bucket(home.root(), account(token));
    platform::HttpClient client(loop, bucket.clientOptions());
    FileUploader uploaderForBucket(client, loop, user, kAppConstant, "1", {}, [](const std::string&) {});
    uploaderForBucket.setAuthDomain(api.url("/api"));
    api.enqueue(Response::json(200, credentialReply(credentialJson(token))));
    bool done = false;
    uploaderForBucket.updateAuthCredentialIfNeeded([&] { done = true; });
    loop.runUntil([&] { return done; });

    // Mixes a space, reserved signs, characters of several bytes and an upper-case extension.
    // Client and storage must encode the name alike, or the signatures differ.
    const std::string name = "My App (1)+=&!$'*,:@ 中文~.APK";
    const fs::path path = file("upload.apk", "package bytes");
    std::optional<UploadResult> result;
    uploaderForBucket.uploadFile(name, path.string(), {},
                                 [&](const std::string& p, const std::optional<platform::Error>& e,
                                     const std::string& url, bool ok) { result = UploadResult{p, e, url, ok}; });
    loop.runUntil([&] { return result.has_value(); });

    // Each UTF-8 byte is escaped on its own, so the first Chinese character becomes %E4%B8%AD,
    // while "~" and "." stay. The upper-case extension still leads to the "apk/" folder.
    const std::string encoded =
        "apk/My%20App%20%281%29%2B%3D%26%21%24%27%2A%2C%3A%40%20%E4%B8%AD%E6%96%87~.APK";
    ASSERT_TRUE(result->success) << (result->error ? result->error->text : "");
    EXPECT_EQ(result->url, "https://kz-bucket.obs.cn-east-3.storage.test/" + encoded);
    ASSERT_EQ(bucket.objects().size(), 1u);
    // The path as the storage received it: escaped once, and the same as in the returned URL.
    EXPECT_EQ(bucket.objects()[0].path, "/" + encoded);
    EXPECT_EQ(platform::findHeader(bucket.objects()[0].headers, "Content-Type"),
              "application/vnd.android.package-archive");
    // The session token and the compact date are checked only in the AWS4 round.
    if (!token.empty()) {
      EXPECT_EQ(platform::findHeader(bucket.objects()[0].headers, "x-amz-security-token"), token);
      EXPECT_EQ(platform::findHeader(bucket.objects()[0].headers, "x-amz-date"), "20261214T090000Z");
    }
  }
}

TEST_F(FileUploaderTest, StorageRefusalsAndTransportErrorsReachTheCaller) {
  useCredential("");
  const fs::path path = file("a.bin", "bytes");
  struct Case {
    const char* name;
    Response reply;
    bool success;
    std::string domain;
    int code;
    std::string text;
  };
  const std::vector<Case> cases = {
      // First, while the connection to the bucket is fresh (see above).
      {"no HTTP response", Response::closeConnection(), false, platform::http_error::kDomain,
       platform::http_error::kNetworkConnectionLost, ""},
      {"403 with an XML body", Response{403, {}, "<Error><Code>AccessDenied</Code></Error>"}, false, "UploadError",
       403, "上传失败 (HTTP 403): <Error><Code>AccessDenied</Code></Error>"},
      {"500 with a body that is not UTF-8", Response{500, {}, "\xff\xfe"}, false, "UploadError", 500,
       "上传失败 (HTTP 500): 上传失败"},
      {"204 without a body", Response{204, {}, ""}, true, "", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The queued reply stands in for the storage's own answer to the next request.
    storage.server().enqueue(c.reply);
    const auto result = upload("a.bin", path);
    EXPECT_EQ(result.success, c.success);
    // A 204 counts as success although it has no body, and the URL is still returned.
    if (c.success) {
      EXPECT_EQ(result.url, "https://kz-bucket.obs.cn-east-3.storage.test/file/a.bin");
      continue;
    }
    ASSERT_TRUE(result.error.has_value());
    // A failed upload returns an empty URL beside its error.
    EXPECT_EQ(result.url, "");
    EXPECT_EQ(result.error->domain, c.domain);
    EXPECT_EQ(result.error->code, c.code);
    // An empty text marks a message that is not compared. The body that is not UTF-8 must not
    // reach the caller; a fixed text takes its place after the status.
    if (!c.text.empty()) {
      EXPECT_EQ(result.error->text, c.text);
    }
  }
  const std::string expectedTrace =
      "[upload-trace] OBS response file=" + path.string() + ", status=none, error=The network connection was lost";
  // Only the start is compared, which leaves room for details after the message. Without an HTTP
  // answer the status is "none".
  EXPECT_EQ(traces().at(0).substr(0, expectedTrace.size()), expectedTrace);
  // A refusal by the storage is an answer, so the trace has a status and no error, although the
  // caller gets one.
  EXPECT_EQ(traces().at(1), "[upload-trace] OBS response file=" + path.string() + ", status=403, error=none");
}

TEST_F(FileUploaderTest, AWrongSecretIsRefusedByTheStorage) {
  // Only the secret differs from the credential handed out; key, bucket, endpoint and token agree,
  // so the refusal can come from the signature alone.
  LoopbackObjectStorage strict(home.root(), {"AK-TEST", "another-secret", "kz-bucket", "obs.cn-east-3.storage.test",
                                             "session-token"});
  platform::HttpClient client(loop, strict.clientOptions());
  FileUploader other(client, loop, user, kAppConstant, "1", {}, [](const std::string&) {});
  other.setAuthDomain(api.url("/api"));
  api.enqueue(Response::json(200, credentialReply(credentialJson("session-token"))));
  bool done = false;
  other.updateAuthCredentialIfNeeded([&] { done = true; });
  loop.runUntil([&] { return done; });

  std::optional<platform::Error> error;
  other.uploadFile("x.txt", file("x.txt", "x").string(), {},
                   [&](const std::string&, const std::optional<platform::Error>& e, const std::string&, bool) {
                     error = e.value_or(platform::Error("none", 0));
                   });
  loop.runUntil([&] { return error.has_value(); });
  EXPECT_EQ(error->code, 403);
  EXPECT_NE(error->text.find("SignatureDoesNotMatch"), std::string::npos);
  EXPECT_TRUE(strict.objects().empty());
}

TEST_F(FileUploaderTest, FailuresBeforeTheTransferAnswerAtOnce) {
  const fs::path path = file("a.txt", "a");
  std::optional<UploadResult> result;
  auto record = [&](const std::string& p, const std::optional<platform::Error>& e, const std::string& url, bool ok) {
    result = UploadResult{p, e, url, ok};
  };

  // The loop is not turned between call and check, so the result must be set before uploadFile
  // returns. The missing credential is the first obstacle, although the file exists.
  uploader.uploadFile("a.txt", path.string(), {}, record);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->error->code, 401);
  EXPECT_EQ(result->error->text, "凭证配置为空，请先获取上传凭证");
  EXPECT_EQ(printed.back(), "FileUploader.uploadFile fail, credential config is null");

  useCredential("");
  result.reset();
  // With a credential in place, the unreadable file is what stops the upload.
  uploader.uploadFile("gone.txt", (home.root() / "gone.txt").string(), {}, record);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->error->domain, "UploadError");
  EXPECT_EQ(result->error->code, 404);
  EXPECT_EQ(result->error->text, "文件读取失败");

  api.enqueue(Response::json(200, credentialReply([] {
    auto bad = credentialJson("");
    // The spaces in the host name make it impossible to form a valid upload URL.
    bad["endPoint"] = "bad host name";
    return bad;
  }())));
  // 7200 seconds pass the stored expiry of 3600, so the refresh really fetches the broken
  // credential. Its own expiry is just as far behind, yet the upload gets beyond the credential
  // check and fails with 400, not 401.
  loop.advance(platform::seconds(7200));
  refreshCredential();
  result.reset();
  uploader.uploadFile("a.txt", path.string(), {}, record);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->error->code, 400);
  EXPECT_EQ(result->error->text, "无效的上传 URL");
  // None of the three failures may touch the storage or leave a trace line.
  EXPECT_EQ(storage.server().requestCount(), 0u);
  EXPECT_TRUE(traces().empty());
}

TEST_F(FileUploaderTest, LogFilesGoUnderTheUserAsPlainText) {
  useCredential("");
  const fs::path path = file("web-2026-12-14.log", "line\n");
  struct Case {
    std::string uid;
    std::string path;
  };
  // Without a user id the literal "userID" takes its place in the path.
  for (const auto& c : {Case{"", "/ios-client-log/userID/Mac/web-2026-12-14.log"},
                        Case{"1001", "/ios-client-log/1001/Mac/web-2026-12-14.log"}}) {
    // The uploader stays the same, so the id has to be read anew for each upload.
    user.uid = c.uid;
    std::optional<std::pair<std::string, bool>> result;
    std::vector<float> fractions;
    uploader.uploadLogFile(
        "web-2026-12-14.log", path.string(), [&](float f, const std::string&, const std::string&) { fractions.push_back(f); },
        [&](const std::optional<platform::Error>& error, const std::string& url, bool ok) {
          EXPECT_FALSE(error.has_value());
          result.emplace(url, ok);
        });
    loop.runUntil([&] { return result.has_value(); });
    EXPECT_TRUE(result->second);
    EXPECT_EQ(result->first, "https://kz-bucket.obs.cn-east-3.storage.test" + c.path);
    // back() is the newest object; the storage still holds the one from the first round.
    EXPECT_EQ(storage.objects().back().path, c.path);
    EXPECT_EQ(platform::findHeader(storage.objects().back().headers, "Content-Type"), "text/plain");
    ASSERT_FALSE(fractions.empty());
    // Progress must end at exactly 1, so that a caller's display does not stop short of the end.
    EXPECT_EQ(fractions.back(), 1.0f);
  }
  // Log uploads leave no trace line, unlike ordinary ones.
  EXPECT_TRUE(traces().empty());

  std::optional<std::string> text;
  uploader.uploadLogFile("missing.log", (home.root() / "missing.log").string(), {},
                         [&](const std::optional<platform::Error>& error, const std::string& url, bool) {
                           EXPECT_EQ(error->code, 404);
                           // For a missing log file the URL argument carries the local path, and
                           // the callback runs before uploadLogFile returns.
                           text = url;
                         });
  EXPECT_EQ(text, (home.root() / "missing.log").string());
}

TEST(FileUploaderTexts, ContentTypesBytesAndDurations) {
  // The last extension decides, whatever its case: "a.tar.gz" counts as "gz", which has no type
  // here, and the dot in "dir.txt/file" belongs to the folder. Both fall back to the general
  // binary type.
  const std::vector<std::pair<std::string, std::string>> types = {
      {"/a/b.JPG", "image/jpeg"},   {"x.jpeg", "image/jpeg"},          {"x.png", "image/png"},
      {"x.gif", "image/gif"},       {"x.pdf", "application/pdf"},      {"notes.txt", "text/plain"},
      {"x.html", "text/html"},      {"x.json", "application/json"},    {"x.xml", "application/xml"},
      {"x.zip", "application/zip"}, {"My App 1.APK", "application/vnd.android.package-archive"},
      {"x.mp4", "video/mp4"},       {"x.mp3", "audio/mpeg"},           {"README", "application/octet-stream"},
      {"a.tar.gz", "application/octet-stream"}, {"dir.txt/file", "application/octet-stream"},
  };
  for (const auto& [path, type] : types) {
    EXPECT_EQ(FileUploader::mimeType(path), type) << path;
  }
  // The units are powers of 1024: 1536 / 1024 is 1.50 KB. Plain bytes are shown without decimals.
  EXPECT_EQ(FileUploader::formatBytes(1536), "1.50 KB");
  EXPECT_EQ(FileUploader::formatBytes(512), "512 B");
  EXPECT_EQ(FileUploader::formatBytes(1024.0 * 1024 * 3.5), "3.50 MB");
  EXPECT_EQ(FileUploader::formatBytes(1024.0 * 1024 * 1024 * 2), "2.00 GB");
  // Seconds are rounded, but 60 is not carried over into a minute. 125 is 2 minutes and 5 seconds;
  // 3725 is 1 hour, 2 minutes and 5 seconds, of which the seconds are dropped.
  EXPECT_EQ(FileUploader::formatDuration(59.6), "60秒");
  EXPECT_EQ(FileUploader::formatDuration(125), "2分5秒");
  EXPECT_EQ(FileUploader::formatDuration(3725), "1小时2分");
}

TEST(UploadMetricsTracker, SamplesAtMostEveryHalfSecond) {
  UploadMetricsTracker tracker;
  const platform::TimePoint start{std::chrono::hours(1)};
  // The first update only sets the starting point, as a speed needs two samples.
  auto first = tracker.update(start, 1000, 100000);
  EXPECT_EQ(first.speed, "计算中...");
  EXPECT_EQ(first.remaining, "计算中...");
  // 0.3 seconds is below the half second, so the shown text stays and the sample is not taken as a
  // new starting point.
  auto early = tracker.update(start + platform::seconds(0.3), 5000, 100000);
  EXPECT_EQ(early.speed, "计算中...");
  // Measured from the first update, not from the skipped one: 2536 - 1000 bytes. The 97464 bytes
  // left at 1536 per second take about 63 seconds, shown as 1 minute 3.
  auto sample = tracker.update(start + platform::seconds(1.0), 2536, 100000);  // 1536 bytes in 1 s
  EXPECT_EQ(sample.speed, "1.50 KB/s");
  EXPECT_EQ(sample.remaining, "1分3秒");
  // No bytes moved in this second, so the speed is 0 and there is no remaining time to compute
  // from it.
  auto stalled = tracker.update(start + platform::seconds(2.0), 2536, 100000);
  EXPECT_EQ(stalled.speed, "0 B/s");
  EXPECT_EQ(stalled.remaining, "计算中...");
}

}  // namespace
}  // namespace kz
