#include "gui_test.h"

#include "api/kz_network_manager.h"
#include "api/multi_file_upload_manager.h"
#include "bridge/handlers/cloudphone_message_handler.h"
#include "bridge/handlers/setting_message_handler.h"
#include "bridge/handlers/sign_in_settings_vault.h"
#include "bridge/handlers/window_message_handler.h"
#include "bridge/native_web_view.h"
#include "foundation/language_manager.h"
#include "foundation/mqw_user_tool.h"
#include "foundation/secure_storage_manager.h"
#include "foundation/settings_manager.h"
#include "kzclient/test_pattern.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/gtk/webkit_web_view.h"
#include "platform/http.h"
#include "platform/notification_center.h"
#include "platform/ui/headless_host.h"
#include "platform/user_defaults.h"
#include "support/captured_log.h"
#include "support/cloudphone_fakes.h"
#include "support/fake_user_identity.h"
#include "support/handler_fakes.h"
#include "support/loopback_http_server.h"
#include "support/temp_home.h"
#include "webcontent/local_image_server.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <optional>

namespace kz::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// An object-storage uploader without a credential: every upload fails as the real one does when no object store is
// configured.
class UnconfiguredUploader final : public UserFileUploading {
 public:
  explicit UnconfiguredUploader(platform::MainQueue& mainQueue) : mainQueue_(mainQueue) {}
  void updateAuthCredentialIfNeeded(platform::OnceCallback<void()> completion) override {
    mainQueue_.post(std::move(completion));
  }
  void uploadFile(const std::string&, const std::string& filePath, const std::optional<std::string>&, Progress,
                  FileCompletion completion) override {
    completion.run(filePath, platform::Error("UploadError", 401, "凭证配置为空，请先获取上传凭证"), "", false);
  }

 private:
  platform::MainQueue& mainQueue_;
};

// The built-in front end in a real web view, talking to the real page handlers of the client; only what reaches
// devices and player windows is faked (the journal shows what reached them). The window is the main window's size.
class FrontEndPageTest : public GuiTest, public ManualUpdateChecking, public WebPackageRepairing {
 protected:
  static constexpr int kWidth = 1325;
  static constexpr int kHeight = 740;

  FrontEndPageTest()
      : defaults_(platform::UserDefaults::suiteFile(home_.folders(), "front-end-test")),
        settings_(defaults_),
        storage_(home_.folders(), [](const std::string&) {}),
        vault_(storage_, settings_, platform::SystemClock::instance(), [](const std::string&) {}),
        language_(notifications_, home_.root()),
        gate_([] { return std::nullopt; }, settings_),
        frontEnd_([this] { return std::vector<fs::path>{webRoot()}; }, [] { return std::optional<std::uint16_t>(); }),
        devices_(journal_),
        windows_(journal_) {
    fs::create_directories(webRoot());
    fs::copy(fs::path(KZ_SOURCE_RESOURCES_DIR) / "pc", webRoot() / "pc", fs::copy_options::recursive);
    api_.setHandler([](const LoopbackHttpServer::Request&) {
      return LoopbackHttpServer::Response::json(200, R"({"code":0,"msg":"ok"})");
    });
  }

  void checkForUpdateManually() override {}
  bool authorizeDocumentsFolder(const fs::path&) override { return false; }
  void reinstall(RepairResult) override {}

