#include "platform/files.h"
#include "support/captured_log.h"
#include "platform/uuid.h"
#include "update/update_fixtures.h"
#include "update/app_folder_swap.h"
#include "update/update_helper.h"
#include "update/update_note.h"
#include "update/update_task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include <unistd.h>

namespace kz::testing {
namespace {

using Kind = UpdateState::Kind;
using Response = LoopbackHttpServer::Response;

std::vector<Kind> kindsOf(const std::vector<UpdateState>& states) {
  std::vector<Kind> kinds;
  for (const auto& state : states) {
    if (kinds.empty() || kinds.back() != state.kind) {
      kinds.push_back(state.kind);
    }
  }
  return kinds;
}

TEST_F(UpdateManagerTest, AVerifiedPackageLeadsToTheTaskFileTheHelperAndTheQuit) {
  const std::string body = zipBytes(appEntries("com.kzcloud.desktop", "2.0.10"));
  server.enqueue(Response{200, {{"Content-Type", "application/zip"}}, body});
  UpdateInfo info = offer("2.0.10", body);
  std::transform(info.sha256->begin(), info.sha256->end(), info.sha256->begin(), ::toupper);
  info.downloadURL = "HTTPS://download.kzcloud.test/client/kzcloud.kzpkg";

  runUpdate(info);

  ASSERT_EQ(lastState().kind, Kind::restarting) << lastState().error.value_or(platform::Error{}).description();
  EXPECT_EQ(kindsOf(states), (std::vector<Kind>{Kind::downloading, Kind::verifying, Kind::mounting, Kind::restarting}));
  EXPECT_EQ(states.front(), UpdateState::downloading(0));
  EXPECT_EQ(terminations, 1);
  EXPECT_EQ(manager().progressWindow()->model().status, "更新完成，正在重启");

  const auto tasks = taskFiles();
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(fs::status(tasks[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const auto task = UpdateTask::fromJson(nlohmann::json::parse(readText(tasks[0])));
  ASSERT_TRUE(task.has_value());
  EXPECT_EQ(task->targetAppPath, installFolder().string());
  EXPECT_EQ(task->targetVersion, "2.0.10");
  EXPECT_EQ(fs::path(task->sourceAppPath).filename(), "KZCloud.app");
  EXPECT_EQ(readText(fs::path(task->sourceAppPath) / "Info.json"), bundleMetadata("com.kzcloud.desktop", "2.0.10"));
  EXPECT_TRUE(isInsideFolder(task->sourceAppPath, task->mountedVolumePath));
  EXPECT_EQ(fs::path(task->packagePath).parent_path(), updates());
  EXPECT_EQ(readText(task->packagePath), body);

  ASSERT_EQ(helperLaunches.size(), 1u);
  EXPECT_EQ(helperLaunches[0].first, installFolder() / "kzcloud-desktop");
  EXPECT_EQ(helperLaunches[0].second,
            (std::vector<std::string>{UpdateHelper::kSwitch, tasks[0].string(), std::to_string(helperProcessID)}));
  EXPECT_EQ(readText(installFolder() / "Info.json"), bundleMetadata("com.kzcloud.desktop", "2.0.9"));
}

// Every refusal leaves the installed client as it was, starts no helper, writes no task and removes what it
// extracted.
TEST_F(UpdateManagerTest, RefusedPackagesLeaveTheInstallUntouched) {
  const std::string good = zipBytes(appEntries("com.kzcloud.desktop", "2.0.10"));
  struct Case {
    const char* name;
    UpdateInfo info;
    Response response;
    std::string runningVersion = "2.0.9";
    std::string error;
    bool foreignFileInInstall = false;
  };
  auto withChecksum = [&](std::optional<std::string> checksum) {
    UpdateInfo info = offer("2.0.10", good);
    info.sha256 = std::move(checksum);
    return info;
  };
  const std::string otherApp = zipBytes(appEntries("com.example.other", "2.0.10"));
  const std::string olderApp = zipBytes(appEntries("com.kzcloud.desktop", "2.0.9"));
  const std::string noApp = zipBytes({{"Applications/", ""}, {"readme.txt", "hello"}});
  const std::string noMetadata = zipBytes({{"KZCloud.app/", ""}, {"KZCloud.app/kzcloud-desktop", "x", 0755}});
  const std::string errorPage = "<html>not found</html>";
  // The app's name is a link to a whole app folder elsewhere in the package.
  std::vector<PackageEntry> linkedEntries = appEntries("com.kzcloud.desktop", "2.0.10");
  for (auto& entry : linkedEntries) {
    entry.path = "inner/" + entry.path;
  }
  linkedEntries.insert(linkedEntries.begin(), PackageEntry{"inner/", ""});
  linkedEntries.push_back(PackageEntry{"KZCloud.app", "", 0777, "inner/KZCloud.app"});
  const std::string linkedApp = zipBytes(linkedEntries);
  std::vector<PackageEntry> moduleless = appEntries("com.kzcloud.desktop", "2.0.10");
  std::erase_if(moduleless, [](const PackageEntry& entry) { return entry.path.find("web-process") != std::string::npos; });
  const std::string withoutModule = zipBytes(moduleless);
  std::vector<PackageEntry> strayEntries = appEntries("com.kzcloud.desktop", "2.0.10");
  strayEntries.push_back({"KZCloud.app/bin/", ""});
  const std::string strayApp = zipBytes(strayEntries);
  // Two megabytes of zeros pack into a few kilobytes.
  std::vector<PackageEntry> largeEntries = appEntries("com.kzcloud.desktop", "2.0.10");
  largeEntries.push_back({"KZCloud.app/resources/zeros", std::string(2 << 20, '\0')});
  const std::string sizeBomb = zipBytes(largeEntries);
  std::vector<PackageEntry> manyEntries = appEntries("com.kzcloud.desktop", "2.0.10");
  for (int index = 0; index < 200; ++index) {
    manyEntries.push_back({"KZCloud.app/resources/" + std::to_string(index) + "/", ""});
  }
  const std::string entryBomb = zipBytes(manyEntries);
  const std::vector<Case> cases = {
      {"wrong checksum", withChecksum(sha256Hex("something else")), Response{200, {}, good}, "2.0.9",
       "安装包校验失败"},
      {"missing checksum", withChecksum(std::nullopt), Response{200, {}, good}, "2.0.9", "安装包校验失败"},
      {"empty checksum", withChecksum(""), Response{200, {}, good}, "2.0.9", "安装包校验失败"},
      {"not found", offer("2.0.10", errorPage), Response{404, {}, errorPage}, "2.0.9", "下载更新失败：HTTP 404"},
      {"not a package", offer("2.0.10", errorPage), Response{200, {}, errorPage}, "2.0.9", ""},
      {"other identifier", offer("2.0.10", otherApp), Response{200, {}, otherApp}, "2.0.9",
       "Bundle ID 不匹配：当前 com.kzcloud.desktop，安装包 com.example.other"},
      {"version differs from the offer", offer("2.0.11", good), Response{200, {}, good}, "2.0.9",
       "DMG 版本与服务端版本不一致"},
      {"same version as running", offer("2.0.10", good), Response{200, {}, good}, "2.0.10", "目标版本不高于当前版本"},
      {"older than running", offer("2.0.9", olderApp), Response{200, {}, olderApp}, "2.0.10",
       "目标版本不高于当前版本"},
      {"no app", offer("2.0.10", noApp), Response{200, {}, noApp}, "2.0.9", "DMG 根目录中未找到 .app 应用"},
      {"no metadata", offer("2.0.10", noMetadata), Response{200, {}, noMetadata}, "2.0.9",
       "无法读取 DMG 内应用的 Info.plist"},
      {"linked app", offer("2.0.10", linkedApp), Response{200, {}, linkedApp}, "2.0.9",
       "DMG 根目录中未找到 .app 应用"},
      {"more than an app folder holds", offer("2.0.10", strayApp), Response{200, {}, strayApp}, "2.0.9",
       "安装包内的应用文件夹结构不正确"},
      {"no web process extension", offer("2.0.10", withoutModule), Response{200, {}, withoutModule}, "2.0.9",
       "安装包内的应用文件夹结构不正确"},
      {"install holds more than the app", offer("2.0.10", good), Response{200, {}, good}, "2.0.9",
       "当前安装不是独立的应用文件夹，无法自动更新", true},
      {"unpacks too large", offer("2.0.10", sizeBomb), Response{200, {}, sizeBomb}, "2.0.9",
       "安装包解压后超过 1 MB 的大小上限"},
      {"too many entries", offer("2.0.10", entryBomb), Response{200, {}, entryBomb}, "2.0.9",
       "安装包内的文件超过 100 个的数量上限"},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    installClient("com.kzcloud.desktop", item.runningVersion);
    if (item.foreignFileInInstall) {
      writeText(installFolder() / "other-program.conf", "kept");
    }
    states.clear();
    server.enqueue(item.response);
    runUpdate(item.info);
    ASSERT_EQ(lastState().kind, Kind::failed);
    if (!item.error.empty()) {
      EXPECT_EQ(lastState().error->localizedDescription(), item.error);
    }
    EXPECT_EQ(manager().progressWindow()->model().status, "更新失败");
    EXPECT_TRUE(manager().progressWindow()->model().closeButtonVisible);
    EXPECT_EQ(readText(installFolder() / "Info.json"), bundleMetadata("com.kzcloud.desktop", item.runningVersion));
    EXPECT_TRUE(helperLaunches.empty());
    EXPECT_TRUE(taskFiles().empty());
    EXPECT_FALSE(hasAttachedFolders());
    EXPECT_TRUE(packagesInUpdates().empty());
    EXPECT_EQ(terminations, 0);
  }
}

// What the helper would refuse is refused before the client quits for it, so the client stays.
TEST_F(UpdateManagerTest, AnUpdateTheHelperWouldRefuseIsRefusedBeforeTheQuit) {
  const std::string good = zipBytes(appEntries("com.kzcloud.desktop", "2.0.10"));
  std::optional<InstallLock> otherClient;
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"the user's own backup beside the install",
       [&] { writeText(AppFolderSwap::backupPathFor(installFolder()) / "notes.txt", "mine"); },
       "安装目录旁已有备份或暂存文件夹"},
      {"another client updating the install", [&] { otherClient.emplace(installFolder()); }, "已有更新任务正在执行"},
      // Root can write it, but it is no longer root's; a user cannot write it any more.
      {"the install taken from the user after the offer",
       [&] {
         if (::getuid() == 0) {
           ASSERT_EQ(::chown(installFolder().c_str(), 65534, 65534), 0);
         } else {
           fs::permissions(installFolder(), fs::perms(0555));
         }
       },
       ::getuid() == 0 ? "安装目录属于其他用户" : "当前用户无法写入安装目录"},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    installClient("com.kzcloud.desktop", "2.0.9");
    states.clear();
    item.arrange();
    server.enqueue(Response{200, {}, good});
    runUpdate(offer("2.0.10", good));
    ASSERT_EQ(lastState().kind, Kind::failed);
    EXPECT_EQ(lastState().error->localizedDescription(), item.error);
    EXPECT_TRUE(helperLaunches.empty());
    EXPECT_EQ(terminations, 0);
    EXPECT_FALSE(hasAttachedFolders());
    EXPECT_TRUE(packagesInUpdates().empty());
    otherClient.reset();
    fs::permissions(installFolder(), fs::perms(0755));
    if (::getuid() == 0) {
      ASSERT_EQ(::chown(installFolder().c_str(), 0, 0), 0);
    }
    fs::remove_all(AppFolderSwap::backupPathFor(installFolder()));
  }
}

// The client the helper started again after it did not swap says once why; a note about the version that is now
// running says nothing, since that update did land.
TEST_F(UpdateManagerTest, TheHelpersNoteIsShownOnceUnlessTheUpdateLanded) {
  ASSERT_TRUE(platform::createFolders(updates(), platform::kPrivateFolderMode).ok());
  const std::string reason = UpdateNote::reasonFor(AppFolderSwap::Outcome::noRoom);
  ASSERT_TRUE((UpdateNote{"2.0.10", reason}.writeTo(updates())));
  EXPECT_EQ(manager().showHelperNote(), reason);
  loop.runUntilIdle();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(lastState().kind, Kind::failed);
  EXPECT_EQ(lastState().error->localizedDescription(), reason);
  EXPECT_EQ(manager().showHelperNote(), std::nullopt);

  ASSERT_TRUE((UpdateNote{"2.0.9", UpdateNote::kInterrupted}.writeTo(updates())));
  EXPECT_EQ(manager().showHelperNote(), std::nullopt);
  loop.runUntilIdle();
  EXPECT_EQ(states.size(), 1u);
  EXPECT_FALSE(fs::exists(updates() / UpdateNote::kFileName));
}

// What failed and killed runs left goes at the next start, unless a helper is at work on the install: unpacked
// packages, downloads whole or cut short (under the very name a transfer writes), task files, and the note's and the
// swap record's writes cut short by a kill. The user's own files stay, as does a write a live process may finish.
TEST_F(UpdateManagerTest, AStartRemovesWhatFailedRunsLeft) {
  server.enqueue(Response::hang());
  manager().startUpdate(offer("2.0.10", "package"));
  ASSERT_TRUE(server.waitForRequests(1));
  const auto transferring = packagesInUpdates();
  ASSERT_EQ(transferring.size(), 1u);
  const std::string transferName = transferring[0].filename().string();
  const auto uuid = [](const std::string& name, std::size_t at) { return name.substr(at, 36); };
  EXPECT_EQ(transferName, "update-" + uuid(transferName, 7) + ".kzpkg.download.partial");
  EXPECT_TRUE(platform::isUuidText(uuid(transferName, 7))) << transferName;
  manager().cancelUpdate();
  loop.runUntilIdle();

  // What killed runs leave, in the forms the client writes: the cancelled transfer removes its own file in its own
  // time.
  const std::string a = platform::randomUuid(platform::UuidCase::upper);
  const std::string b = platform::randomUuid(platform::UuidCase::upper);
  const std::string killedWriter = ".tmp-" + std::to_string(endedProcessID()) + "-5eed";
  const std::vector<std::string> leftovers = {
      "update-" + a + ".kzpkg", "update-" + b + ".kzpkg.download", "update-" + a + ".kzpkg.download.partial",
      "task-" + a + ".json", "task-" + b + ".json" + killedWriter, std::string(UpdateNote::kFileName) + killedWriter,
      "swap-record.json" + killedWriter};
  for (const auto& name : leftovers) {
    writeText(updates() / name, "left");
  }
  // The user's own files, some looking much like the client's.
  const std::vector<std::string> mine = {
      "notes.txt", "task-notes.txt", "task-list.json", "update-mine.kzpkg.bak", "update-mine.kzpkg",
      "update-" + a + ".kzpkg.bak", "task-" + a + ".json.old", "task-" + platform::randomUuid() + ".json",
      "update-" + a + ".kzpkg.download.partial.1", "notes.txt" + killedWriter,
      "update-note.json.tmp-" + std::to_string(::getpid()) + "-5eed"};
  for (const auto& name : mine) {
    writeText(updates() / name, "mine");
  }
  const fs::path temporary = home.root() / "run" / platform::kBundleIdentifier;
  const fs::path unpacked = temporary / "kz-update-Lf7a2Q";
  writeText(unpacked / "KZCloud.app" / "Info.json", "{}");
  const fs::path unpackedLookAlike = temporary / "kz-update-mine";
  writeText(unpackedLookAlike / "notes.txt", "mine");

  {
    const InstallLock helperAtWork(installFolder());
    manager().removeLeftovers();
    EXPECT_TRUE(fs::exists(unpacked));
    for (const auto& name : leftovers) {
      EXPECT_TRUE(fs::exists(updates() / name)) << name;
    }
  }
  manager().removeLeftovers();
  EXPECT_FALSE(fs::exists(unpacked));
  EXPECT_EQ(readText(unpackedLookAlike / "notes.txt"), "mine");
  for (const auto& name : leftovers) {
    EXPECT_FALSE(fs::exists(updates() / name)) << name;
  }
  for (const auto& name : mine) {
    EXPECT_EQ(readText(updates() / name), "mine") << name;
  }
}

// An install the client does not update itself is told about, with the true reason, and nothing is offered: no
// update button, nothing put off, nothing downloaded.
TEST_F(UpdateManagerTest, AnInstallTheClientDoesNotUpdateIsToldNotOffered) {
  const fs::path lock = AppFolderSwap::lockPathFor(installFolder());
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string sentence;
  };
  // What stands at the lock's name is never followed nor taken for the lock.
  std::vector<Case> cases = {
      {"a link at the install lock's name", [&] { fs::create_symlink(home.root() / "elsewhere.lock", lock); },
       "安装目录旁的锁文件是一个链接"},
      {"a folder at the install lock's name", [&] { fs::create_directory(lock); }, "安装目录旁的锁文件不是普通文件"},
  };
  if (::getuid() == 0) {
    cases.push_back({"another user's file at the install lock's name",
                     [&] {
                       writeText(lock, "");
                       ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
                     },
                     "安装目录旁的锁文件属于其他用户"});
    cases.push_back({"a user's install started by root",
                     [&] { ASSERT_EQ(::chown(installFolder().c_str(), 65534, 65534), 0); }, "安装目录属于其他用户"});
    // Listed in the package database, as a package's install is; the folder is root's, as dpkg makes it.
    cases.push_back({"a package manager's install started by root",
                     [&] {
                       home.variables()["DPKG_ADMINDIR"] =
                           fakePackageDatabase(home.root() / "dpkg", {installFolder()}).string();
                       home.exportToProcess();
                     },
                     "此安装由软件包管理器更新"});
  } else {
    cases.push_back({"the user's own install in a read-only folder",
                     [&] { fs::permissions(installFolder().parent_path(), fs::perms(0555)); },
                     "当前用户无法写入安装目录"});
  }
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    installClient("com.kzcloud.desktop", "2.0.9");
    states.clear();
    item.arrange();
    manager().presentUpdate(offer("2.0.10", "x"));
    loop.runUntilIdle();
    fs::permissions(installFolder().parent_path(), fs::perms(0755));
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(lastState(), UpdateState::available(offer("2.0.10", "x"), std::nullopt, item.sentence));
    const auto& window = manager().progressWindow()->model();
    EXPECT_EQ(window.status, "发现新版本 2.0.10");
    EXPECT_EQ(window.detail, item.sentence);
    EXPECT_FALSE(window.updateButtonVisible);
    EXPECT_FALSE(window.cancelButtonVisible);
    EXPECT_TRUE(window.closeButtonVisible);
    EXPECT_EQ(manager().pendingUpdate(), std::nullopt);
    manager().progressWindow()->updateClicked();
    loop.runUntilIdle();
    EXPECT_EQ(server.requestCount(), 0u);
    if (::getuid() == 0) {
      ASSERT_EQ(::chown(installFolder().c_str(), 0, 0), 0);
    }
    fs::remove(lock);
  }
}

// The helper's reason for the restart stays in the window when a fresh offer of the same update comes, until the user
// takes or puts off an offer.
TEST_F(UpdateManagerTest, TheHelpersReasonStaysBesideALaterOfferUntilTheUserActs) {
  ASSERT_TRUE(platform::createFolders(updates(), platform::kPrivateFolderMode).ok());
  const std::string reason = UpdateNote::reasonFor(AppFolderSwap::Outcome::namesTaken);
  ASSERT_TRUE((UpdateNote{"2.0.10", reason}.writeTo(updates())));
  ASSERT_EQ(manager().showHelperNote(), reason);
  const UpdateInfo info = offer("2.0.10", "x");
  for (int offers = 0; offers < 2; ++offers) {
    manager().presentUpdate(info);
    loop.runUntilIdle();
    EXPECT_EQ(lastState(), UpdateState::available(info, reason));
    EXPECT_EQ(manager().progressWindow()->model().detail, "客户端更新未安装：" + reason + "\n准备下载更新");
    EXPECT_TRUE(manager().progressWindow()->model().updateButtonVisible);
  }
  manager().progressWindow()->cancelClicked();
  manager().presentUpdate(info);
  loop.runUntilIdle();
  EXPECT_EQ(lastState(), UpdateState::available(info));
  EXPECT_EQ(manager().progressWindow()->model().detail, "准备下载更新");
}

// Started without a runtime folder, with something another user made first at the shared temporary name, the update
// is unpacked in a private place of the user's own, and what a run left there is found and removed later.
TEST_F(UpdateManagerTest, AnUpdateIsUnpackedInAPlaceOfTheUsersOwnWhateverStandsAtTheSharedName) {
  home.variables().erase("XDG_RUNTIME_DIR");
  fs::create_directory(home.root() / "tmp");
  home.variables()["TMPDIR"] = (home.root() / "tmp").string();
  const fs::path shared = home.root() / "tmp" / ("com.kzcloud.desktop-" + std::to_string(::getuid()));
  fs::create_directory_symlink(home.root(), shared);
  ArchiveUpdatePackage unpacking{home.folders(), UpdatePackageLimits{.maxUnpackedBytes = 1 << 20, .maxEntries = 100}};
  const fs::path package = home.root() / "update.kzpkg";
  writeText(package, zipBytes(appEntries("com.kzcloud.desktop", "2.0.10")));

  const auto attached = unpacking.attach(package);
  ASSERT_TRUE(attached.ok()) << attached.error().description();
  EXPECT_EQ(attached->parent_path(), home.root() / ".cache/com.kzcloud.desktop/runtime");
  ArchiveUpdatePackage{home.folders(), {}}.detachAll();
  EXPECT_FALSE(fs::exists(*attached));
  EXPECT_TRUE(fs::is_symlink(shared));
}

// Within the size cap, a package that unpacks to a hundred times its own size is refused as well, and the window
// says so in its own words.
TEST_F(UpdateManagerTest, APackageThatExpandsTooFarIsRefusedInWords) {
  ArchiveUpdatePackage roomy{home.folders(), UpdatePackageLimits{.maxUnpackedBytes = 64 << 20, .maxEntries = 100}};
  std::vector<PackageEntry> entries = appEntries("com.kzcloud.desktop", "2.0.10");
  entries.push_back({"KZCloud.app/resources/zeros", std::string(8 << 20, '\0')});
  const fs::path bomb = home.root() / "bomb.kzpkg";
  writeText(bomb, zipBytes(entries));

  const auto attached = roomy.attach(bomb);
  ASSERT_FALSE(attached.ok());
  EXPECT_EQ(attached.error().localizedDescription(), "安装包解压后超过自身大小的 100 倍上限");
  EXPECT_FALSE(hasAttachedFolders());
}

TEST_F(UpdateManagerTest, PlainHttpFailsAtOnceWithoutARequest) {
  CapturedLog log;
  UpdateInfo info = offer("2.0.10", "x");
  info.downloadURL = "http://download.kzcloud.test/client/kzcloud.kzpkg";
  manager().startUpdate(info);
  loop.runUntilIdle();
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0], UpdateState::failed(update_error::invalidPackage("更新地址必须使用 HTTPS")));
  EXPECT_FALSE(manager().isRunning());
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_TRUE(log.hasLineEndingWith("❌ 更新失败: 更新地址必须使用 HTTPS")) << "the log says why";
}

