#include "app/command_processor.h"
#include "platform/build_settings.h"
#include "shell_fixture.h"

#include <cmath>

namespace kz::testing {
namespace {

namespace ui = platform::ui;

VersionResponse documentWithEntries(std::vector<ForceInfo> entries) {
  VersionResponse document;
  document.newPC = NewPCInfo{};
  document.newPC->forceInfo = std::move(entries);
  return document;
}

ForceInfo entry(std::string client, std::optional<std::string> web, std::optional<std::string> download) {
  ForceInfo info;
  info.pcClientVersion = std::move(client);
  info.pcClientWebVersion = std::move(web);
  info.pcClientWebDownload = std::move(download);
  return info;
}

TEST_F(ShellFixture, LaunchValuesKeepStoredLocalesAndSortFlagAndRewriteTheRest) {
  settings_.set("zh", SettingsKey::frontendSysLocale);
  settings_.set("false", SettingsKey::batchCloundphonePositionSort);
  settings_.set("1", SettingsKey::pcId);
  applyInitialSettings(settings_, LaunchFacts{std::nullopt, {"en-US"}, "1000000001", ""});
  EXPECT_EQ(settings_.string(SettingsKey::frontendSysLocale), "zh");
  EXPECT_EQ(settings_.string(SettingsKey::frontendSysLocaleCloudPhone), "en-US");
  EXPECT_EQ(settings_.string(SettingsKey::defaultSystemLanguage), "en");
  EXPECT_EQ(settings_.string(SettingsKey::batchCloundphonePositionSort), "false");
  EXPECT_EQ(settings_.string(SettingsKey::pcId), "8888");
  EXPECT_EQ(settings_.string(SettingsKey::pcChannelid), "22000");
  EXPECT_EQ(settings_.string(SettingsKey::pcPchannelid), "22001");
  EXPECT_EQ(settings_.string(SettingsKey::macAddress), "0");
  EXPECT_EQ(settings_.string(SettingsKey::nVersion), "1000000001");
  EXPECT_EQ(settings_.string(SettingsKey::clientVersion), "1.0.0");
}

TEST_F(ShellFixture, LaunchValuesWithoutPreferredLanguageAreEnglishInChina) {
  applyInitialSettings(settings_, LaunchFacts{"aa:bb", {}, "1", "1.2.0"});
  EXPECT_EQ(settings_.string(SettingsKey::frontendSysLocale), "en");
  EXPECT_EQ(settings_.string(SettingsKey::frontendSysLocaleCloudPhone), "en-CN");
  EXPECT_EQ(settings_.string(SettingsKey::batchCloundphonePositionSort), "true");
  EXPECT_EQ(settings_.string(SettingsKey::macAddress), "aa:bb");
}

TEST_F(ShellFixture, PickForceInfoTakesTheRunningVersionElseTheLastEntry) {
  const auto document =
      documentWithEntries({entry("1.2.0", "0.8.0", std::nullopt), entry("1.3.0", "0.9.0", std::nullopt)});
  EXPECT_EQ(pickForceInfo(document, "1.2.0")->pcClientWebVersion, "0.8.0");
  EXPECT_FALSE(log_.hasLineEndingWith("对应的 forceInfo"));
  EXPECT_EQ(pickForceInfo(document, "1.2.5")->pcClientWebVersion, "0.9.0");
  EXPECT_TRUE(log_.hasLineEndingWith("⚠️ 未找到当前客户端版本 1.2.5 对应的 forceInfo"));
  EXPECT_FALSE(pickForceInfo(documentWithEntries({}), "1.2.0"));
  EXPECT_FALSE(pickForceInfo(VersionResponse{}, "1.2.0"));
}

TEST_F(ShellFixture, StartUpAppliesLaunchValuesMakesTheUpdateManagerAndAsksForTheVersionOnceServicesAreReady) {
  auto delegate = makeDelegate();
  delegate->applicationDidFinishLaunching();
  EXPECT_EQ(updateManagers_, 1);
  EXPECT_EQ(settings_.string(SettingsKey::pcId), "8888");
  EXPECT_TRUE(versionRequests_.empty());
  EXPECT_EQ(preparedContents_, 1);
  EXPECT_TRUE(preparedWhileServicesStarting_);
  servicesReady_();
  loop_.runUntilIdle();
  EXPECT_EQ(versionRequests_.size(), 1u);
  EXPECT_EQ(preparedContents_, 1);
}

// The language chosen last time (or the system's when none was) is in force before the first window shows.
TEST_F(ShellFixture, TheStoredLanguageIsInForceBeforeTheFirstWindow) {
  using Language = LanguageManager::Language;
  serviceConfigured_ = false;
  bundledEntry_ = "/web/0.6.87/pc/index.html";
  struct Row {
    std::optional<std::string> stored;
    std::vector<std::string> system;
    Language inForce;
  };
  const std::vector<Row> rows = {
      {"en", {"zh-CN"}, Language::english},
      {"zh", {"en-US"}, Language::simplifiedChinese},
      {"fr", {"en-US"}, Language::simplifiedChinese},
      {"en-US", {"en-US"}, Language::simplifiedChinese},
      {std::nullopt, {"en-GB"}, Language::english},
      {std::nullopt, {"zh-CN"}, Language::simplifiedChinese},
      {std::nullopt, {}, Language::english},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.stored.value_or("none") + " on a system in " + (row.system.empty() ? "" : row.system[0]));
    settings_.setString(row.stored, "frontend-sys-locale");
    preferredLanguages_ = row.system;
    // Starts from the other language, so that a start that sets nothing shows.
    language_.setLanguage(row.inForce == Language::english ? Language::simplifiedChinese : Language::english);
    std::vector<size_t> windowsWhenSet;
    const platform::ScopedObserver observer(notifications_, kLanguageDidChangeNotification, [&](const auto&) {
      windowsWhenSet.push_back(application_.windows().size());
    });
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    servicesReady_();
    loop_.runUntilIdle();
    ASSERT_NE(delegate->window(), nullptr);
    EXPECT_EQ(language_.currentLanguage(), row.inForce);
    EXPECT_EQ(windowsWhenSet, std::vector<size_t>{0});
    delegate->window()->setDelegate({});
    delegate->window()->close();
  }
}

TEST(ServiceAddress, PlaceholderAndEmptyAddressesMeanNoService) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://api.kzcloud.invalid/api", false},
      {"https://API.KZCLOUD.INVALID./api", false},
      {"https://user@x.invalid:8443/api", false},
      {"invalid", false},
      {"", false},
      {"https://", false},
      {"https://api.example.com/api", true},
      {"http://127.0.0.1:8080/api", true},
      {"https://invalid.example.com/x.invalid", true},
      {"https://[::1]:9000/api", true},
  };
  for (const auto& [address, configured] : cases) {
    EXPECT_EQ(serviceAddressConfigured(address), configured) << address;
  }
}

