/*
 * Tests how the web content manager picks a version, installs the built-in package, moves folders
 * and publishes progress. Tests mostly arrange disk and settings first, because the first
 * manager() call constructs the manager and its start-up work acts on what it finds;
 * restartManager() repeats that start on the same disk and settings. Steps and status texts arrive
 * through the fake loop, so they are read after runUntilIdle(). Name sanitising, the log line and
 * Published are tested without a manager.
 */
#include "platform/published.h"
#include "webcontent/web_package_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace kz {
namespace {

using ::testing::DoubleEq;
using ::testing::ElementsAre;
using testing::installVersion;
using testing::readFile;
using testing::WebContentTest;
using testing::writeFile;

TEST(WebVersionNames, SanitisingReplacesEachForeignScalarWithOneUnderscore) {
  // The emoji is four bytes but one scalar, so it becomes one underscore, while the two invalid
  // bytes become one each. Letters, digits and combining marks of other scripts stay. In "../x"
  // only the slash is replaced, so dots survive sanitising.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0.6.87", "0.6.87"},        {"1.2 beta/3", "1.2_beta_3"}, {"1.0 rc", "1.0_rc"},
      {"v-2_final", "v-2_final"},  {"版本١٢", "版本١٢"},          {"ü\xCC\x88", "ü\xCC\x88"},
      {"a😀b", "a_b"},             {"a\xFF\xFE", "a__"},         {"../x", ".._x"},
  };
  for (const auto& [raw, sanitized] : cases) {
    EXPECT_EQ(sanitizeWebVersion(raw), sanitized) << raw;
    // A name that has already been sanitised has to lead to the same folder when it passes through
    // again.
    EXPECT_EQ(sanitizeWebVersion(sanitized), sanitized) << "sanitising twice changes " << raw;
  }
}

TEST(WebVersionNames, EmptyAndAllDotNamesCannotNameAFolder) {
  // As sanitising keeps dots, names made only of dots need this separate refusal: joined to the
  // web root, ".." would mean its parent. One other character is enough to make a name usable.
  for (const char* refused : {"", ".", "..", "..."}) {
    EXPECT_FALSE(isUsableVersionFolderName(refused)) << refused;
  }
  for (const char* usable : {"..a", "a..", ".hidden", "1.0"}) {
    EXPECT_TRUE(isUsableVersionFolderName(usable)) << usable;
  }
}

TEST_F(WebContentTest, BuiltInPackageIsInstalledAndReadyAtStart) {
  auto& web = manager();
  EXPECT_EQ(readFile(webRoot() / "0.6.87" / "pc" / "index.html"), kBundledPage);
  EXPECT_TRUE(web.isReady().value());
  EXPECT_EQ(web.activeWebVersion(), "0.6.87");  // the absent setting's "1.0" is not installed

  // Readiness and the active version are already set here; the completed step and the status text
  // are checked only once the loop has run.
  loop.runUntilIdle();
  EXPECT_EQ(web.progress().value().currentStep, DownloadStep::completed);
  EXPECT_EQ(web.statusMessage().value(), "Web content ready: " + (webRoot() / "0.6.87/pc/index.html").string());
  // Appending an empty part gives the expected path a trailing separator, and path comparison
  // tells it apart from one without.
  EXPECT_EQ(web.activeVersionDirectory(), webRoot() / "0.6.87" / "");
}

TEST_F(WebContentTest, BuiltInPackageReplacesABrokenCopyButLeavesAnInstalledOne) {
  // This creates the version folder without an entry page, which is what makes the copy count as
  // broken.
  writeFile(webRoot() / "0.6.87" / "stale.txt", "left over");
  manager();
  EXPECT_TRUE(fs::exists(webRoot() / "0.6.87/pc/index.html"));
  EXPECT_FALSE(fs::exists(webRoot() / "0.6.87/stale.txt"));

  // The page differs from the built-in one but is still a regular file, so the restart must leave
  // it alone.
  writeFile(webRoot() / "0.6.87" / "pc" / "index.html", "edited");
  restartManager();
  EXPECT_EQ(readFile(webRoot() / "0.6.87/pc/index.html"), "edited");

  // What the web engine cannot show as a page stands at the entry: a pipe nobody writes, a folder, a link.
  const fs::path entry = webRoot() / "0.6.87" / "pc" / "index.html";
  // Opening the pipe for reading could block forever, and the link leads to endless data, so
  // start-up has to judge the entry by its file type and not by reading it.
  const std::vector<std::pair<std::string, std::function<void()>>> plants = {
      {"pipe", [&] { ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0); }},
      {"folder", [&] { fs::create_directory(entry); }},
      {"link", [&] { fs::create_symlink("/dev/zero", entry); }},
  };
  for (const auto& [name, plant] : plants) {
    fs::remove_all(entry);
    plant();
    restartManager();
    // The type is asserted before the contents are read, as readFile on a surviving pipe or
    // /dev/zero link would not return. symlink_status also rejects a link to a regular file.
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(entry))) << name;
    EXPECT_EQ(readFile(entry), kBundledPage) << name;
  }
}