// The second offer is refused and the user told so, but nothing failed: the log says it as information.
TEST_F(UpdateManagerTest, ASecondOfferDuringADownloadFailsAndTheDownloadGoesOn) {
  CapturedLog log;
  const std::string body = zipBytes(appEntries("com.kzcloud.desktop", "2.0.10"));
  server.enqueue(Response::hang());
  manager().startUpdate(offer("2.0.10", body));
  ASSERT_TRUE(server.waitForRequests(1));
  manager().presentUpdate(offer("2.0.11", body));
  loop.runUntilIdle();
  EXPECT_EQ(lastState(), UpdateState::failed(update_error::alreadyRunning()));
  EXPECT_TRUE(manager().isRunning());
  EXPECT_EQ(manager().pendingUpdate(), std::nullopt);
  const auto lines = log.linesContaining("已有更新任务正在执行");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[INFO][APP]"), std::string::npos) << lines[0];
  EXPECT_TRUE(log.linesContaining("❌").empty()) << log.linesContaining("❌").front();
}

// The user's own lock file without its write bit is put right at the offer, before anything downloads, as one
// readable by others is: the update is offered as to any install of the user's.
TEST_F(UpdateManagerTest, TheUsersOwnLockFileWithoutItsWriteBitIsPutRightBeforeTheDownload) {
  const fs::path lock = AppFolderSwap::lockPathFor(installFolder());
  for (const auto mode : {fs::perms(0400), fs::perms(0644)}) {
    SCOPED_TRACE(static_cast<unsigned>(mode));
    installClient("com.kzcloud.desktop", "2.0.9");
    states.clear();
    writeText(lock, "");
    fs::permissions(lock, mode);
    manager().presentUpdate(offer("2.0.10", "x"));
    loop.runUntilIdle();
    EXPECT_EQ(lastState(), UpdateState::available(offer("2.0.10", "x")));
    EXPECT_EQ(fs::status(lock).permissions(), fs::perms(0600));
    EXPECT_EQ(server.requestCount(), 0u);
    fs::remove(lock);
  }
}