  void SetUp() override {
    GuiTest::SetUp();
    users_.emplace(storage_, notifications_, loop(), nullptr, nullptr, [](const std::string&) {});
    http_.emplace(loop());
    network_.emplace(*http_, loop(), identity_, api_.url("/api"));
    uploader_.emplace(loop());
    uploads_.emplace(*network_, *uploader_, loop(), [](const std::string&) {}, [](const std::string&) {});
    images_.emplace(settings_, [this] { return webRoot(); }, platform::SystemClock::instance(), sockets_,
                    [](const std::string&) {}, std::vector<std::uint16_t>{39989, 39990, 39991, 39992, 39993});
    // The server says so from its own thread; the main loop only wakes for its own work.
    bool started = false;
    images_->start([this, &started] { loop().post([&started] { started = true; }); });
    ASSERT_TRUE(iterateUntil([&] { return started; }));

    handlers_.cloudphone = [this](NativeWebView& view) {
      return std::make_shared<CloudphoneMessageHandler>(CloudphoneMessageHandler::Collaborators{
          devices_, windows_, *users_, settings_, loop(), view.replySender(),
          [this](std::string image, const std::string& deviceID) { images_->storeImage(std::move(image), deviceID); },
          [](const std::string&) {}});
    };
    handlers_.setting = [this](NativeWebView& view) {
      return std::make_shared<SettingMessageHandler>(SettingMessageHandler::Collaborators{
          settings_, vault_, *users_, devices_, language_, gate_, notifications_, view.replySender(),
          [](const std::string&) {}});
    };
    handlers_.window = [this](NativeWebView& view) {
      windowCommands_.emplace(WindowCommandEnvironment{
          view.replySender(), notifications_, workspace_, openPanel_, loop(), *uploads_, *uploader_, *this, *this,
          home_.root() / "Documents", [this] { return openDeviceIds(); },
          [this] { return std::optional<fs::path>(webRoot() / "pc" / "index.html"); }, [](const PopupRequest&) {}});
      return std::make_shared<WindowMessageHandler>(*windowCommands_, [](const std::string&) {});
    };
    environment_.emplace(
        NativeWebViewEnvironment{webViews_, loop(), notifications_, alerts_, gate_, frontEnd_, handlers_, workspace_, openPanel_});
    view_ = std::make_unique<NativeWebView>(platform::ui::Rect{{0, 0}, {kWidth, kHeight}}, *environment_);
    window_ = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window_), kWidth, kHeight);
    // The main window's size, a little wider than the virtual screen: the request keeps it from being shrunk.
    gtk_widget_set_size_request(widget(), kWidth, kHeight);
    gtk_window_set_child(GTK_WINDOW(window_), widget());
    gtk_window_present(GTK_WINDOW(window_));
    view_->loadFile(webRoot() / "pc" / "index.html");
    ASSERT_TRUE(waitFor("window.KzPage !== undefined && window.KzPage.loaded"));
  }

  void TearDown() override {
    view_.reset();
    gtk_window_destroy(GTK_WINDOW(window_));
    images_.reset();
    GuiTest::TearDown();
  }

  fs::path webRoot() const { return home_.root() / "web"; }
  GtkWidget* widget() { return dynamic_cast<platform::gtk::WebKitWebViewBackend&>(view_->webView()).widget(); }

  std::vector<std::int64_t> openDeviceIds() const {
    std::vector<std::int64_t> ids;
    for (const auto& window : windows_.windows()) {
      ids.push_back(window->deviceID());
    }
    return ids;
  }

  json evaluate(const std::string& script) {
    std::optional<platform::Result<json>> outcome;
    view_->webView().evaluateScript(script, [&](platform::Result<json> result) { outcome = std::move(result); });
    iterateUntil([&] { return outcome.has_value(); });
    EXPECT_TRUE(outcome && outcome->ok()) << script << ": "
                                          << (outcome && !outcome->ok() ? outcome->error().description() : "");
    return outcome && outcome->ok() ? outcome->value() : json();
  }
  bool waitFor(const std::string& condition) {
    return iterateUntil([&] { return evaluate("!!(" + condition + ")") == json(true); });
  }
  bool journalHas(const std::string& line) const {
    return std::find(journal_.begin(), journal_.end(), line) != journal_.end();
  }
  bool waitForJournal(const std::string& line) {
    return iterateUntil([&] { return journalHas(line); });
  }

  void click(const std::string& selector) {
    evaluate("document.querySelector(" + json(selector).dump() + ").click(); true");
  }
  void fill(const std::string& id, const std::string& value) {
    evaluate("document.getElementById(" + json(id).dump() + ").value = " + json(value).dump() + "; true");
  }
  std::string text(const std::string& selector) {
    const json value = evaluate("(document.querySelector(" + json(selector).dump() + ") || {}).textContent || ''");
    return value.is_string() ? value.get<std::string>() : "";
  }
  // The page message types the page has sent ("out") or received ("in"), oldest first.
  std::vector<std::string> journalTypes(const std::string& direction) {
    const json types = evaluate("KzBridge.journal.filter(e => e.direction === '" + direction +
                                "').map(e => e.type)");
    return types.get<std::vector<std::string>>();
  }

  // Until the new page has read the stored sign-in, the old one (while it lasts) and the new one say not loaded.
  void reloadPage() {
    evaluate("window.KzPage.loaded = false; location.reload(); true");
    ASSERT_TRUE(waitFor("window.KzPage !== undefined && window.KzPage.loaded"));
  }

  void signIn() {
    fill("signin-uid", "10001");
    fill("signin-token", "demo-token");
    click("#sign-in");
    ASSERT_TRUE(iterateUntil([&] { return users_->loadUser().has_value(); }));
  }
  void addDevice(const std::string& id, const std::string& name = "") {
    fill("add-device-id", id);
    fill("add-device-name", name);
    click("#add-device");
  }

  // Once the page has painted twice since the last change, the view shows it.
  void saveScreenshot(const std::string& name) {
    evaluate("window.painted = false;"
             "requestAnimationFrame(() => requestAnimationFrame(() => { window.painted = true; })); true");
    ASSERT_TRUE(waitFor("window.painted"));
    ASSERT_TRUE(waitUntilDrawn(widget()));
    const auto picture = render(widget(), name);
    EXPECT_EQ(picture.width, kWidth);
    EXPECT_EQ(picture.height, kHeight);
  }

  TempHome home_;
  platform::UserDefaults defaults_;
  SettingsManager settings_;
  SecureStorageManager storage_;
  SignInSettingsVault vault_;
  platform::NotificationCenter notifications_;
  LanguageManager language_;
  InspectorGate gate_;
  InstalledFrontEnd frontEnd_;
  std::vector<std::string> journal_;
  FakeDeviceControl devices_;
  FakeWindowRegistry windows_;
  LoopbackHttpServer api_;
  FakeUserIdentity identity_;
  std::optional<UnconfiguredUploader> uploader_;
  platform::ui::ScriptedOpenPanel openPanel_;
  platform::ui::ScriptedAlerts alerts_;
  platform::ui::RecordingWorkspace workspace_;
  platform::gtk::WebKitWebViewFactory webViews_{
      platform::Folders().webProcessExtensions(), true};
  std::optional<MQWUserTool> users_;
  std::optional<platform::HttpClient> http_;
  std::optional<KZNetworkManager> network_;
  std::optional<MultiFileUploadManager> uploads_;
  platform::NetworkThread sockets_;
  std::optional<LocalImageServer> images_;
  std::optional<WindowCommandEnvironment> windowCommands_;
  PageHandlerFactory handlers_;
  std::optional<NativeWebViewEnvironment> environment_;
  std::unique_ptr<NativeWebView> view_;
  GtkWidget* window_ = nullptr;
};

