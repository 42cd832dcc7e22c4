#pragma once

#include "platform/web/web_view.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kz::testing {

// A scripted web view: records what it was asked to load and evaluate, and lets the test act as the page and the
// engine (post script messages, finish or fail navigations, ask for dialogs, open the context menu).
class FakeWebView final : public platform::WebView {
 public:
  struct Load {
    enum class Kind { fileURL, request, html } kind;
    std::string url;  // the file URL or request address; the base URL for HTML
    std::filesystem::path readAccessFolder;
    std::string html;
  };

  explicit FakeWebView(platform::WebViewConfiguration configuration);

  // platform::WebView
  void setClient(platform::WebViewClient* client) override { client_ = client; }
  void loadFileURL(const std::string& url, const std::filesystem::path& readAccessFolder) override;
  void loadRequest(const std::string& url) override;
  void loadHTML(const std::string& html, const std::optional<std::string>& baseURL) override;
  void stopLoading() override { ++stopCount_; }
  void evaluateScript(const std::string& script, ScriptCompletion completion) override;
  void callPageFunction(std::uint64_t document, const std::string& function, const std::string& text,
                        ScriptCompletion completion) override;
  std::optional<platform::PageDocument> committedDocument() const override { return committed_; }
  std::optional<std::string> currentURL() const override { return currentURL_; }
  // Goes back as a navigation that starts and commits at once.
  bool goBackToDocument(std::uint64_t document) override;
  void setInspectable(bool inspectable) override { inspectable_ = inspectable; }
  bool isInspectable() const override { return inspectable_; }

  // The page side: the committed document posts. A message to a handler name the view was not made with is not
  // delivered (false).
  bool postMessage(const std::string& handlerName, const nlohmann::json& body);
  // A new document of the address is committed, quietly, in a new history entry or in place of the current one.
  void showPage(const std::string& url, bool replacingEntry = false);
  // The engine side. A view starts with a committed blank document.
  platform::NavigationPolicy navigate(const platform::NavigationAction& action);
  // The response of a new top-frame document arrives, before that document replaces the one showing.
  platform::NavigationPolicy respondInTopFrame(const platform::TopFrameResponse& response);
  // An HTML page's answer from that address.
  platform::NavigationPolicy respondInTopFrame(const std::string& url) {
    return respondInTopFrame({url, "text/html", 200, false});
  }
  // A top-frame navigation to the address starts: the view's address names it at once, the document that showed
  // stays until it commits.
  void startNavigation(const std::string& url);
  void commitNavigation(bool replacingEntry = false);
  // Starts, commits and finishes a navigation to the address.
  void finishNavigation(const std::string& url);
  void failNavigation(const platform::Error& error, bool provisional);
  // The process that ran the page ends.
  void terminateWebProcess(platform::WebProcessTermination reason);
  // Runs a dialog; the answer lands in dialogAnswers() once the host completes it.
  void runDialog(const platform::ScriptDialog& dialog);
  bool openContextMenu();
  // The page's file field asks for files; the answer lands in fileChoices() once the host completes it.
  void chooseFiles(const platform::FileChooserRequest& request);
  // The page prints: whether the host lets the print dialog open.
  bool print(const platform::PrintRequest& request) { return client_ != nullptr && client_->webViewShouldPrint(request); }
  // The next script evaluations fail with this error.
  void failScriptsWith(std::optional<platform::Error> error) { scriptError_ = std::move(error); }

  const platform::WebViewConfiguration& configuration() const { return configuration_; }
  const std::vector<Load>& loads() const { return loads_; }
  const std::vector<std::string>& evaluatedScripts() const { return scripts_; }
  struct PageCall {
    std::uint64_t document;
    std::string function;
    std::string text;
  };
  // The page functions called in the document that showed, in order.
  const std::vector<PageCall>& pageCalls() const { return pageCalls_; }
  // The JSON messages handed to `window.receiveNativeMessage`, in order.
  std::vector<nlohmann::json> deliveredMessages() const;
  const std::vector<platform::ScriptDialogAnswer>& dialogAnswers() const { return *dialogAnswers_; }
  using FileChoice = std::optional<std::vector<std::filesystem::path>>;
  const std::vector<FileChoice>& fileChoices() const { return *fileChoices_; }
  int stopCount() const { return stopCount_; }
  int backCount() const { return backCount_; }
  platform::WebViewClient* client() const { return client_; }

 private:
  platform::WebViewConfiguration configuration_;
  platform::WebViewClient* client_ = nullptr;
  std::vector<Load> loads_;
  std::vector<std::string> scripts_;
  std::vector<PageCall> pageCalls_;
  std::optional<std::string> currentURL_;
  platform::PageDocument committed_{1, "about:blank"};
  std::vector<platform::PageDocument> history_{committed_};  // oldest first
  std::optional<platform::Error> scriptError_;
  std::shared_ptr<std::vector<FileChoice>> fileChoices_ = std::make_shared<std::vector<FileChoice>>();
  std::shared_ptr<std::vector<platform::ScriptDialogAnswer>> dialogAnswers_ =
      std::make_shared<std::vector<platform::ScriptDialogAnswer>>();
  bool inspectable_ = false;
  int stopCount_ = 0;
  int backCount_ = 0;
};

class FakeWebViewFactory final : public platform::WebViewFactory {
 public:
  std::shared_ptr<platform::WebView> createWebView(const platform::WebViewConfiguration& configuration) override;

  // The views made so far, oldest first; null once a view is gone.
  std::shared_ptr<FakeWebView> view(size_t index) const { return created_.at(index).lock(); }
  size_t createdCount() const { return created_.size(); }

 private:
  std::vector<std::weak_ptr<FakeWebView>> created_;
};

}  // namespace kz::testing