TEST_F(WebContentTest, WithoutBuiltInPackageOrVersionsNothingIsReady) {
  // The fixture's constructor has already written this package, so it must go before manager()
  // first runs and installs it.
  fs::remove_all(resources / "pc");
  auto& web = manager();
  loop.runUntilIdle();
  EXPECT_FALSE(web.isReady().value());
  EXPECT_EQ(web.progress().value().currentStep, DownloadStep::idle);
  EXPECT_EQ(progressLogLine(web.progress().value()), "📦 [0/5] 准备就绪 - 0.0% - No web content found");
  // With nothing to install, the call returns no path and leaves the setting absent.
  EXPECT_EQ(web.useBundledWebContent(), std::nullopt);
  EXPECT_EQ(settings.string(SettingsKey::webVersion), std::nullopt);
  EXPECT_TRUE(fs::is_directory(webRoot()));
}

TEST_F(WebContentTest, FallbackTakesTheGreatestVersionInTextOrderThatHasAnEntryPage) {
  // Text order compares characters, so "0.10.2" sorts below "0.7.09" because '1' is less than '7'.
  for (const char* version : {"0.7.09", "0.10.2"}) {
    installVersion(webRoot(), version);
  }
  fs::create_directories(webRoot() / "0.8");  // no entry page
  writeFile(webRoot() / "zzz", "a file is never a version");
  settings.set(std::string("9.9"), SettingsKey::webVersion);
  auto& web = manager();

  // The list includes 0.8 although it lacks an entry page; only resolving skips it. The plain file
  // zzz is not listed.
  EXPECT_THAT(web.pathManager().availableVersions(), ElementsAre("0.10.2", "0.6.87", "0.7.09", "0.8"));
  EXPECT_EQ(web.resolveActiveWebVersion(), "0.7.09");
  EXPECT_EQ(web.activeWebVersion(), "0.7.09");
  EXPECT_EQ(settings.string(SettingsKey::webVersion), "9.9");  // resolving never writes the setting
}

TEST_F(WebContentTest, PreferredVersionIsLookedUpByItsSanitisedName) {
  installVersion(webRoot(), "1.0_rc");
  // The setting keeps the raw name with its space, while the folder on disk carries the
  // underscore.
  settings.set(std::string("1.0 rc"), SettingsKey::webVersion);
  EXPECT_EQ(manager().resolveActiveWebVersion(), "1.0_rc");
}

TEST_F(WebContentTest, SettingDecidesThePreferredVersionEvenWhenEmpty) {
  installVersion(webRoot(), "0.7.09");
  settings.set(std::string(""), SettingsKey::webVersion);
  auto& web = manager();
  // Start-up resolves once, which remembers what it found; an empty setting never names a version by itself.
  EXPECT_EQ(web.resolveActiveWebVersion(), "0.7.09");

  settings.set(std::nullopt, SettingsKey::webVersion);
  // The running manager still remembers 0.7.09, so only a new one shows what an absent setting
  // leads to.
  restartManager();
  EXPECT_EQ(manager().resolveActiveWebVersion(), "0.7.09");  // absent: "1.0" is not installed, fallback decides
}

TEST_F(WebContentTest, ADotVersionNeverReachesTheDocumentsFolder) {
  // These two pages sit exactly where ".." and "." would lead from the web root. Both exist, so
  // the lookups below can come back empty only because the names are refused, not because a page
  // is missing.
  writeFile(documents() / "pc" / "index.html", "the user's own file");
  writeFile(webRoot() / "pc" / "index.html", "not a version");
  settings.set(std::string(".."), SettingsKey::webVersion);
  auto& web = manager();

  EXPECT_EQ(web.pathManager().entryFileURL(".."), std::nullopt);
  EXPECT_EQ(web.pathManager().entryFileURL("."), std::nullopt);
  EXPECT_EQ(web.resolveActiveWebVersion(), "0.6.87");

  std::optional<platform::Error> failure;
  web.downloadWebContent("https://packages.invalid/web.zip", "..",
                         {.onFailed = [&](const platform::Error& error) { failure = error; }});
  // The loop has not run since the call, so the refusal is delivered during downloadWebContent
  // itself, and no transfer is started.
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->code, -6);
  EXPECT_EQ(downloader->transferCount(), 0u);
  EXPECT_EQ(readFile(documents() / "pc" / "index.html"), "the user's own file");
}