TEST_F(FrontEndPageTest, SignsInAddsDevicesOpensThemAndSignsOut) {
  EXPECT_EQ(text("#account-name"), "未登录");
  saveScreenshot("front-end-sign-in");
  signIn();
  EXPECT_EQ(users_->loadUser()->uid(), "10001");
  EXPECT_EQ(users_->loadUser()->sign, std::optional<std::string>("demo-token"));

  addDevice("101", "一号机");
  ASSERT_TRUE(waitForJournal("registerDevices 10001 demo-token [101@-;]"));
  addDevice("abc");
  EXPECT_EQ(text("#device-notice"), "设备 ID 必须是正整数。");
  addDevice("102");
  ASSERT_TRUE(waitForJournal("registerDevices 10001 demo-token [102@-;]"));
  EXPECT_EQ(text("#device-count"), "2 台");

  // One device through its card; the page learns which windows are open from the client.
  click("[data-device-id='101'] [data-action='open']");
  ASSERT_TRUE(waitForJournal("openWindow 101 一号机"));
  ASSERT_TRUE(waitFor("document.querySelector(\"[data-device-id='101'] .badge\").textContent === '已打开'"));
  EXPECT_EQ(text("[data-device-id='102'] .badge"), "未打开");

  // The next device replaces it in its window.
  click("#open-next");
  ASSERT_TRUE(waitForJournal("switch 101->102 云手机 102"));
  click("#open-next");
  EXPECT_EQ(text("#device-notice"), "已经是最后一台设备。");
  // The player window's own "previous" button asks the page, which knows the order of the list.
  view_->replySender().sendOpenNewCloudphone(102, true);
  ASSERT_TRUE(waitForJournal("switch 102->101 一号机"));

  const auto sent = journalTypes("out");
  for (const char* type : {"set", "get", "add-cloundphone", "cloudphone-open", "request-has-open-prev",
                           "cloudphone-open-at-exist"}) {
    EXPECT_NE(std::find(sent.begin(), sent.end(), type), sent.end()) << type;
  }

  // The device list survives a reload of the page, and so does the sign-in.
  reloadPage();
  EXPECT_EQ(text("#device-count"), "2 台");
  EXPECT_EQ(text("#account-name"), "演示用户（10001）");

  // Sign-out goes through the same setting, and the client deletes the stored user.
  click("#sign-out");
  ASSERT_TRUE(iterateUntil([&] { return !users_->loadUser().has_value(); }));
  EXPECT_EQ(text("#account-name"), "未登录");
  EXPECT_TRUE(evaluate("!document.getElementById('page-signin').hidden").get<bool>());
}

