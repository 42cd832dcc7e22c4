/*
 * Drives the error reporting client through a crash and the start that follows it, and checks
 * which service addresses the transport accepts. A child process fills a client's scope and dies
 * of a signal, which leaves one JSON event in a spool folder under the test's temporary home. A
 * client made later in the parent on the same folder sends that event to a loopback server or
 * leaves it in place. What the child held in memory dies with it, so the folder is the only thing
 * that carries the event across.
 */
#include "platform/files.h"
#include "platform/reporting/client.h"
#include "platform/reporting/transport.h"
#include "support/fake_run_loop.h"
#include "support/loopback_http_server.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <csignal>

namespace kz::platform::reporting {
namespace {

// GoogleTest builds a new fixture object for each test, so no test sees events spooled by another.
class ReportingTest : public ::testing::Test {
 protected:
  fs::path spool() const { return home_.folders().caches() / "com.kzcloud.desktop" / "error-reports"; }
  // The error_code overloads do not throw: a spool folder that does not exist yet gives an empty
  // list, the same as an empty folder.
  std::vector<fs::path> spoolEntries() const {
    std::vector<fs::path> entries;
    std::error_code error;
    for (fs::directory_iterator it(spool(), error), end; !error && it != end; it.increment(error)) {
      entries.push_back(it->path());
    }
    return entries;
  }

  // Starts a client in a child process, fills its scope and lets the child die of the signal.
  void crashInChild(int signalNumber) {
    // The block runs in a child process, so its client never exists in the parent. KilledBySignal
    // demands that the child really dies of the signal: a crash handler that wrote the event and
    // then exited normally would fail here. The empty pattern accepts any standard error output.
    EXPECT_EXIT(
        {
          testing::FakeRunLoop loop;
          Client client(spool(), loop);
          client.start({"", "com.kzcloud.desktop@1.0.0+100", "release", false});
          client.setTag("app_device_id", "SERIAL1");
          client.setUser(User{"42", "alice", std::nullopt});
          client.addBreadcrumb({"cloud_phone.stream", "sdk.onRealPlayReady", 2, nlohmann::json{{"device_id", "7"}}});
          ::raise(signalNumber);
        },
        ::testing::KilledBySignal(signalNumber), "");
  }

