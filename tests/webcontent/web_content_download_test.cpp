/*
 * Drives the web package manager through whole downloads and checks both what the caller is told
 * and what is left on disk. start() lets the manager's start-up settle, asks for a version and
 * runs the event loop. The test then plays the server through downloader, with progress, respond
 * or fail, while Report collects the callbacks until a completion or a failure ends it. Retry
 * waits are passed with loop.advance. Two tests put the real HTTP downloader and a loopback server
 * in place, and there runUntil has to wait for answers to arrive.
 */
#include "support/loopback_http_server.h"
#include "support/unreadable_files.h"
#include "webcontent/http_web_package_downloader.h"
#include "webcontent/web_package_address.h"
#include "webcontent/web_package_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <sys/stat.h>

namespace kz {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsSubsetOf;
using ::testing::StartsWith;
using testing::installVersion;
using testing::readFile;
using testing::WebContentTest;
using testing::writeZip;

// Writes the archive to scratch and reads it back, because the downloader is answered with bytes.
// A test may use the same scratch path again once the bytes are returned.
std::string zipBytes(const fs::path& scratch, const std::vector<testing::ZipEntry>& entries) {
  writeZip(scratch, entries);
  return readFile(scratch);
}

// What one download told its caller.
struct Report {
  std::vector<DownloadStep> steps;
  std::vector<std::string> messages;  // each distinct status text, in order
  std::vector<double> overall;
  std::optional<fs::path> completed;
  std::optional<platform::Error> failed;
  // Counts completions and failures together, so a download that ends twice shows up as 2.
  int endings = 0;

  // The callbacks hold this Report's address, so it must stay in place until the download is over.
  // Assigning a fresh Report{} to it keeps the address: later callbacks of an older download would
  // then write into the new record.
  DownloadCompletion callbacks() {
    return {.onProgress =
                [this](const DownloadProgress& progress) {
                  overall.push_back(progress.overallProgress);
                  // Only neighbouring repeats are dropped, so the number of progress reports does
                  // not matter, but a text that returns after a different one is recorded again.
                  if (messages.empty() || messages.back() != progress.statusMessage) {
                    messages.push_back(progress.statusMessage);
                  }
                },
            .onStepChanged = [this](DownloadStep step) { steps.push_back(step); },
            .onCompleted =
                [this](const fs::path& entry) {
                  completed = entry;
                  ++endings;
                },
            .onFailed =
                [this](const platform::Error& error) {
                  failed = error;
                  ++endings;
                }};
  }
  bool ended() const { return endings > 0; }
};

class WebDownloadTest : public WebContentTest {
 protected:
  std::string package(const std::string& page) { return zipBytes(home.root() / "scratch.zip", testing::packageWithPage(page)); }
  void start(const std::string& version, const std::string& address = "https://packages.invalid/web.zip") {
    // Comes before the idle run so that work queued by the start-up is finished before the
    // report's callbacks are attached. Anything the manager should find on disk at its start has
    // to be there before this.
    manager();
    loop.runUntilIdle();  // the start-up's own progress report
    manager().downloadWebContent(address, version, report.callbacks());
    loop.runUntilIdle();
  }
  // The assertion leaves only this helper when no ending comes; the test body carries on after it.
  void waitForEnd() { ASSERT_TRUE(loop.runUntil([this] { return report.ended(); })); }