// A player window closed by its ×, the window manager, Alt+F4 or the device going away: the client tells the page
// nothing, and the page asks again while a card says 已打开. That card comes back to 未打开 on its own, and the
// page's repeated asks stay out of the journal of the person's messages.
TEST_F(FrontEndPageTest, ACardStopsSayingOpenOnceItsWindowHasClosedWithoutThePage) {
  signIn();
  addDevice("301");
  ASSERT_TRUE(waitForJournal("registerDevices 10001 demo-token [301@-;]"));
  click("[data-device-id='301'] [data-action='open']");
  ASSERT_TRUE(waitFor("document.querySelector(\"[data-device-id='301'] .badge\").textContent === '已打开'"));
  auto asks = [&] {
    const auto sent = journalTypes("out");
    return std::count(sent.begin(), sent.end(), "request-has-open-prev");
  };
  const auto asksBefore = asks();

  windows_.closedByItself(301);
  // The page asks again within a few seconds of its own clock: more turns than a plain wait allows.
  ASSERT_TRUE(iterateUntil(
      [&] {
        return evaluate("document.querySelector(\"[data-device-id='301'] .badge\").textContent === '未打开'") ==
               json(true);
      },
      1000000));
  EXPECT_EQ(asks(), asksBefore);
  saveScreenshot("front-end-card-after-its-window-closed");
}

TEST_F(FrontEndPageTest, OpensSeveralClosesThemAndShowsPreviewsFromTheLocalServer) {
  signIn();
  for (const char* id : {"201", "202", "203"}) {
    addDevice(id);
    ASSERT_TRUE(waitForJournal(std::string("registerDevices 10001 demo-token [") + id + "@-;]"));
  }
  click("[data-device-id='201'] input[type=checkbox]");
  click("[data-device-id='203'] input[type=checkbox]");
  click("#open-selected");
  ASSERT_TRUE(waitForJournal("arrange 201 203"));
  EXPECT_TRUE(journalHas("openWindow 201 云手机 201"));
  EXPECT_TRUE(journalHas("openWindow 203 云手机 203"));
  ASSERT_TRUE(waitFor("document.querySelectorAll('.badge.on').length === 2"));

  click("#close-selected");
  ASSERT_TRUE(waitForJournal("closeWindows 201 203"));
  click("#close-all");
  ASSERT_TRUE(waitForJournal("closeAll"));

  // Previews: the client stores each snapshot in the local server, and the page loads it from there.
  click("#refresh-previews");
  ASSERT_TRUE(iterateUntil([&] { return devices_.snapshots.size() == 3; }));
  EXPECT_TRUE(journalHas("captureSnapshot 201 q60 720x1280"));
  const auto picture = encodeWebP(makeTestPatternFrame(72, 128), 80);
  ASSERT_TRUE(picture.ok());
  SnapshotInfo snapshot;
  snapshot.data = picture.value();
  std::move(devices_.snapshots[1])(snapshot, "202", std::nullopt);
  std::move(devices_.snapshots[0])(SnapshotInfo{}, "201", std::nullopt);  // no image: nothing to show
  ASSERT_TRUE(waitFor("document.querySelector(\"[data-device-id='202'] img\")"));
  ASSERT_TRUE(waitFor("document.querySelector(\"[data-device-id='202'] img\").naturalWidth === 72"));
  EXPECT_EQ(evaluate("document.querySelector(\"[data-device-id='202'] img\").src.split('&')[0]"),
            json("http://localhost:" + std::to_string(images_->port()) + "/screenshot?deviceId=202"));
  EXPECT_EQ(text("[data-device-id='201'] .preview"), "暂无预览");

  for (const char* id : {"201", "203", "202"}) {
    click(std::string("[data-device-id='") + id + "'] input[type=checkbox]");
  }
  saveScreenshot("front-end-devices");

  click("#delete-selected");
  ASSERT_TRUE(waitForJournal("removeDevice 202"));
  EXPECT_EQ(text("#device-count"), "2 台");
}