// Without a service nothing is asked for or downloaded: the saved version when installed, else the built-in one.
TEST_F(ShellFixture, WithoutAServiceTheLocalPackageOpensTheMainWindowAtOnce) {
  serviceConfigured_ = false;
  struct Row {
    const char* name;
    std::optional<std::string> saved;
    std::set<std::string> installed;
    std::optional<std::filesystem::path> bundled;
    int bundledUses;
    bool mainWindow;
  };
  const std::vector<Row> rows = {
      {"first start: built-in", std::nullopt, {}, "/web/0.6.87/pc/index.html", 1, true},
      {"saved version installed", "0.9", {"0.9"}, "/web/0.6.87/pc/index.html", 0, true},
      {"saved version gone: built-in", "0.9", {}, "/web/0.6.87/pc/index.html", 1, true},
      {"built-in missing too", std::nullopt, {}, std::nullopt, 1, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    settings_.set(row.saved, SettingsKey::webVersion);
    installed_ = row.installed;
    bundledEntry_ = row.bundled;
    bundledUses_ = 0;
    store_.downloads.clear();
    auto delegate = makeDelegate();
    delegate->applicationDidFinishLaunching();
    servicesReady_();
    loop_.runUntilIdle();
    EXPECT_TRUE(versionRequests_.empty());
    EXPECT_EQ(bundledUses_, row.bundledUses);
    EXPECT_EQ(delegate->window() != nullptr, row.mainWindow);
    EXPECT_EQ(delegate->launchWindow() != nullptr, !row.mainWindow);
    if (delegate->window()) {
      delegate->window()->setDelegate({});
      delegate->window()->close();
    }
    if (delegate->launchWindow()) delegate->launchWindow()->close();
  }
}

// One row of the version decision: the reply, what is installed and what is stored; the window shown.
struct VersionCase {
  const char* name;
  std::optional<VersionResponse> reply;  // none: the request failed
  std::set<std::string> installed;
  std::optional<std::string> savedVersion;
  bool mainWindow;
  std::optional<std::string> launchAddress;
  std::optional<std::string> launchVersion;
  std::optional<std::string> storedVersion;
};

TEST_F(ShellFixture, VersionDecisionTable) {
  const std::string defaultAddress = platform::BuildSettings::webPackageDefaultUrl();
  const std::vector<VersionCase> cases = {
      {"failed, saved installed", std::nullopt, {"0.5"}, "0.5", true, {}, {}, "0.5"},
      {"failed, nothing saved: 0.0.1 looked up", std::nullopt, {"0.0.1"}, {}, true, {}, {}, {}},
      {"failed, not installed", std::nullopt, {}, "0.5", false, defaultAddress, "0.7.09", "0.5"},
      {"no entry", documentWithEntries({}), {}, {}, false, defaultAddress, "0.7.09", {}},
      {"entry installed, stored unsanitised",
       documentWithEntries({entry("1.2.0", "0.8.1 beta", "https://x/p.zip")}), {"0.8.1_beta"}, {}, true, {}, {},
       "0.8.1 beta"},
      {"entry without web version: 1.0.0", documentWithEntries({entry("1.2.0", std::nullopt, std::nullopt)}),
       {"1.0.0"}, {}, true, {}, {}, "1.0.0"},
      {"entry to download", documentWithEntries({entry("1.2.0", "0.9", "https://x/p.zip")}), {}, {}, false,
       "https://x/p.zip", "0.9", {}},
      // Mended: an entry that cannot be fetched falls back as a failed request does, so a window always shows.
      {"entry without address, saved installed", documentWithEntries({entry("1.2.0", "0.9", std::nullopt)}),
       {"0.5"}, "0.5", true, {}, {}, "0.5"},
      {"entry without address, nothing installed", documentWithEntries({entry("1.2.0", "0.9", std::nullopt)}), {},
       {}, false, defaultAddress, "0.7.09", {}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    settings_.set(row.savedVersion, SettingsKey::webVersion);
    installed_ = row.installed;
    store_.downloads.clear();
    auto delegate = makeDelegate();
    delegate->fetchVersionInfo();
    if (row.reply) {
      answerVersion(*row.reply);
    } else {
      answerVersion(NetworkError::noData());
    }
    EXPECT_EQ(delegate->window() != nullptr, row.mainWindow);
    EXPECT_EQ(delegate->launchWindow() != nullptr, row.launchAddress.has_value());
    if (row.launchAddress) {
      loop_.advance(LaunchViewController::kStartDelay);
      ASSERT_EQ(store_.downloads.size(), 1u);
      EXPECT_EQ(store_.downloads[0].address, *row.launchAddress);
      EXPECT_EQ(store_.downloads[0].version, *row.launchVersion);
    }
    EXPECT_EQ(settings_.string(SettingsKey::webVersion), row.storedVersion);
    if (delegate->window()) {
      EXPECT_EQ(delegate->window()->title(), "Tessaly");
      EXPECT_EQ(delegate->window()->contentRect().size, AppDelegate::kMainContentSize);
      EXPECT_EQ(delegate->window()->minSize(), AppDelegate::kMainMinSize);
      EXPECT_TRUE(delegate->window()->isVisible());
      loop_.advance(AppDelegate::kMainFadeIn);
      EXPECT_DOUBLE_EQ(delegate->window()->alphaValue(), 1);
      delegate->window()->setDelegate({});
      delegate->window()->close();
    }
    if (delegate->launchWindow()) delegate->launchWindow()->close();
  }
}

TEST_F(ShellFixture, ASuccessfulReplyRunsTheQuietUpdateCheckAndKeepsTheChosenEntry) {
  installed_ = {"0.8"};
  auto delegate = makeDelegate();
  delegate->fetchVersionInfo();
  answerVersion(documentWithEntries({entry("1.2.0", "0.8", "https://x/a.zip")}));
  EXPECT_EQ(quietChecks_, 1);
  ASSERT_TRUE(delegate->currentForceInfo());
  EXPECT_EQ(delegate->currentForceInfo()->pcClientWebDownload, "https://x/a.zip");
  delegate->window()->setDelegate({});
}

TEST_F(ShellFixture, LaunchWindowIsBorderlessRoundedFloatingAndRefusedTwice) {
  auto delegate = makeDelegate();
  delegate->showLaunchWindow("https://x/p.zip", "0.9");
  const auto launch = delegate->launchWindow();
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->styleMask(), unsigned(ui::kWindowStyleBorderless));
  EXPECT_EQ(launch->contentRect().size, LaunchViewController::kSize);
  EXPECT_EQ(launch->level(), ui::kWindowLevelFloating);
  EXPECT_DOUBLE_EQ(launch->contentView()->layer()->cornerRadius(), 20);
  EXPECT_TRUE(launch->contentView()->layer()->masksToBounds());

  EXPECT_EQ(droppedContents_, 1) << "the content made ahead would show the package being replaced";

  delegate->showLaunchWindow("https://y/q.zip", "1.0");
  EXPECT_EQ(delegate->launchWindow(), launch);
  EXPECT_TRUE(log_.hasLineEndingWith("⚠️ 启动窗口已存在，忽略重复展示"));
  launch->close();
}

TEST_F(ShellFixture, LaunchScreenCompletionCrossFadesToTheMainWindowOnce) {
  auto delegate = makeDelegate();
  delegate->showLaunchWindow("https://x/p.zip", "0.9");
  auto launch = delegate->launchWindow();
  loop_.advance(LaunchViewController::kStartDelay);
  ASSERT_EQ(store_.downloads.size(), 1u);
  store_.downloads[0].completion.onCompleted("/web/0.9/pc/index.html");
  loop_.advance(LaunchViewController::kFinishDelay);
  EXPECT_TRUE(delegate->isTransitioning());
  EXPECT_EQ(mainContents_, 1);
  EXPECT_FALSE(delegate->window());

  delegate->transitionToMainWindow();
  EXPECT_TRUE(log_.hasLineEndingWith("⚠️ 过渡已在进行中"));
  EXPECT_EQ(mainContents_, 1);
  delegate->showLaunchWindow("https://y/q.zip", "1.0");
  EXPECT_TRUE(log_.hasLineEndingWith("⚠️ 启动窗口已存在，忽略重复展示"));

  loop_.advance(AppDelegate::kTransitionDelay);
  ASSERT_TRUE(delegate->window());
  EXPECT_TRUE(delegate->window()->isVisible());
  EXPECT_LT(delegate->window()->alphaValue(), 1);
  loop_.advance(AppDelegate::kCrossFade);
  loop_.runUntilIdle();
  EXPECT_DOUBLE_EQ(delegate->window()->alphaValue(), 1);
  EXPECT_DOUBLE_EQ(launch->alphaValue(), 0);
  EXPECT_FALSE(delegate->launchWindow());
  EXPECT_FALSE(delegate->isTransitioning());
  EXPECT_FALSE(delegate->window()->isClosed());
  EXPECT_TRUE(log_.hasLineEndingWith("✅ 过渡完成"));
  EXPECT_EQ(terminations_, 0);
  delegate->window()->setDelegate({});
}

TEST_F(ShellFixture, CloseRuleMiniaturizesOnMinElseQuitsAndNeverCloses) {
  installed_ = {"0.0.1"};
  auto delegate = makeDelegate();
  delegate->useSavedWebVersion();
  auto& window = *delegate->window();
  const struct {
    std::optional<std::string> closePanel;
    bool miniaturizes;
  } cases[] = {{"MIN", true}, {"min", true}, {std::nullopt, false}, {"max", false}, {" min", false}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.closePanel.value_or("(absent)"));
    settings_.set(row.closePanel, SettingsKey::closePanel);
    window.deminiaturize();
    const int before = terminations_;
    window.performClose();
    EXPECT_FALSE(window.isClosed());
    EXPECT_EQ(window.isMiniaturized(), row.miniaturizes);
    EXPECT_EQ(terminations_ - before, row.miniaturizes ? 0 : 1);
  }
  window.setDelegate({});
}

