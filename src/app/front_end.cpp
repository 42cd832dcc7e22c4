/*
 * Connects the web pages to the client's services. The constructor builds the objects that pages
 * share and then registers one maker per kind of page handler; a maker receives the web view it
 * serves and, where the handler answers the page, passes on that view's reply sender. The main
 * window's content and the pop-ups are built on the same environment. Many closures hold this
 * object or plain references to services, so both must outlive the pages and their handlers.
 */
#include "app/front_end.h"

#include "bridge/handlers/cloudphone_message_handler.h"
#include "bridge/handlers/device_application_handler.h"
#include "bridge/handlers/install_message_handler.h"
#include "bridge/handlers/macro_record_handler.h"
#include "bridge/handlers/setting_message_handler.h"
#include "bridge/handlers/web_crypto_message_handler.h"
#include "foundation/log_message_handler.h"
#include "platform/build_settings.h"
#include "webcontent/web_content_path_manager.h"

namespace kz {
namespace {

// The window handler keeps a reference to its environment, which names the one page it answers: each handler
// carries its own.
class PageWindowHandler final : public Web2NativeMessageHandler {
 public:
  explicit PageWindowHandler(WindowCommandEnvironment environment)
      : environment_(std::move(environment)), handler_(environment_) {}
  void handle(const Web2NativeMessage& message) override { handler_.handle(message); }

 private:
  // Must stay declared before handler_, which is built from it: members are made in declaration
  // order and destroyed in reverse, so the reference held by the handler stays valid throughout.
  WindowCommandEnvironment environment_;
  WindowMessageHandler handler_;
};

}  // namespace

// Reinstalls the package from the last download address or the start-up version entry, else the built-in one.
class FrontEnd::Repair final : public WebPackageRepairing {
 public:
  Repair(WebContentManager& content, std::function<std::optional<ForceInfo>()> forceInfo)
      : content_(content), forceInfo_(std::move(forceInfo)) {}

  bool authorizeDocumentsFolder(const std::filesystem::path& folder) override {
    return content_.authorizeDocumentsFolder(folder);
  }

  // The result arrives in one of two ways: the built-in package answers before this returns, while
  // a download takes the callback along and reports through it. A caller must cope with both.
  void reinstall(RepairResult result) override {
    const auto entry = forceInfo_();
    std::optional<std::string> address = content_.downloadURL();
    // An empty address counts as none, here and after the fallback. A start-up entry without an
    // address therefore also leads to the built-in package.
    if (!address || address->empty()) {
      address = entry ? entry->pcClientWebDownload : std::nullopt;
    }
    // The version comes from the start-up entry whichever source gave the address; the fixed
    // default steps in when there is no entry or it names no version.
    const std::string version =
        entry && entry->pcClientWebVersion ? *entry->pcClientWebVersion : WindowMessageHandler::kDefaultRepairVersion;
    if (!address || address->empty()) {
      if (content_.useBundledWebContent()) {
        result(true, "已使用内置 Web 包");
      } else {
        result(false, "未找到可用 Web 包");
      }
      return;
    }
    content_.downloadWebContent(*address, version, content_.repairDownloadCallbacks(std::move(result)));
  }