TEST_F(WebContentTest, UsingTheBuiltInPackageMakesItTheVersionInUse) {
  installVersion(webRoot(), "0.7.09");
  settings.set(std::string("0.7.09"), SettingsKey::webVersion);
  auto& web = manager();
  EXPECT_EQ(web.activeWebVersion(), "0.7.09");

  // Start-up had installed this copy; removing it makes the next call install the package again.
  fs::remove_all(webRoot() / "0.6.87");
  EXPECT_EQ(web.useBundledWebContent(), webRoot() / "0.6.87/pc/index.html");
  EXPECT_EQ(web.activeWebVersion(), "0.6.87");
  // Unlike resolving, choosing the built-in package does write the setting, replacing 0.7.09.
  EXPECT_EQ(settings.string(SettingsKey::webVersion), "0.6.87");
  EXPECT_FALSE(web.progress().value().error);
  loop.runUntilIdle();
  EXPECT_EQ(web.statusMessage().value(), "Using bundled Web content: " + (webRoot() / "0.6.87/pc/index.html").string());
}

TEST_F(WebContentTest, RemovingOtherVersionsKeepsOnlyTheExactName) {
  installVersion(webRoot(), "0.7.09");
  // This name begins with the one being kept, so matching by prefix would wrongly spare it. The
  // plain file below has to go too.
  installVersion(webRoot(), "0.7.090");
  writeFile(webRoot() / "notes.txt", "x");
  manager().removeOtherVersions("0.7.09");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(webRoot())) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(left, ElementsAre("0.7.09"));
}

TEST_F(WebContentTest, PackagesInTheContainerMoveToTheRealDocumentsFolder) {
  const fs::path container = home.root() / "container" / "Documents";
  // The locations are handed over when the manager is built, so this has to precede the first
  // manager() call.
  locations.sandboxDocuments = container;
  writeFile(container / "KZYWebContent" / "0.7.09" / "pc" / "index.html", "container copy");
  writeFile(container / "KZYWebContent" / "0.6.87" / "pc" / "index.html", "container built-in");
  // 0.7.09 exists on both sides and the real copy wins; 0.6.87 exists only in the container and is
  // moved.
  writeFile(webRoot() / "0.7.09" / "pc" / "index.html", "real copy");
  manager();

  EXPECT_EQ(readFile(webRoot() / "0.7.09/pc/index.html"), "real copy");
  EXPECT_EQ(readFile(webRoot() / "0.6.87/pc/index.html"), "container built-in");  // moved, so not reinstalled
  // The web folder disappears from the container together with the copy that lost, but the
  // container's Documents folder stays.
  EXPECT_FALSE(fs::exists(container / "KZYWebContent"));
  EXPECT_TRUE(fs::exists(container));
}

TEST_F(WebContentTest, AuthorisedDocumentsFolderIsAdoptedWhenReadable) {
  struct Case {
    fs::path chosen;
    fs::path adopted;
  };
  const fs::path elsewhere = home.root() / "elsewhere";
  // A chosen folder named exactly Documents is taken itself, with or without a trailing separator;
  // for others the Documents folder inside is used. Case matters: "documents" leads to
  // "documents/Documents".
  const std::vector<Case> cases = {
      {elsewhere / "Documents", elsewhere / "Documents"},
      {elsewhere / "Documents" / "", elsewhere / "Documents"},
      {elsewhere, elsewhere / "Documents"},
      {elsewhere / "documents", elsewhere / "documents" / "Documents"},
  };
  for (const auto& item : cases) {
    fs::create_directories(item.adopted);
    installVersion(item.adopted / "KZYWebContent", "2.0");
    auto& web = manager();
    ASSERT_TRUE(web.authorizeDocumentsFolder(item.chosen)) << item.chosen;
    EXPECT_EQ(web.pathManager().documentsDirectory(), item.adopted);
    EXPECT_EQ(web.webRootDirectory(), item.adopted / "KZYWebContent");
    // The packages of the former folder (here the built-in one) move along.
    EXPECT_THAT(web.pathManager().availableVersions(), ElementsAre("0.6.87", "2.0"));
    EXPECT_FALSE(fs::exists(webRoot() / "0.6.87"));
    EXPECT_TRUE(web.isReady().value());
    // A new manager starts from the original documents folder again and reinstalls the built-in
    // package there, so the next case has something to move.
    restartManager();
  }
  // A folder that does not exist is refused, and the documents folder stays as it was.
  EXPECT_FALSE(manager().authorizeDocumentsFolder(home.root() / "missing"));
  EXPECT_EQ(manager().pathManager().documentsDirectory(), documents());
}