// The user's cancel ends the run: the stopped transfer's error is not shown after it, nor does it reach the run the
// user starts next, whose download passes through the same queue after it.
TEST_F(UpdateManagerTest, ACancelledDownloadEndsCancelledAndLeavesTheNextRunAlone) {
  const std::string body = zipBytes(appEntries("com.kzcloud.desktop", "2.0.10"));
  server.enqueue(Response::hang());
  manager().startUpdate(offer("2.0.10", body));
  ASSERT_TRUE(server.waitForRequests(1));
  loop.runUntilIdle();
  manager().progressWindow()->cancelClicked();
  loop.runUntilIdle();
  EXPECT_EQ(lastState().kind, Kind::cancelled);
  EXPECT_FALSE(manager().isRunning());
  EXPECT_EQ(manager().progressWindow()->model().status, "已取消更新");
  const std::size_t cancelledAt = states.size() - 1;

  server.enqueue(Response{200, {}, body});
  manager().presentUpdate(offer("2.0.10", body));
  loop.runUntilIdle();
  manager().progressWindow()->updateClicked();
  ASSERT_TRUE(loop.runUntil([this] { return terminations > 0; }));
  loop.runUntilIdle();
  std::vector<Kind> after;
  for (std::size_t index = cancelledAt; index < states.size(); ++index) {
    if (after.empty() || after.back() != states[index].kind) {
      after.push_back(states[index].kind);
    }
  }
  EXPECT_EQ(after, (std::vector<Kind>{Kind::cancelled, Kind::available, Kind::downloading, Kind::verifying,
                                      Kind::mounting, Kind::restarting}));
  // Only the finished run's package is left: the stopped transfer's partial file is gone.
  std::vector<fs::path> packages;
  for (const auto& entry : fs::directory_iterator(updates())) {
    if (entry.path().extension() != ".json") {
      packages.push_back(entry.path());
    }
  }
  ASSERT_EQ(packages.size(), 1u);
  EXPECT_EQ(readText(packages[0]), body);
}

