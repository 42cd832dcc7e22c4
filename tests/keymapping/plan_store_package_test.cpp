/*
 * Follows the ways a store can get its package of plans: an index already unpacked, an archive
 * bundled or lying in the root directory, or a download from the loopback server. Whichever
 * applies, the archive is unpacked into the extraction directory and the index found there leads
 * to the plans. The server's request count shows whether the network was used. Download failures
 * are told apart by code 1 and unpacking failures by code 2.
 */
#include "key_mapping_store_fixture.h"

namespace kz::testing {
namespace {

// The second entry has an empty pattern, which matches no package, so game.kmp is the one plan
// expected for the game.
const std::string kIndex =
    R"({"kmps": [{"packageNamePattern": "com.game", "fileName": "game.kmp"},
                 {"packageNamePattern": "", "fileName": "empty.kmp"}]})";
const std::string kPlan = R"({"keyboardMappings": [
    {"class": "ClassKeyboardPoint", "data": {"key": 32, "point": {"x": 5000, "y": 5000}}}]})";

class PlanStorePackageTest : public KeyMappingStoreTest {
 protected:
  std::string gamePackage() { return makeTarArchive(home.root(), {{"dir_kmps.dir", kIndex}, {"game.kmp", kPlan}}); }

  // A failed ASSERT ends just this helper, not the test that called it, but that is enough to keep
  // the lines below from using a result that holds an error.
  void expectGamePlan(const platform::Result<std::vector<ImportedKeyMappingPlan>>& plans) {
    ASSERT_TRUE(plans.ok()) << plans.error().description();
    EXPECT_EQ(fileNames(*plans), std::vector<std::string>{"packageConfigs|game.kmp"});
    EXPECT_EQ(plans->at(0).packagePattern, "com.game");
    EXPECT_EQ(plans->at(0).mappings.size(), 1u);
  }
};

// The bundled archive is read where it is: nothing is requested and no copy appears in the root
// directory. The empty output shows that no plan in it was skipped.
TEST_F(PlanStorePackageTest, TheBundledSamplePackageIsUsedWithoutADownload) {
  configuration.bundledPackage = fs::path(KZ_SOURCE_RESOURCES_DIR) / "keymapping" / "package_configs_1005.rcc";
  makeStore();
  auto plans = loadPlans("com.kzsample.shooter");
  ASSERT_TRUE(plans.ok()) << plans.error().description();
  EXPECT_EQ(fileNames(*plans), (std::vector<std::string>{"packageConfigs|kzsample_shooter.kmp",
                                                         "packageConfigs|kzsample_shooter_classic.kmp"}));
  EXPECT_FALSE(plans->at(0).mappings.empty());
  EXPECT_TRUE(plans->at(0).mouseConfiguration.drag.has_value());
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_FALSE(fs::exists(root() / "package_configs_1005.rcc"));
  EXPECT_TRUE(printedLines().empty());
}

TEST_F(PlanStorePackageTest, ALocalCopyIsUnpackedWithoutADownload) {
  writeFile(root() / "package_configs_1005.rcc", gamePackage());
  expectGamePlan(loadPlans("com.game"));
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_TRUE(fs::exists(extraction() / "dir_kmps.dir"));
}

TEST_F(PlanStorePackageTest, AnUnpackedIndexTouchesNeitherPackageNorToolAndIsReadOncePerProcess) {
  writeFile(extraction() / "dir_kmps.dir", kIndex);
  writeFile(extraction() / "game.kmp", kPlan);
  // With a tool that does not exist, any attempt to unpack would fail, so success shows that the
  // existing index was enough.
  configuration.tarTool = "/nonexistent/tar";
  makeStore();
  expectGamePlan(loadPlans("com.game"));
  // The same store does not notice the damaged index, because it keeps what it read the first
  // time.
  writeFile(extraction() / "dir_kmps.dir", "not json");
  expectGamePlan(loadPlans("com.game"));
  EXPECT_EQ(server.requestCount(), 0u);

  makeStore();  // a new process reads the index again
  auto broken = loadPlans("com.game");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().domain, kKeyMappingDecodingErrorDomain);
}

TEST_F(PlanStorePackageTest, AnArchiveWithoutIndexFailsWithCode2OnEveryRequest) {
  // The first archive is valid but lacks an index, and the second is no archive at all; both must
  // give the same error. The second attempt shows that a failed unpacking is not mistaken for a
  // finished one.
  for (const std::string& package : {makeTarArchive(home.root(), {{"game.kmp", kPlan}}), std::string("not a tar")}) {
    writeFile(root() / "package_configs_1005.rcc", package);
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto plans = loadPlans("com.game");
      ASSERT_FALSE(plans.ok());
      EXPECT_EQ(plans.error(), platform::Error("KeyMappingConfigManager", 2, "按键配置包解压失败"));
    }
  }
  EXPECT_TRUE(fs::exists(extraction() / "game.kmp"));  // what the tool wrote stays
  // A local archive that cannot be used is not replaced by a download.
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(PlanStorePackageTest, DownloadsThePackageOnceAndKeepsIt) {
  const std::string package = gamePackage();
  // One response is queued for two loads, as the second has to work from what the first left on
  // disk.
  server.enqueue(LoopbackHttpServer::Response::text(200, package));
  expectGamePlan(loadPlans("com.game"));
  expectGamePlan(loadPlans("com.game"));
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/static/package_configs_1005.rcc");
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both archives in full when they
  // differ.
  EXPECT_TRUE(readFile(root() / "package_configs_1005.rcc") == package);
}