TEST_F(FrontEndPageTest, GroupControlStartsPausesAndFollowsTheClientsStatus) {
  signIn();
  addDevice("301");
  addDevice("302");
  addDevice("303");
  ASSERT_TRUE(waitForJournal("registerDevices 10001 demo-token [303@-;]"));
  click(".nav-item[data-page='group']");
  evaluate("const main = document.getElementById('group-main'); main.value = '302';"
           "main.dispatchEvent(new Event('change')); true");
  EXPECT_TRUE(evaluate("document.querySelector(\"#group-members input[value='302']\").disabled").get<bool>());
  click("#group-members input[value='301']");
  click("#group-members input[value='303']");
  click("#group-start");
  ASSERT_TRUE(waitForJournal("enableInputSync 302 [301;303;]"));
  // The main device had no window: the client opens it and reports group input on.
  ASSERT_TRUE(waitForJournal("openWindow 302 云手机 302"));
  ASSERT_TRUE(waitFor("KzBridge.journal.some(e => e.direction === 'in' && e.type === 'batch-control-status')"));
  EXPECT_EQ(text("#group-status"), "已开启");

  click("#group-pause");
  ASSERT_TRUE(waitForJournal("setInputSyncActive false"));
  EXPECT_EQ(text("#group-status"), "已暂停");

  // Closing the windows ends group input on the client's side, which tells the page.
  click(".nav-item[data-page='devices']");
  click("#close-all");
  ASSERT_TRUE(waitForJournal("disableInputSync"));
  ASSERT_TRUE(waitFor("document.getElementById('group-status').textContent === '已关闭'"));
  click(".nav-item[data-page='group']");
  saveScreenshot("front-end-group");
}

TEST_F(FrontEndPageTest, SettingsAreStoredByTheClientAndReadBack) {
  signIn();
  click(".nav-item[data-page='settings']");
  ASSERT_TRUE(waitFor("KzPage.state.settingsLoaded"));
  // Nothing stored yet: the player windows' own defaults show (muted, centred, arranged).
  EXPECT_TRUE(evaluate("document.getElementById('setting-muted').checked").get<bool>());
  EXPECT_FALSE(evaluate("document.getElementById('setting-reduce-bitrate').checked").get<bool>());

  for (const char* id : {"setting-muted", "setting-reduce-bitrate", "setting-centre"}) {
    click(std::string("#") + id);
  }
  evaluate("const t = document.getElementById('setting-sync-time'); t.value = '2000';"
           "t.dispatchEvent(new Event('change')); true");
  ASSERT_TRUE(iterateUntil([&] { return settings_.stringForRawKey("sync-time").has_value(); }));
  EXPECT_EQ(settings_.string(SettingsKey::cloudphoneMuted), std::optional<std::string>("off"));
  EXPECT_EQ(settings_.string(SettingsKey::reduceBitrateMode), std::optional<std::string>("true"));
  EXPECT_EQ(settings_.string(SettingsKey::cloundphonePositionCentre), std::optional<std::string>("off"));
  EXPECT_EQ(settings_.stringForRawKey("sync-time"), std::optional<std::string>("1000"));
  evaluate("const l = document.getElementById('setting-language'); l.dispatchEvent(new Event('change')); true");
  ASSERT_TRUE(iterateUntil([&] { return settings_.string(SettingsKey::frontendSysLocale).has_value(); }));
  EXPECT_EQ(settings_.string(SettingsKey::frontendSysLocale), std::optional<std::string>("zh"));
  // The page offers both languages the client has bundles for; choosing English switches the native windows too.
  evaluate("const e = document.getElementById('setting-language'); e.value = 'en';"
           "e.dispatchEvent(new Event('change')); true");
  ASSERT_TRUE(iterateUntil([&] { return language_.currentLanguage() == LanguageManager::Language::english; }));
  EXPECT_EQ(settings_.string(SettingsKey::frontendSysLocale), std::optional<std::string>("en"));

  // A setting changed behind the page's back shows once the page reads it again.
  settings_.set(std::string("on"), SettingsKey::cloudphoneMuted);
  reloadPage();
  click(".nav-item[data-page='settings']");
  ASSERT_TRUE(waitFor("KzPage.state.settingsLoaded"));
  EXPECT_TRUE(evaluate("document.getElementById('setting-muted').checked").get<bool>());
  EXPECT_FALSE(evaluate("document.getElementById('setting-centre').checked").get<bool>());
  EXPECT_TRUE(evaluate("document.getElementById('setting-reduce-bitrate').checked").get<bool>());

  // The language choice shows the language the stored value puts in force, never a blank choice.
  for (const char* stored : {"en", "fr", "en-US", "zh", ""}) {
    settings_.set(std::string(stored), SettingsKey::frontendSysLocale);
    reloadPage();
    click(".nav-item[data-page='settings']");
    ASSERT_TRUE(waitFor("KzPage.state.settingsLoaded"));
    const std::string inForce(LanguageManager::rawValue(LanguageManager::languageForLocaleSetting(stored)));
    EXPECT_EQ(evaluate("document.getElementById('setting-language').value").get<std::string>(), inForce) << stored;
    EXPECT_GE(evaluate("document.getElementById('setting-language').selectedIndex").get<int>(), 0) << stored;
    if (std::string(stored) == "en-US") saveScreenshot("front-end-settings");
  }
}

