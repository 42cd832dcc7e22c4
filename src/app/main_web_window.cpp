/*
 * Builds the page side of the main window and loads the front end into it. The constructor
 * prepares the crypto store and the environment, makes the web view host and nests the platform
 * widget inside it. loadFrontEnd then picks an entry page and hands it to that host, so the page
 * appears only after that separate call.
 */
#include "app/main_web_window.h"

#include "bridge/web_crypto_message_handler.h"
#include "foundation/kz_log.h"
#include "platform/build_settings.h"

namespace kz {

// Initialisers run in the header's declaration order: collaborators_ comes first because the later
// ones read the moved-in member, not the emptied parameter.
MainWebWindow::MainWebWindow(Collaborators collaborators, platform::ui::Window& window)
    : collaborators_(std::move(collaborators)),
      inspectorGate_(InspectorGate::buildSettingValue(), collaborators_.settings),
      // Every installed version, the built-in one included, lives under the web root.
      frontEnd_([content = &collaborators_.webContent] { return std::vector{content->webRootDirectory()}; },
                collaborators_.localServerPort),
      webCrypto_(collaborators_.storage, platform::BuildSettings::webCryptoPassphrase()),
      environment_{collaborators_.webViews, collaborators_.mainQueue, collaborators_.notifications,
                   collaborators_.alerts,   inspectorGate_,           frontEnd_,
                   handlers_,               collaborators_.workspace} {
  // Each call makes a new handler around the one store, replying through the view that asked.
  handlers_.webCrypto = [store = &webCrypto_](NativeWebView& view) {
    return std::make_shared<WebCryptoMessageHandler>(*store, view.replySender());
  };
  auto& content = *window.contentView();
  view_ = std::make_shared<NativeWebView>(content.bounds(), environment_, &collaborators_.sharedSender);
  view_->setAutoresizingMask(platform::ui::kViewWidthSizable | platform::ui::kViewHeightSizable);
  auto shown = collaborators_.placement(view_->webView());
  shown->setFrame(view_->bounds());
  shown->setAutoresizingMask(platform::ui::kViewWidthSizable | platform::ui::kViewHeightSizable);
  view_->addSubview(std::move(shown));
  content.addSubview(view_);
}

// The content view was given the host too, so it is detached here before the members it was built
// on go.
MainWebWindow::~MainWebWindow() { view_->removeFromSuperview(); }

std::optional<std::filesystem::path> MainWebWindow::loadFrontEnd() {
  auto& content = collaborators_.webContent;
  const auto version = content.resolveActiveWebVersion();
  auto entry = version ? content.pathManager().entryFileURL(*version) : std::nullopt;
  if (!entry) {
    entry = content.useBundledWebContent();
  }
  if (!entry) {
    KZLog("❌ 没有可用的 Web 包入口页", LogTag::web, LogLevel::error);
    return std::nullopt;
  }
  view_->loadFile(*entry);
  return entry;
}

}  // namespace kz