// Three failures of different kinds reach the same store: a dropped connection and two error
// statuses. Four requests for four loads show that a load does not retry by itself and that an
// earlier failure does not block the next one.
TEST_F(PlanStorePackageTest, AFailedDownloadIsCode1LeavesNoFileAndTheNextRequestDownloadsAgain) {
  server.enqueue(LoopbackHttpServer::Response::closeConnection());
  server.enqueue(LoopbackHttpServer::Response::text(404, "<html>not found</html>"));
  server.enqueue(LoopbackHttpServer::Response::text(503, "busy"));
  server.enqueue(LoopbackHttpServer::Response::text(200, gamePackage()));
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto plans = loadPlans("com.game");
    ASSERT_FALSE(plans.ok());
    EXPECT_EQ(plans.error().domain, "KeyMappingConfigManager");
    EXPECT_EQ(plans.error().code, 1);
    EXPECT_TRUE(plans.error().text.starts_with("下载 package_configs_1005.rcc 失败：")) << plans.error().text;
    // The body of an error reply must not be stored under the package's name, or the next load
    // would take it for a local copy and fail to unpack it.
    EXPECT_FALSE(fs::exists(root() / "package_configs_1005.rcc"));
  }
  expectGamePlan(loadPlans("com.game"));
  EXPECT_EQ(server.requestCount(), 4u);
}

TEST_F(PlanStorePackageTest, NoServerAndUnsafeAddressesAreCode1AndNoUserPlansAreListed) {
  // A user plan that would match, to show that the failed package fails the whole request and not
  // just its own part of the list.
  writeFile(custom() / "com.game.kmp", kPlan);
  std::uint16_t deadPort = 0;
  {
    // Starting a server and destroying it at the end of the block yields a port that was free a
    // moment ago and on which nobody listens now.
    LoopbackHttpServer gone;
    deadPort = gone.port();
  }
  // Three different obstacles: a port that refuses connections, a host under the reserved .invalid
  // domain, which does not resolve, and a scheme other than HTTP.
  for (const std::string& address : {"http://127.0.0.1:" + std::to_string(deadPort) + "/package_configs_1005.rcc",
                                     std::string("http://static.example.invalid/package_configs_1005.rcc"),
                                     std::string("ftp://127.0.0.1/package_configs_1005.rcc")}) {
    SCOPED_TRACE(address);
    configuration.rccDownloadURL = address;
    makeStore();
    auto plans = loadPlans("com.game");
    ASSERT_FALSE(plans.ok());
    EXPECT_EQ(plans.error().code, 1);
  }
  EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(PlanStorePackageTest, AHungServerFailsAfterTheIdleTimeOut) {
  configuration.downloadIdleTimeout = platform::seconds(20);
  makeStore();
  server.enqueue(LoopbackHttpServer::Response::hang());
  std::optional<platform::Result<std::vector<ImportedKeyMappingPlan>>> answer;
  store->loadKeyMappingPlans("com.game", [&](auto result) { answer.emplace(std::move(result)); });
  // The clock is moved only after the request has reached the server, so the idle time is measured
  // on a transfer under way.
  ASSERT_TRUE(server.waitForRequests(1));
  // 19 seconds is just short of the limit of 20, so no answer may be there yet; two more make 21
  // and pass it.
  loop.advance(platform::seconds(19));
  loop.runUntilIdle();
  EXPECT_FALSE(answer.has_value());
  loop.advance(platform::seconds(2));
  loop.runUntil([&] { return answer.has_value(); });
  ASSERT_TRUE(answer && !answer->ok());
  EXPECT_EQ(answer->error().code, 1);
}

// A pending request is still answered when its store goes away, with the download error. The
// callback can therefore run after the store is gone, so whatever it captures has to outlive the
// store.
TEST_F(PlanStorePackageTest, DestroyingTheStoreCancelsAHungDownload) {
  server.enqueue(LoopbackHttpServer::Response::hang());
  std::optional<platform::Result<std::vector<ImportedKeyMappingPlan>>> answer;
  store->loadKeyMappingPlans("com.game", [&](auto result) { answer.emplace(std::move(result)); });
  ASSERT_TRUE(server.waitForRequests(1));
  store.reset();  // returns without any time-out firing
  loop.runUntilIdle();
  ASSERT_TRUE(answer && !answer->ok());
  EXPECT_EQ(answer->error().code, 1);
}

TEST_F(PlanStorePackageTest, TheReservedNameListsUserPlansWithoutAPackage) {
  // The host cannot be resolved, so an attempt to fetch the package would turn the request into an
  // error.
  configuration.rccDownloadURL = "https://static.example.invalid/package_configs_1005.rcc";
  makeStore();
  // A user plan belongs to a package if its name is the package name, alone or followed by an
  // underscore and more, with the extension in either case. That leaves out "customer", the .txt
  // file and the one starting with a dot.
  for (const char* name : {"com.kzcloud.custom.kmp", "com.kzcloud.custom_a.kmp", "com.kzcloud.custom_b.KMP",
                           "com.kzcloud.customer.kmp", "com.kzcloud.custom_c.txt", ".com.kzcloud.custom_d.kmp"}) {
    writeFile(custom() / name, kPlan);
  }
  auto plans = loadPlans("com.kzcloud.custom");
  ASSERT_TRUE(plans.ok()) << plans.error().description();
  EXPECT_EQ(fileNames(*plans), (std::vector<std::string>{"custom|com.kzcloud.custom.kmp",
                                                         "custom|com.kzcloud.custom_a.kmp",
                                                         "custom|com.kzcloud.custom_b.KMP"}));
  EXPECT_EQ(plans->at(0).packagePattern, "com.kzcloud.custom");
  EXPECT_FALSE(fs::exists(extraction() / "dir_kmps.dir"));
}

}  // namespace
}  // namespace kz::testing