// A frame allowed to navigate the top one tries again and again to put a page of its own there, and tells the front end
// of each try: a blob: page, which the client refuses as its response arrives, or a srcdoc page, which shows until the
// client goes back to the front end's document (the same document, with what it posted just before it left).
// Meanwhile the front end stores a value every 50 ms, and every one of them is stored. The frame tries again as soon
// as the client has refused its last try: on a busy machine a try made every few milliseconds is replaced by the next
// before the client is asked about it, so the test waits for each try to be refused instead of counting refusals
// within a time.
TEST_F(FrontEndPageTest, StoresEveryValueWhileAFrameKeepsTryingToReplaceIt) {
  constexpr int kLeastValues = 100;
  constexpr int kTries = 20;
  const std::pair<std::string, std::string> targets[] = {
      {"URL.createObjectURL(new Blob([\"<p>elsewhere</p>\"], {type: \"text/html\"}))", "blob:"},
      {"\"about:srcdoc\"", "about:srcdoc"},
  };
  for (const auto& [target, refused] : targets) {
    SCOPED_TRACE(refused);
    CapturedLog log;
    const std::string prefix = "kz-loop-" + refused.substr(0, 4) + "-";
    evaluate("window.triesToReplace = 0;"
             "window.addEventListener('message', event => {"
             "  if (event.data === 'kz-trying-the-top') ++window.triesToReplace;"
             "});"
             "const looping = document.createElement('iframe');"
             "looping.id = 'looping'; looping.sandbox = 'allow-scripts allow-top-navigation';"
             "looping.srcdoc = '<script>addEventListener(\"message\", () => {"
             " parent.postMessage(\"kz-trying-the-top\", \"*\"); top.location = " + target + "; });</' + 'script>';"
             "window.loopingLoaded = new Promise(loaded => { looping.onload = loaded; });"
             "document.body.appendChild(looping);"
             "window.storedCount = 0;"
             "window.storing = setInterval(() => {"
             "  KzBridge.setSetting('" + prefix + "' + window.storedCount, String(window.storedCount));"
             "  ++window.storedCount;"
             "}, 50); true");
    auto refusals = [&] { return log.linesContaining("已阻止加载: " + refused).size(); };
    for (int tries = 0; tries < kTries; ++tries) {
      // The front end shows again and has heard of every earlier try.
      ASSERT_TRUE(waitFor("window.triesToReplace === " + std::to_string(tries))) << "try " << tries;
      const size_t refusedBefore = refusals();
      evaluate("window.loopingLoaded.then(() => document.getElementById('looping').contentWindow.postMessage("
               "'try', '*')); true");
      ASSERT_TRUE(iterateUntil([&] { return refusals() > refusedBefore; }, 1000000)) << "try " << tries;
    }
    ASSERT_TRUE(waitFor("window.triesToReplace === " + std::to_string(kTries)));
    ASSERT_TRUE(iterateUntil(
        [&] { return evaluate("window.storedCount >= " + std::to_string(kLeastValues)) == json(true); }, 1000000));
    const int values = evaluate("clearInterval(window.storing); document.getElementById('looping').remove();"
                                "window.storedCount").get<int>();
    // Messages are handled in order: once this one is answered, every value before it has been handled.
    evaluate("KzBridge.getSetting('" + prefix + "0').then(value => { window.readBack = value; }); true");
    ASSERT_TRUE(waitFor("window.readBack !== undefined"));
    EXPECT_EQ(evaluate("window.readBack"), json("0"));
    int stored = 0;
    for (int index = 0; index < values; ++index) {
      stored += settings_.stringForRawKey(prefix + std::to_string(index)) == std::to_string(index) ? 1 : 0;
    }
    EXPECT_EQ(stored, values);
    EXPECT_TRUE(log.linesContaining("已拒绝非本地前端页面的消息").empty());
    EXPECT_EQ(text("#account-name"), "未登录");
    saveScreenshot("front-end-after-a-frame-kept-navigating-the-top");
    reloadPage();
  }
}

