#pragma once

#include "bridge/error_page.h"
#include "bridge/native_web_view.h"
#include "platform/notification_center.h"
#include "platform/ui/controls.h"
#include "platform/ui/window.h"
#include "platform/weak_guard.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kz {

// What the main window needs to know of the installed web package; wired by the application to the web content
// manager, its path manager and the start-up version entry.
struct MainPageContentSource {
  // The entry page of the version to show, or none when there is no version or no entry page.
  std::function<std::optional<std::filesystem::path>()> entryPage;
  // The description of the last download error, if any.
  std::function<std::optional<std::string>()> downloadError;
  // The folder of the version in use.
  std::function<std::filesystem::path()> versionFolder;
  // The address the package was last downloaded from.
  std::function<std::optional<std::string>()> downloadURL;
  // The package address of the version entry chosen at start-up.
  std::function<std::optional<std::string>()> forcedDownloadURL;
};

// The main window's content: a spinner, the web view with the installed front end, a built-in error page with a
// repair button when the package cannot be shown, the reload after a repair, and the messages that pop-up pages
// address to the main page. Main thread only.
class WebViewController final : public NativeWebViewDelegate {
 public:
  static constexpr platform::ui::Size kContentSize{1325, 740};
  static constexpr platform::ui::Size kWindowSize{1425, 840};
  static constexpr platform::Duration kFirstLoadDelay = std::chrono::milliseconds(300);

  WebViewController(const NativeWebViewEnvironment& environment, MainPageContentSource content,
                    Native2WebMessageSender* mainPageSender);
  ~WebViewController() override;
  WebViewController(const WebViewController&) = delete;
  WebViewController& operator=(const WebViewController&) = delete;

  const std::shared_ptr<platform::ui::View>& view() const { return view_; }
  void viewDidLoad();
  // Each appearance puts the window back to its first size, in the middle of the screen.
  void viewWillAppear(platform::ui::Window& window);

  void loadWebContent();
  void showErrorPage(const std::string& reason);

  NativeWebView* webView() const { return webView_.get(); }
  platform::ui::ProgressIndicator* loadingIndicator() const { return loadingIndicator_.get(); }

  static std::string errorPageHTML(const std::string& reason, const std::string& downloadText,
                                   const std::string& folderText);

 private:
  void setupLoadingIndicator();
  void setupWebView();
  void createWebView();
  void reloadAfterWebRepair();
  void handleWebViewMessage(const platform::Notification& notification);
  void didFinishLoading(NativeWebView& view, const std::optional<std::string>& url) override;
  void didFailLoading(NativeWebView& view, const platform::Error& error) override;
  void reloadContent(NativeWebView& view) override;

  const NativeWebViewEnvironment& environment_;
  MainPageContentSource content_;
  Native2WebMessageSender* mainPageSender_;
  std::shared_ptr<platform::ui::View> view_;
  std::shared_ptr<NativeWebView> webView_;
  std::shared_ptr<platform::ui::ProgressIndicator> loadingIndicator_;
  platform::ScopedObserver childMessageObserver_;
  platform::ScopedObserver repairObserver_;
  platform::WeakGuard guard_;  // last: the delayed load and the reload end quietly once the controller is gone
};

}  // namespace kz