  testing::TempHome home_;
  testing::FakeRunLoop loop_;
};

TEST_F(ReportingTest, ScopeKeepsTagsUserAndTheLatestHundredBreadcrumbs) {
  Client client(spool(), loop_);
  client.setTag("a", "1");
  client.setTag("b", "2");
  client.removeTag("a");
  client.setUser(User{"9", std::nullopt, "13800000000"});
  // 105 breadcrumbs, m0 to m104, go into a list that keeps 100, so the oldest five (m0 to m4) drop
  // out and m5 becomes the front.
  for (int i = 0; i < 105; ++i) {
    client.addBreadcrumb({"c", "m" + std::to_string(i), 2, std::nullopt});
  }
  auto scope = client.scope();
  EXPECT_EQ(scope.tags, (std::map<std::string, std::string>{{"b", "2"}}));
  EXPECT_EQ(scope.user, (User{"9", std::nullopt, "13800000000"}));
  ASSERT_EQ(scope.breadcrumbs.size(), kMaxBreadcrumbs);
  EXPECT_EQ(scope.breadcrumbs.front().message, "m5");
  EXPECT_EQ(scope.breadcrumbs.back().message, "m104");
  client.setUser(std::nullopt);
  EXPECT_FALSE(client.scope().user);
}

TEST_F(ReportingTest, CrashSpoolsOneEventThatTheNextStartDelivers) {
  crashInChild(SIGSEGV);
  auto entries = spoolEntries();
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_EQ(entries[0].extension(), ".json");
  const std::string spooled = readWholeFile(entries[0]).value();
  auto event = nlohmann::json::parse(spooled);
  EXPECT_EQ(event["exception"]["type"], "SIGSEGV");
  EXPECT_EQ(event["release"], "com.kzcloud.desktop@1.0.0+100");
  EXPECT_EQ(event["tags"]["app_device_id"], "SERIAL1");
  EXPECT_EQ(event["user"], (nlohmann::json{{"id", "42"}, {"username", "alice"}}));
  ASSERT_EQ(event["breadcrumbs"].size(), 1u);
  EXPECT_EQ(event["breadcrumbs"][0]["message"], "sdk.onRealPlayReady");
  EXPECT_EQ(event["breadcrumbs"][0]["data"]["device_id"], "7");
  // The file is named after the event's own id, which ties the spooled file to its content.
  EXPECT_EQ(event["event_id"].get<std::string>() + ".json", entries[0].filename().string());

  testing::LoopbackHttpServer server;
  server.enqueue(testing::LoopbackHttpServer::Response::text(200, ""));
  Client next(spool(), loop_);
  // The part before the @ comes back as the X-Report-Key header and the last path segment, 42, as
  // the project in /api/42/events. The release "r" differs from the crashed client's on purpose of
  // comparison: the body must still be the spooled bytes, with the old release in them.
  next.start({"http://0123456789abcdef0123456789abcdef@127.0.0.1:" + std::to_string(server.port()) + "/42", "r",
              "release", false});
  // The file goes away only after the server has answered, so an empty spool means the request can
  // be read below.
  ASSERT_TRUE(loop_.runUntil([&] { return spoolEntries().empty(); }));
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/api/42/events");
  EXPECT_EQ(requests[0].header("X-Report-Key"), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].body, spooled);
}

TEST_F(ReportingTest, RefusedOrUnconfiguredDeliveryKeepsTheEvent) {
  crashInChild(SIGABRT);
  ASSERT_EQ(spoolEntries().size(), 1u);

  {
    Client unconfigured(spool(), loop_);
    unconfigured.start({"", "r", "release", false});
    // The count is of tasks run, so zero means that a start without an address posted nothing to
    // the loop.
    EXPECT_EQ(loop_.runUntilIdle(), 0u);
  }
  EXPECT_EQ(spoolEntries().size(), 1u);

  testing::LoopbackHttpServer server;
  // A handler answers any number of requests, unlike one queued response, so a retry would show up
  // as a second request in the count below.
  server.setHandler([](const auto&) { return testing::LoopbackHttpServer::Response::text(500, "busy"); });
  {
    Client refused(spool(), loop_);
    refused.start({"http://key@127.0.0.1:" + std::to_string(server.port()) + "/1", "r", "release", false});
  }  // waits for the delivery attempt to end
  EXPECT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(spoolEntries().size(), 1u);
}

// What is spooled is sent and removed: a link at the spool folder (to a folder of the user's) is set aside, and
// nothing of what it leads to is sent or removed.
TEST_F(ReportingTest, ALinkAtTheSpoolIsSetAsideAndWhatItLeadsToIsNeitherSentNorRemoved) {
  const fs::path users = home_.root() / "users-folder";
  fs::create_directories(users);
  // The file has the same extension as a spooled event, so a client that followed the link would
  // find something to send.
  ASSERT_TRUE(writeFileAtomically(users / "budget.json", R"({"sum": 1})").ok());
  // Only the parent is created, because the link itself has to take the spool folder's name.
  fs::create_directories(spool().parent_path());
  fs::create_directory_symlink(users, spool());
  testing::LoopbackHttpServer server;
  {
    Client client(spool(), loop_);
    client.start({"http://key@127.0.0.1:" + std::to_string(server.port()) + "/1", "r", "release", false});
  }  // waits for any delivery to end
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_TRUE(fs::exists(users / "budget.json"));
  // symlink_status does not follow links, so this holds only if a real folder now stands where the
  // link was.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(spool())));
  std::vector<fs::path> setAside;
  for (const auto& entry : fs::directory_iterator(spool().parent_path())) {
    if (entry.path().filename().string().starts_with("error-reports.corrupt-")) setAside.push_back(entry.path());
  }
  ASSERT_EQ(setAside.size(), 1u);
  // The link was renamed as a link: it still points at the user's folder, whose content was not
  // moved.
  EXPECT_EQ(fs::read_symlink(setAside.front()), users);
}

TEST(ReportingTransport, ServiceAddressForms) {
  auto address = parseServiceAddress("https://abc@ingest.example.invalid:8443/17");
  ASSERT_TRUE(address);
  EXPECT_EQ(address->eventsURL, "https://ingest.example.invalid:8443/api/17/events");
  EXPECT_EQ(address->publicKey, "abc");
  // In order: nothing at all, no key, a scheme other than HTTP or HTTPS, no project, and one path
  // segment too many.
  for (const char* bad : {"", "https://ingest.invalid/17", "ftp://k@h/1", "https://k@h/", "https://k@h/1/extra"}) {
    EXPECT_FALSE(parseServiceAddress(bad)) << bad;
  }
}

}  // namespace
}  // namespace kz::platform::reporting