TEST_F(WebContentTest, ProgressChangesOnlyOnTheMainQueueInCallOrder) {
  auto& web = manager();
  loop.runUntilIdle();
  std::vector<DownloadStep> steps;
  std::vector<double> overall;
  // This call is here to register the two observers. What it reports by itself is drained and
  // cleared, leaving only the direct updates below to be counted.
  web.downloadWebContent("https://packages.invalid/a.zip", "0.6.87",
                         {.onProgress = [&](const DownloadProgress& p) { overall.push_back(p.overallProgress); },
                          .onStepChanged = [&](DownloadStep step) { steps.push_back(step); }});
  loop.runUntilIdle();
  steps.clear();
  overall.clear();

  web.updateProgress(DownloadStep::downloading, 0.5, std::nullopt, "a");
  web.updateProgress(DownloadStep::downloading, 0.75);
  web.updateProgress(DownloadStep::extracting, std::nullopt, 0.2, "分析压缩包...");
  web.updateProgress(DownloadStep::failed, std::nullopt, std::nullopt, "b");
  web.updateProgress(DownloadStep::cleaning, std::nullopt, 1.0);
  // All five updates are still waiting in the loop, so the old status text is still in place.
  EXPECT_EQ(web.statusMessage().value(), "Web content ready: " + (webRoot() / "0.6.87/pc/index.html").string());

  loop.runUntilIdle();
  // Two updates in a row for downloading announce one step change, so five updates give four
  // steps.
  EXPECT_THAT(steps, ElementsAre(DownloadStep::downloading, DownloadStep::extracting, DownloadStep::failed,
                                 DownloadStep::cleaning));
  // Download fractions 0.5 and 0.75 give 0.2 and 0.3 overall. The failed step brings no fraction
  // and stays at the 0.5 reached in extraction, and finished cleaning gives 0.95.
  EXPECT_THAT(overall, ElementsAre(DoubleEq(0.2), DoubleEq(0.3), DoubleEq(0.5), DoubleEq(0.5), DoubleEq(0.95)));
  // The cleaning update carries no text, so the previous one remains; the download fraction 0.75
  // is likewise kept through the later steps.
  EXPECT_EQ(web.statusMessage().value(), "b");
  EXPECT_EQ(web.downloadProgress().value(), 0.75);
  EXPECT_TRUE(web.isProcessing().value());
  EXPECT_FALSE(web.isDownloading().value());
}

TEST(WebContentProgress, LogLineShowsStepNumberTextPercentAndStatus) {
  DownloadProgress progress;
  progress.currentStep = DownloadStep::extracting;
  progress.extractionProgress = 0.2;
  // The result is computed from the extraction fraction, which therefore has to be set first.
  progress.overallProgress = overallProgressFor(DownloadStep::extracting, progress);
  progress.statusMessage = "分析压缩包...";
  EXPECT_EQ(progressLogLine(progress), "📦 [3/5] 正在解压 - 50.0% - 分析压缩包...");
  // Only the step changes here: failed shows -1 as its number, and the stored overall value still
  // prints as 50.0%.
  progress.currentStep = DownloadStep::failed;
  EXPECT_EQ(progressLogLine(progress), "📦 [-1/5] 失败 - 50.0% - 分析压缩包...");
}

TEST(Published, AnnouncesEachNewValueBeforeStoringIt) {
  platform::Published<int> value(1);
  std::vector<std::pair<int, int>> seen;  // (announced, stored at that moment)
  // Declared ahead of the first subscriber so that its lambda can cancel it, though the
  // subscription itself is made later.
  platform::Published<int>::Subscription second;
  auto first = value.subscribe([&](const int& next) {
    seen.emplace_back(next, value.value());
    second.reset();  // cancelling another subscriber during delivery
  });
  second = value.subscribe([&](const int&) { ADD_FAILURE() << "cancelled subscriber called"; });
  value = 2;
  // Assigning an equal value is announced too, which gives the pair (2, 2). The 3 comes after the
  // first subscription has ended and reaches nobody.
  value = 2;
  first.reset();
  value = 3;
  EXPECT_THAT(seen, ElementsAre(std::pair(2, 1), std::pair(2, 2)));
  EXPECT_EQ(value.value(), 3);
}

}  // namespace
}  // namespace kz
