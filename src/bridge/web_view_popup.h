#pragma once

#include "bridge/native_web_view.h"
#include "platform/notification_center.h"
#include "platform/ui/color.h"
#include "platform/ui/window.h"
#include "platform/weak_guard.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace kz {

struct WebViewPopupConfig {
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<std::string> url;
  std::optional<std::string> htmlString;
  // May end in "#fragment".
  std::optional<std::string> localFilePath;
  bool resizable = true;
  bool showTitleBar = true;
  platform::ui::Color backgroundColor = platform::ui::Color::calibratedWhite(1, 1);
};

// What pop-ups need beyond the web view hosts' shared environment.
struct WebViewPopupEnvironment {
  const NativeWebViewEnvironment& webViews;
  // The local server's address of a file inside the web package folder, or none.
  std::function<std::optional<std::string>(const std::string& localPath)> webContentURL;
  // Brings the application to the front even while another one is active.
  std::function<void()> activateApplication;
  PrintLine printLine = printToStandardOutput;
};

// One pop-up window showing a page of the front end; its page receives the main page's messages. Main thread only.
class WebViewPopupController final : public platform::ui::WindowDelegate,
                                     public NativeWebViewDelegate,
                                     public std::enable_shared_from_this<WebViewPopupController> {
 public:
  static std::shared_ptr<WebViewPopupController> make(const WebViewPopupEnvironment& environment,
                                                      WebViewPopupConfig config);
  WebViewPopupController(const WebViewPopupEnvironment& environment, WebViewPopupConfig config);
  ~WebViewPopupController() override;

  const std::shared_ptr<platform::ui::Window>& window() const { return window_; }
  NativeWebView* webView() const { return webView_.get(); }
  const WebViewPopupConfig& config() const { return config_; }
  std::function<void()> onClose;

  void close();

 private:
  void setupWindow();
  void setupWebView();
  void loadContent();
  void handleWebViewMessage(const platform::Notification& notification);
  bool windowShouldClose(platform::ui::Window&) override { return true; }
  void windowWillClose(platform::ui::Window&) override;
  void didFinishLoading(NativeWebView& view, const std::optional<std::string>& url) override;
  void didFailLoading(NativeWebView& view, const platform::Error& error) override;
  void reloadContent(NativeWebView&) override { loadContent(); }

  const WebViewPopupEnvironment& environment_;
  WebViewPopupConfig config_;
  std::shared_ptr<platform::ui::Window> window_;
  std::shared_ptr<NativeWebView> webView_;
  platform::ScopedObserver mainMessageObserver_;
  platform::WeakGuard guard_;  // last
};

// Keeps at most one pop-up per route of the front end and forgets a pop-up once its window closed. Every caller
// is on the main thread, so the table is confined to it; the removal runs on a later turn of the main queue, after
// the closing window has finished with its controller.
class WebViewPopupManager {
 public:
  explicit WebViewPopupManager(const WebViewPopupEnvironment& environment) : environment_(environment) {}

  // The route part of a page location: the piece after the first "#" up to its "?", or, without a fragment, the
  // location up to its "?".
  static std::string popupKey(const std::string& location);

  // The pop-up of the key, brought to the front, or a new one made from the config.
  std::shared_ptr<WebViewPopupController> open(const std::string& key, const std::string& location,
                                               const WebViewPopupConfig& config,
                                               std::function<void()> closeCallback = nullptr);
  // Opens the pop-up of a location: the key comes from it, the config is the default one with the title.
  std::shared_ptr<WebViewPopupController> openLocalPage(const std::string& localFilePath, const std::string& title,
                                                        double width, double height);
  size_t count() const { return activePopups_.size(); }

 private:
  void removePopup(const std::string& key);
  void bringToFront(const std::shared_ptr<WebViewPopupController>& controller);
  void printKeyAndLocation(const std::string& headline, const std::string& key, const std::string& location);

  const WebViewPopupEnvironment& environment_;
  std::map<std::string, std::shared_ptr<WebViewPopupController>> activePopups_;
  platform::WeakGuard guard_;  // last
};

}  // namespace kz