 private:
  WebContentManager& content_;
  std::function<std::optional<ForceInfo>()> forceInfo_;
};

// Members are made in the order the header declares them, not the order written here. The
// collaborators come first because the argument is moved from and everything later reads c_;
// environment_ needs the gate, the front end and the handler factory before it, and the pop-ups
// need environment_. Moving a declaration in the header can break this.
FrontEnd::FrontEnd(Collaborators collaborators)
    : c_(std::move(collaborators)),
      inspectorGate_(InspectorGate::buildSettingValue(), c_.settings),
      // Every installed version, the built-in one included, lives under the web root.
      frontEnd_([content = &c_.webContent] { return std::vector{content->webRootDirectory()}; }, c_.localServerPort),
      webCrypto_(c_.storage, platform::BuildSettings::webCryptoPassphrase(), c_.mainQueue),
      signInSettings_(c_.storage, c_.settings, c_.mainQueue.clock()),
      devices_(c_.communicator),
      environment_{c_.webViews,     c_.mainQueue, c_.notifications, c_.alerts,   inspectorGate_,
                   frontEnd_,       handlers_,    c_.workspace,     c_.openPanel,  c_.placement},
      popupEnvironment_{environment_,
                        [server = &c_.localServer](const std::string& path) { return server->webContentURL(path); },
                        c_.activateApplication},
      popups_(popupEnvironment_),
      repair_(std::make_unique<Repair>(c_.webContent, c_.forceInfo)) {
  // Before any page can ask: sign-in values an older client kept in clear leave the settings file.
  signInSettings_.moveClearValuesIn();
  registerMakers();
}

// Defined here because Repair is complete only in this file, and destroying the unique_ptr to it
// needs the complete type.
FrontEnd::~FrontEnd() = default;

// Each call of a maker gives a new handler, but the state behind the handlers is shared: the
// crypto store, the sign-in settings and the device control exist once, so what one page changes
// there is what the next page works with.
void FrontEnd::registerMakers() {
  handlers_.log = [this](NativeWebView& view) {
    return std::make_shared<LogMessageHandler>(c_.dayLogs, c_.uploader, view.replySender());
  };
  handlers_.webCrypto = [this](NativeWebView& view) {
    return std::make_shared<WebCryptoMessageHandler>(webCrypto_, view.replySender());
  };
  handlers_.window = [this](NativeWebView& view) { return makeWindowHandler(view); };
  handlers_.cloudphone = [this](NativeWebView& view) {
    return std::make_shared<CloudphoneMessageHandler>(CloudphoneMessageHandler::Collaborators{
        devices_, c_.playerWindows, c_.users, c_.settings, c_.mainQueue, view.replySender(),
        [server = &c_.localServer](std::string imageData, const std::string& deviceID) {
          server->storeImage(std::move(imageData), deviceID);
        }});
  };
  handlers_.setting = [this](NativeWebView& view) {
    return std::make_shared<SettingMessageHandler>(SettingMessageHandler::Collaborators{
        c_.settings, signInSettings_, c_.users, devices_, c_.language, inspectorGate_, c_.notifications,
        view.replySender()});
  };
  handlers_.install = [this](NativeWebView& view) {
    return std::make_shared<InstallMessageHandler>(devices_, c_.mainQueue, view.replySender());
  };
  // These two take nothing from the view, not even its reply sender, and share no state through
  // this object.
  handlers_.deviceApplication = [](NativeWebView&) { return std::make_shared<DeviceApplicationHandler>(); };
  handlers_.macroRecord = [](NativeWebView&) { return std::make_shared<MacroRecordHandler>(); };
}

// The entry page and pop-up closures capture this, so the handler must not use them once this
// object is gone. The entry page is worked out anew on each request.
std::shared_ptr<Web2NativeMessageHandler> FrontEnd::makeWindowHandler(NativeWebView& view) {
  return std::make_shared<PageWindowHandler>(WindowCommandEnvironment{
      view.replySender(), c_.notifications, c_.workspace, c_.openPanel, c_.mainQueue, c_.uploadQueue, c_.uploader,
      c_.updates, *repair_, c_.documentsFolder,
      [windows = &c_.playerWindows] {
        // Collected at each call, so the page gets the windows registered at that moment, and an
        // empty list when there are none.
        std::vector<std::int64_t> ids;
        for (const auto& window : windows->windows()) ids.push_back(window->deviceID());
        return ids;
      },
      [this] { return mainPageContent().entryPage(); },
      [this](const PopupRequest& request) {
        popups_.openLocalPage(request.localFilePath, request.windowId, request.width, request.height);
      }});
}

// Hands out questions rather than answers: each closure asks the content manager or the start-up
// entry when called, so a version activated later is seen without a new source. They capture the
// manager's address and a copy of forceInfo, not this object.
MainPageContentSource FrontEnd::mainPageContent() {
  auto* content = &c_.webContent;
  return MainPageContentSource{
      [content]() -> std::optional<std::filesystem::path> {
        // Without an active version there is no entry page, and the other closures supply what the
        // error page shows.
        const auto version = content->resolveActiveWebVersion();
        return version ? content->pathManager().entryFileURL(*version) : std::nullopt;
      },
      [content]() -> std::optional<std::string> {
        const auto& error = content->progress().value().error;
        return error ? std::optional(error->localizedDescription()) : std::nullopt;
      },
      [content] { return content->activeVersionDirectory().value_or(content->webRootDirectory()); },
      [content] { return content->downloadURL(); },
      [forceInfo = c_.forceInfo]() -> std::optional<std::string> {
        const auto entry = forceInfo();
        // A missing entry and an entry without an address look the same to the caller.
        return entry ? entry->pcClientWebDownload : std::nullopt;
      }};
}

std::unique_ptr<WebViewController> FrontEnd::makeMainContent() {
  auto controller = std::make_unique<WebViewController>(environment_, mainPageContent(), &c_.sharedSender);
  controller->viewDidLoad();
  return controller;
}

}  // namespace kz