TEST_F(ShellFixture, ShutdownStopsTheServicesOnce) {
  auto delegate = makeDelegate();
  delegate->applicationWillTerminate();
  delegate->applicationWillTerminate();
  EXPECT_EQ(stops_, 1);
  EXPECT_TRUE(log_.hasLineEndingWith("🛑 应用即将退出"));
}

TEST_F(ShellFixture, MenuOffersUpdateCheckNewWindowAndSixAspectRatios) {
  auto delegate = makeDelegate();
  auto menu = delegate->makeMainMenu();
  std::vector<nlohmann::json> commands;
  platform::ScopedObserver observer(notifications_, CommandProcessor::kAspectRatioCommandNotification,
                                    [&](const platform::Notification& note) { commands.push_back(note.userInfo); });

  auto ratios = menu->itemWithTitle("宽高比")->submenu();
  ASSERT_EQ(ratios->numberOfItems(), 6u);
  ratios->itemWithTitle("21:9")->performAction();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_DOUBLE_EQ(commands[0]["aspectRatio"].get<double>(), 7.0 / 3.0);
  EXPECT_EQ(commands[0]["deviceID"], 0);
  EXPECT_TRUE(commands[0]["deviceID"].is_number_integer());

  // Only one of the six ratios as represented object sends anything.
  ui::MenuItem text("16:9");
  text.setRepresentedObject(std::string("16:9"));
  delegate->setAspectRatio(text);
  delegate->setAspectRatio(ui::MenuItem("none"));
  EXPECT_EQ(commands.size(), 1u);

  menu->itemWithTitle("文件")->submenu()->itemWithTitle("新建窗口")->performAction();
  EXPECT_EQ(newWindows_, 1);
  menu->itemWithTitle("Tessaly")->submenu()->itemAt(0)->performAction();
  ASSERT_EQ(versionRequests_.size(), 1u);
  answerVersion(NetworkError::noData());
  EXPECT_EQ(manualChecks_, std::vector<bool>{false});
}

TEST_F(ShellFixture, AspectRatioValues) {
  const std::vector<std::pair<const char*, double>> expected = {
      {"9:16", 0.5625}, {"3:4", 0.75}, {"1:1", 1.0}, {"4:3", 4.0 / 3}, {"16:9", 16.0 / 9}, {"21:9", 7.0 / 3}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(CommandProcessor::rawValue(CommandProcessor::kAllAspectRatios[i]), expected[i].first);
    EXPECT_DOUBLE_EQ(CommandProcessor::ratio(CommandProcessor::kAllAspectRatios[i]), expected[i].second);
  }
}

TEST_F(ShellFixture, IdentityIsReadFromTheStoredUserAtEveryCall) {
  auto delegate = makeDelegate();
  EXPECT_EQ(delegate->userID(), "");
  user_.uid = "42";
  user_.sign = "token";
  EXPECT_EQ(delegate->userID(), "42");
  EXPECT_EQ(delegate->userToken(), "token");
}

}  // namespace
}  // namespace kz::testing