TEST_F(UpdateManagerTest, PuttingAnOfferOffClosesTheWindowAndALaterOfferShowsItAgain) {
  const UpdateInfo info = offer("2.0.10", "x");
  manager().presentUpdate(info);
  loop.runUntilIdle();
  ASSERT_EQ(lastState(), UpdateState::available(info));
  ASSERT_TRUE(manager().progressWindow()->isVisible());

  manager().progressWindow()->cancelClicked();
  loop.runUntilIdle();
  EXPECT_EQ(lastState(), UpdateState::idle());
  EXPECT_FALSE(manager().progressWindow()->isVisible());
  EXPECT_EQ(manager().pendingUpdate(), std::nullopt);

  // The offer is gone: the update button does nothing now.
  manager().progressWindow()->updateClicked();
  loop.runUntilIdle();
  EXPECT_EQ(lastState(), UpdateState::idle());
  EXPECT_EQ(server.requestCount(), 0u);

  manager().presentUpdate(info);
  loop.runUntilIdle();
  EXPECT_TRUE(manager().progressWindow()->isVisible());
  EXPECT_EQ(manager().pendingUpdate(), info);
}

TEST_F(UpdateManagerTest, TheUpdateButtonTakesTheOfferAndReportsProgress) {
  const std::string body(200000, 'x');
  server.enqueue(Response{200, {}, body});
  manager().presentUpdate(offer("2.0.10", body));
  loop.runUntilIdle();
  manager().progressWindow()->updateClicked();
  EXPECT_EQ(manager().pendingUpdate(), std::nullopt);
  ASSERT_TRUE(loop.runUntil([this] { return lastState().kind == Kind::failed; }));
  std::vector<double> fractions;
  for (const auto& state : states) {
    if (state.kind == Kind::downloading) {
      fractions.push_back(state.fraction);
    }
  }
  ASSERT_GE(fractions.size(), 2u);
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
  EXPECT_EQ(fractions.back(), 1.0);
  // Not a zip: the checksum holds but the package cannot be opened.
  EXPECT_EQ(lastState().error->code, update_error::kCommandFailed);
}

}  // namespace
}  // namespace kz::testing