TEST_F(FrontEndPageTest, UploadsShowTheChosenFilesAndSayWhenNoObjectStoreIsConfigured) {
  signIn();
  const fs::path apk = home_.root() / "Setup.apk";
  const fs::path picture = home_.root() / "照片.png";
  ASSERT_TRUE(platform::writeFileAtomically(apk, std::string(2048, 'a')).ok());
  ASSERT_TRUE(platform::writeFileAtomically(picture, "png").ok());
  openPanel_.script(std::vector<fs::path>{apk, picture});
  click(".nav-item[data-page='upload']");
  click("#upload-choose");
  ASSERT_TRUE(waitFor("document.querySelectorAll('#upload-rows tr').length === 2"));
  ASSERT_TRUE(waitFor("document.querySelector('#upload-rows tr').dataset.state === 'ready'"));
  EXPECT_EQ(text("#upload-rows tr:first-child .file-name"), "Setup.apk");
  EXPECT_EQ(text("#upload-rows tr:first-child td:nth-child(2)"), "2.0 KB");
  EXPECT_EQ(text("#upload-rows tr:first-child td:nth-child(3)"), "应用");
  EXPECT_EQ(text("#upload-rows tr:nth-child(2) td:nth-child(3)"), "图片");

  click("#upload-start");
  ASSERT_TRUE(waitFor("document.querySelectorAll(\"#upload-rows tr[data-state='failed']\").length === 2"));
  EXPECT_EQ(text("#upload-notice"), "没有配置对象存储（未获取到上传凭证），文件无法上传。");
  EXPECT_EQ(text("#upload-rows tr:first-child .upload-status"), "失败：凭证配置为空，请先获取上传凭证");
  saveScreenshot("front-end-upload");

  // A file check the service never answered: the page names the connection, not the file.
  const json networkFailure = {
      {"type", "upload-complete"},
      {"data", {{"uuid", evaluate("document.querySelector('#upload-rows tr').dataset.uuid")},
                {"uploadFlag", false},
                {"msg", "文件校验未完成：网络错误: Couldn't connect to server"}}}};
  evaluate("window.receiveNativeMessage(" + json(networkFailure.dump()).dump() + ")");
  EXPECT_EQ(text("#upload-notice"), "无法连接服务，文件没有上传；请检查网络后重试。");
  EXPECT_EQ(text("#upload-rows tr:first-child .upload-status"),
            "失败：文件校验未完成：网络错误: Couldn't connect to server");

  click("#upload-clear");
  ASSERT_TRUE(waitFor("document.querySelectorAll('#upload-rows tr').length === 0"));
  const auto received = journalTypes("in");
  for (const char* type : {"upload-state", "upload-detail", "upload-progress", "upload-complete"}) {
    EXPECT_NE(std::find(received.begin(), received.end(), type), received.end()) << type;
  }
  // The journal names types only: the user's token never shows in the page's panel.
  EXPECT_EQ(evaluate("document.getElementById('journal-list').textContent.indexOf('demo-token')"), json(-1));
}

}  // namespace
}  // namespace kz::testing