  Report report;
};

TEST_F(WebDownloadTest, NewVersionIsDownloadedUnpackedAndReplacesTheOthers) {
  start("0.7.09");
  ASSERT_EQ(downloader->transferCount(), 1u);
  EXPECT_EQ(downloader->latest().request.url, "https://packages.invalid/web.zip");
  EXPECT_TRUE(manager().isDownloading().value());
  // A quarter of the transfer, shown as 0.5/2.0 MB. The overall value 0.1 expected below fits a
  // share of 0.4 for the transfer: 0.25 * 0.4 = 0.1.
  downloader->progress(512 * 1024, 2 * 1024 * 1024);
  downloader->respond(200, package("<html>0.7.09</html>"));
  waitForEnd();
  // waitForEnd stops as soon as an ending is recorded, so whatever is still queued runs here
  // before the steps, texts and observable values are compared.
  loop.runUntilIdle();

  EXPECT_EQ(report.completed, webRoot() / "0.7.09/pc/index.html");
  EXPECT_FALSE(report.failed);
  EXPECT_EQ(readFile(*report.completed), "<html>0.7.09</html>");
  // The older version goes only after a successful install; the failure tests below check that it
  // stays.
  EXPECT_FALSE(fs::exists(webRoot() / "0.6.87"));
  EXPECT_THAT(report.steps, ElementsAre(DownloadStep::downloading, DownloadStep::downloaded, DownloadStep::extracting,
                                        DownloadStep::cleaning, DownloadStep::completed));
  EXPECT_THAT(report.messages,
              ElementsAre("开始下载...", "正在下载... 0.5/2.0 MB", "下载完成，准备解压...", "准备解压文件...",
                          "清理旧文件...", "分析压缩包...", "正在解压文件... (0/10)", "清理临时文件...",
                          "下载解压完成！"));
  EXPECT_THAT(report.overall, Contains(0.1));
  EXPECT_EQ(report.overall.back(), 1.0);
  EXPECT_TRUE(manager().isReady().value());
  EXPECT_FALSE(manager().isProcessing().value());
  EXPECT_EQ(manager().activeWebVersion(), "0.7.09");
  EXPECT_FALSE(fs::exists(downloader->latest().request.destination.parent_path() / kTemporaryArchiveName));
}

TEST_F(WebDownloadTest, TransferWithoutLengthShowsMegabytesOnly) {
  start("0.7.09");
  // 1572864 bytes, which is 1.5 MB, with -1 for an unknown length. Without a total there is no
  // fraction to compute, so both progress values stay at 0 while the text still moves.
  downloader->progress(3 * 1024 * 1024 / 2, -1);
  loop.runUntilIdle();
  EXPECT_EQ(manager().statusMessage().value(), "正在下载... 1.5 MB");
  EXPECT_EQ(manager().progress().value().downloadProgress, 0.0);
  EXPECT_EQ(manager().progress().value().overallProgress, 0.0);
}

TEST_F(WebDownloadTest, FailingServerIsTriedThreeTimesThenTheInstalledVersionStays) {
  settings.set(std::string("0.6.87"), SettingsKey::webVersion);
  start("0.7.09");
  downloader->respond(404, "<html>missing</html>", "text/html");
  loop.runUntilIdle();
  // The count goes up when the retry is scheduled, not when it begins: one transfer has been
  // started so far.
  EXPECT_EQ(manager().retryCount(), 1);

  // Stopping at 0.999 s and then adding 0.001 s pins the first wait to exactly one second. The
  // second wait is pinned to two seconds in the same way.
  loop.advance(platform::seconds(0.999));
  EXPECT_EQ(downloader->transferCount(), 1u);
  loop.advance(platform::seconds(0.001));
  ASSERT_EQ(downloader->transferCount(), 2u);
  downloader->respond(404, "<html>missing</html>", "text/html");
  loop.advance(platform::seconds(1.999));
  EXPECT_EQ(downloader->transferCount(), 2u);
  loop.advance(platform::seconds(0.001));
  ASSERT_EQ(downloader->transferCount(), 3u);
  // The caller hears of a failed attempt through status texts alone; onFailed waits for the third
  // one.
  EXPECT_FALSE(report.failed);
  downloader->respond(404, "<html>missing</html>", "text/html");
  loop.runUntilIdle();

  ASSERT_TRUE(report.failed);
  EXPECT_EQ(report.failed->domain, "WebContentManager");
  // The HTTP status is passed on as the error code.
  EXPECT_EQ(report.failed->code, 404);
  EXPECT_EQ(report.endings, 1);
  EXPECT_THAT(report.messages,
              ElementsAre("开始下载...", "下载失败，1 秒后进行第 2/3 次尝试...", "正在重试下载（第 2/3 次）...",
                          "下载失败，2 秒后进行第 3/3 次尝试...", "正在重试下载（第 3/3 次）...",
                          "Web 资源下载失败：服务器返回 HTTP 404"));
  EXPECT_EQ(manager().progress().value().currentStep, DownloadStep::failed);
  EXPECT_EQ(manager().progress().value().error, report.failed);
  EXPECT_EQ(manager().resolveActiveWebVersion(), "0.6.87");
  EXPECT_FALSE(fs::exists(webRoot() / "0.7.09"));
}

TEST_F(WebDownloadTest, TransferErrorIsRetriedAndASuccessfulRetryInstalls) {
  start("0.7.09");
  // No response arrives at all here, unlike the 404 above, yet the attempt is repeated after the
  // same one second.
  downloader->fail(platform::Error("HttpClient", -1004, "Could not connect to the server."));
  loop.advance(platform::seconds(1));
  ASSERT_EQ(downloader->transferCount(), 2u);
  downloader->respond(200, package("v"));
  waitForEnd();
  EXPECT_EQ(report.completed, webRoot() / "0.7.09/pc/index.html");
}

TEST_F(WebDownloadTest, ErrorPageInsteadOfAZipFailsWithoutRetry) {
  start("0.7.09");
  // Status 200 counts as a finished transfer, so the content is judged instead, and a page that is
  // not a zip ends the download at once. The 404 page above was retried because of its status.
  downloader->respond(200, "<!DOCTYPE html><p>maintenance</p>", "text/html");
  waitForEnd();
  loop.runUntilIdle();
  ASSERT_TRUE(report.failed);
  EXPECT_EQ(report.failed->code, -3);
  EXPECT_EQ(downloader->transferCount(), 1u);
  EXPECT_THAT(manager().statusMessage().value(), StartsWith("处理下载文件失败: 下载内容不是有效 zip。status=200"));
  EXPECT_TRUE(fs::exists(webRoot() / "0.6.87/pc/index.html"));
}

// Failures after the transfer: the other versions, the built-in one included, must survive them.
TEST_F(WebDownloadTest, PackagesThatCannotBeInstalledLeaveTheOtherVersions) {
  struct Case {
    std::string name;
    std::vector<testing::ZipEntry> entries;
    std::string domain;
    int code;
  };
  // The first package has its page at the top level instead of under pc. In the last one, a points
  // to the unpacking folder itself, so a/.. reads like that same folder but resolves to its
  // parent. That makes b and c both lead outside, and removing b alone would leave c.
  const std::vector<Case> cases = {
      {"no entry page", {{.path = "index.html", .contents = "top level"}}, "WebContentManager", -4},
      {"zip slip", {{.path = "pc/index.html", .contents = "x"}, {.path = "../../evil.txt", .contents = "x"}},
       "UnzipError", 0},
      // Each link stays inside on its own; together they leave, and both must go, not just the first found.
      {"links leaving together",
       {{.path = "pc/index.html", .contents = "x"},
        {.path = "a", .contents = ".", .kind = testing::ZipEntry::Kind::link},
        {.path = "b", .contents = "a/..", .kind = testing::ZipEntry::Kind::link},
        {.path = "c", .contents = "a/..", .kind = testing::ZipEntry::Kind::link}},
       "UnzipError", 0},
  };
  for (const auto& item : cases) {
    report = Report{};
    // The counter runs on through all cases, so each case compares with its own starting value.
    const size_t transfers = downloader->transferCount();
    start("0.7.09");
    // Each case downloads anew: an earlier refused one left nothing that looks installed.
    ASSERT_EQ(downloader->transferCount(), transfers + 1) << item.name;
    downloader->respond(200, zipBytes(home.root() / "scratch.zip", item.entries));
    waitForEnd();
    loop.runUntilIdle();
    ASSERT_TRUE(report.failed) << item.name;
    EXPECT_EQ(report.failed->domain, item.domain) << item.name;
    // A code of 0 in the table means that only the domain is compared.
    if (item.code != 0) {
      EXPECT_EQ(report.failed->code, item.code) << item.name;
    }
    EXPECT_FALSE(report.completed) << item.name;
    EXPECT_THAT(manager().statusMessage().value(), StartsWith("解压失败: ")) << item.name;
    EXPECT_TRUE(fs::exists(webRoot() / "0.6.87/pc/index.html")) << item.name;
    EXPECT_FALSE(fs::exists(webRoot() / "evil.txt")) << item.name;
    EXPECT_FALSE(fs::exists(documents() / "evil.txt")) << item.name;
    EXPECT_FALSE(manager().isDownloadInFlight()) << item.name;
    // Nothing of the refused package stays: no version that a repair would take as installed, no link.
    EXPECT_FALSE(fs::exists(fs::symlink_status(webRoot() / "0.7.09"))) << item.name;
    // symlink_status looks at the name itself. Plain fs::exists follows links and would report a
    // leftover dangling link as absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(documents() / "KZYWebContent.staging"))) << item.name;
    EXPECT_EQ(manager().resolveActiveWebVersion(), "0.6.87") << item.name;
  }
}

TEST_F(WebDownloadTest, InstallCutShortLeavesThePreviousVersionInUse) {
  // What an unpacking cut short by the end of the process leaves: a staging folder with an entry page.
  testing::writeFile(documents() / "KZYWebContent.staging/pc/index.html", "<html>half</html>");
  // The new manager starts with the half-filled folder already on disk. It lies beside the web
  // root and not in it, so it is not listed as a version although it has an entry page.
  restartManager();
  loop.runUntilIdle();
  EXPECT_EQ(manager().resolveActiveWebVersion(), "0.6.87");
  EXPECT_THAT(manager().pathManager().availableVersions(), ElementsAre("0.6.87"));

  start("0.7.09");
  downloader->respond(200, package("<html>0.7.09</html>"));
  waitForEnd();
  EXPECT_EQ(report.completed, webRoot() / "0.7.09/pc/index.html");
  // The page comes from the new package, so the half-unpacked one was not carried into the
  // install.
  EXPECT_EQ(readFile(webRoot() / "0.7.09/pc/index.html"), "<html>0.7.09</html>");
  EXPECT_FALSE(fs::exists(documents() / "KZYWebContent.staging"));
}

TEST_F(WebDownloadTest, InstalledVersionIsNotDownloadedAgain) {
  installVersion(webRoot(), "0.7.09");
  manager().downloadWebContent("https://packages.invalid/web.zip", "0.7.09", report.callbacks());
  EXPECT_FALSE(report.completed);  // queued, not called within the call
  loop.runUntilIdle();
  EXPECT_EQ(report.completed, webRoot() / "0.7.09/pc/index.html");
  EXPECT_EQ(downloader->transferCount(), 0u);
  EXPECT_EQ(manager().activeWebVersion(), "0.7.09");
  // Nothing was installed by this call, so the other version is not cleared away either.
  EXPECT_TRUE(fs::exists(webRoot() / "0.6.87"));
}

TEST_F(WebDownloadTest, RefusedAddressesFailBeforeTheCallReturns) {
  // Plain http is refused for a remote host, also for one whose name merely begins with 127.0.0.1.
  // The last address has a scheme and a path but no host.
  for (const char* address : {"", "not a url", "ftp://packages.invalid/web.zip", "http://packages.invalid/web.zip",
                              "http://127.0.0.1.packages.invalid/web.zip", "https:///web.zip"}) {
    report = Report{};
    manager().downloadWebContent(address, "0.7.09", report.callbacks());
    // The loop has not run since the call, so the failure must have been reported from within it,
    // unlike the queued completion for an installed version.
    ASSERT_TRUE(report.failed) << address;
    EXPECT_EQ(report.failed->code, -1) << address;
    EXPECT_EQ(report.failed->text, std::string("Web 包下载地址无效：") + address);
  }
  EXPECT_EQ(downloader->transferCount(), 0u);
  // The scheme may be in upper case, a port and a query are allowed, and http passes for the
  // loopback hosts.
  for (const char* address : {"https://packages.invalid/web.zip", "HTTPS://cdn.invalid:8443/a/b.zip?x=1",
                              "http://127.0.0.1:8080/web.zip", "http://localhost/web.zip", "http://[::1]:9/w.zip"}) {
    EXPECT_TRUE(isAllowedPackageAddress(address)) << address;
  }
}

TEST_F(WebDownloadTest, SecondDownloadWhileOneRunsIsRefusedAndTheFirstGoesOn) {
  start("0.7.09");
  // A report of its own keeps the refused call's callbacks apart from those of the running
  // download.
  Report second;
  manager().downloadWebContent("https://packages.invalid/other.zip", "0.8.0", second.callbacks());
  ASSERT_TRUE(second.failed);
  EXPECT_EQ(second.failed->code, -5);
  EXPECT_EQ(downloader->transferCount(), 1u);

  const fs::path temporary = downloader->latest().request.destination.parent_path();
  struct stat info {};
  ASSERT_EQ(::stat(temporary.c_str(), &info), 0);
  // Only the owner may read, write or enter the folder that receives the transfer.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  downloader->respond(200, package("first"));
  waitForEnd();
  EXPECT_EQ(report.completed, webRoot() / "0.7.09/pc/index.html");
  EXPECT_FALSE(second.completed);
}

TEST_F(WebDownloadTest, DestroyingTheManagerCancelsTheTransfer) {
  start("0.7.09");
  manager_.reset();
  EXPECT_TRUE(downloader->latest().cancelled);
  // Runs what was still queued after the manager is gone: neither ending may reach the caller any
  // more.
  loop.runUntilIdle();
  EXPECT_FALSE(report.ended());
}

TEST_F(WebDownloadTest, RepairFallsBackToTheBuiltInPackageWhenTheDownloadFails) {
  std::vector<std::pair<bool, std::string>> results;
  auto repairResult = [&](bool success, const std::string& message) { results.emplace_back(success, message); };

  installVersion(webRoot(), "0.7.09");
  manager().downloadWebContent("https://packages.invalid/web.zip", "0.7.09",
                               manager().repairDownloadCallbacks(repairResult));
  // Completion for an installed version is queued, so the first result needs this run. The two
  // later calls fail on their address within the call and need none.
  loop.runUntilIdle();
  manager().downloadWebContent("", "0.8.0", manager().repairDownloadCallbacks(repairResult));
  EXPECT_EQ(settings.string(SettingsKey::webVersion), "0.6.87");

  // With the packaged resources and the installed built-in version both removed, the fallback has
  // nothing to use, and the third result carries the download's own error text.
  fs::remove_all(resources);
  fs::remove_all(webRoot() / "0.6.87");
  manager().downloadWebContent("", "0.8.0", manager().repairDownloadCallbacks(repairResult));
  EXPECT_THAT(results, ElementsAre(std::pair(true, std::string("网络 Web 包加载成功")),
                                   std::pair(true, std::string("已使用内置 Web 包")),
                                   std::pair(false, std::string("Web 包下载地址无效："))));
}

// The real HTTP layer against a loopback server: a failed attempt, the wait, then a package that installs.
TEST_F(WebDownloadTest, OverHttpAFailedAttemptIsRetriedAndThePackageInstalled) {
  testing::LoopbackHttpServer server;
  platform::HttpClient client(loop);
  // Put in place before start(), so the start-up and the download both run on this manager.
  manager_ = std::make_unique<WebContentManager>(loop, settings, locations,
                                                 std::make_shared<HttpWebPackageDownloader>(client));
  server.enqueue(testing::LoopbackHttpServer::Response::text(503, "busy"));
  server.enqueue({.status = 200, .headers = {{"Content-Type", "application/zip"}}, .body = package("<p>new</p>")});

  start("0.7.09", server.url("/packages/0.7.09.zip"));
  // The server's answer takes real time, so the loop runs until the retry is scheduled; an idle
  // loop alone would not prove that the answer has come.
  ASSERT_TRUE(loop.runUntil([this] { return manager().retryCount() == 1; }));
  loop.runUntilIdle();
  EXPECT_EQ(manager().statusMessage().value(), "下载失败，1 秒后进行第 2/3 次尝试...");
  loop.advance(platform::seconds(1));
  waitForEnd();

  ASSERT_EQ(report.completed, webRoot() / "0.7.09/pc/index.html") << report.failed.value_or(platform::Error()).text;
  EXPECT_EQ(readFile(*report.completed), "<p>new</p>");
  // One request per attempt, the second for the same path as the first.
  ASSERT_EQ(server.requestCount(), 2u);
  EXPECT_EQ(server.requests()[1].path, "/packages/0.7.09.zip");
  EXPECT_FALSE(fs::exists(webRoot() / "0.6.87"));
}

// Each install removes the web root's other entries. A link at the web root (to a folder of the user's) is set aside
// when the client starts, so nothing of what it leads to is removed, and the package installs in a folder of its own.
TEST_F(WebDownloadTest, ALinkAtTheWebRootIsSetAsideAndNothingItLeadsToIsRemoved) {
  const fs::path users = home.root() / "users-folder";
  testing::writeFile(users / "notes.txt", "keep");
  // Creates the parent alone: the link below can only be made while nothing stands at the web
  // root.
  fs::create_directories(documents());
  fs::create_directory_symlink(users, webRoot());
  start("0.7.09");
  downloader->respond(200, package("<p>new</p>"));
  waitForEnd();
  ASSERT_EQ(report.completed, webRoot() / "0.7.09/pc/index.html") << report.failed.value_or(platform::Error()).text;
  EXPECT_FALSE(fs::is_symlink(webRoot()));
  EXPECT_EQ(readFile(users / "notes.txt"), "keep");
  // Still one entry, so nothing was unpacked through the link into the user's folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(users), fs::directory_iterator()), 1);
  std::vector<fs::path> setAside;
  for (const auto& entry : fs::directory_iterator(documents())) {
    if (entry.path().filename().string().starts_with("KZYWebContent.corrupt-")) setAside.push_back(entry.path());
  }
  ASSERT_EQ(setAside.size(), 1u);
  // The link itself was moved and still points to the user's folder; its target was not copied.
  EXPECT_EQ(fs::read_symlink(setAside.front()), users);
}

// The download's own files (the transfer's partial file, the whole transfer, the archive, the staging folder) start
// afresh at every download. Whatever else stands at one of their names (a pipe, a folder, a link, a file at the
// folder's) is set aside once and the package installs; a server's error page is not left behind as a transfer.
TEST_F(WebDownloadTest, WhatStandsAtTheDownloadsOwnNamesIsSetAsideAndThePackageInstalls) {
  testing::LoopbackHttpServer server;
  platform::HttpClient client(loop);
  manager_ = std::make_unique<WebContentManager>(loop, settings, locations,
                                                 std::make_shared<HttpWebPackageDownloader>(client));
  const fs::path temporary = locations.temporaryFolder().value();
  const fs::path transfer = temporary / "KZYWebContent_temp_download.part";
  const fs::path partial = temporary / "KZYWebContent_temp_download.part.partial";
  const fs::path staging = documents() / "KZYWebContent.staging";
  struct Case {
    fs::path path;
    testing::UnreadableKind kind;
  };
  using Kind = testing::UnreadableKind;
  const Case cases[] = {{partial, Kind::pipe},    {partial, Kind::folder},
                        {partial, Kind::link},    {transfer, Kind::pipe},
                        {transfer, Kind::folder}, {temporary / kTemporaryArchiveName, Kind::folder},
                        {staging, Kind::link},    {staging, Kind::pipe}};
  // Each case asks for a new version, 0.7.10 to 0.7.17. A repeated one would count as installed
  // and complete without a transfer, leaving the planted item untouched.
  int version = 10;
  for (const Case& test : cases) {
    const std::string name = fmt::format("0.7.{}", version++);
    SCOPED_TRACE(test.path.filename().string() + " " + testing::nameOf(test.kind));
    ASSERT_TRUE(testing::plantUnreadable(test.path, test.kind, 0));
    server.enqueue(
        {.status = 200, .headers = {{"Content-Type", "application/zip"}}, .body = package("<p>" + name + "</p>")});
    report = Report{};
    start(name, server.url("/web.zip"));
    waitForEnd();
    ASSERT_EQ(report.completed, webRoot() / name / "pc/index.html") << report.failed.value_or(platform::Error()).text;
    // The name may be free or in use again by the download, as long as what stands there is no
    // longer the planted item.
    EXPECT_FALSE(fs::exists(fs::symlink_status(test.path)) && testing::isPlanted(test.path, test.kind, 0));
    std::vector<fs::path> setAside;
    for (const auto& entry : fs::directory_iterator(test.path.parent_path())) {
      if (entry.path().filename().string().starts_with(test.path.filename().string() + ".corrupt-")) {
        setAside.push_back(entry.path());
      }
    }
    // Exactly one: the item was moved once and not again by a later stage of the same download.
    ASSERT_EQ(setAside.size(), 1u);
    EXPECT_TRUE(testing::isPlanted(setAside.front(), test.kind, 0));
    // Several cases use the same path, so the moved item is removed to let the next case count
    // only its own.
    fs::remove_all(setAside.front());
  }

  // The server's error page is retried and then given up, and no transfer of it stays for the next start.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // One answer for each of the three attempts a download makes.
    server.enqueue(testing::LoopbackHttpServer::Response::text(404, "Not Found"));
  }
  report = Report{};
  start("0.8.0", server.url("/missing.zip"));
  // The retry has to be scheduled before the clock moves, or the advance would pass without
  // starting it. Checking for an ending as well stops the wait if the download gives up early.
  ASSERT_TRUE(loop.runUntil([this] { return report.ended() || manager().retryCount() == 1; }));
  loop.advance(platform::seconds(1));
  ASSERT_TRUE(loop.runUntil([this] { return report.ended() || manager().retryCount() == 2; }));
  loop.advance(platform::seconds(2));
  waitForEnd();
  // value_or turns a missing failure into a plain mismatch instead of reading an empty optional.
  EXPECT_EQ(report.failed.value_or(platform::Error()).code, 404);
  EXPECT_FALSE(fs::exists(fs::symlink_status(transfer)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(partial)));
}

}  // namespace
}  // namespace kz
