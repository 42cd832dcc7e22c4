#include "support/fake_web_view.h"

#include <algorithm>

namespace kz::testing {

FakeWebView::FakeWebView(platform::WebViewConfiguration configuration) : configuration_(std::move(configuration)) {}

void FakeWebView::loadFileURL(const std::string& url, const std::filesystem::path& readAccessFolder) {
  loads_.push_back({Load::Kind::fileURL, url, readAccessFolder, {}});
}

void FakeWebView::loadRequest(const std::string& url) { loads_.push_back({Load::Kind::request, url, {}, {}}); }

void FakeWebView::loadHTML(const std::string& html, const std::optional<std::string>& baseURL) {
  loads_.push_back({Load::Kind::html, baseURL.value_or(""), {}, html});
}

void FakeWebView::evaluateScript(const std::string& script, ScriptCompletion completion) {
  scripts_.push_back(script);
  if (!completion) {
    return;
  }
  if (scriptError_) {
    std::move(completion)(*scriptError_);
  } else {
    std::move(completion)(nlohmann::json());
  }
}

bool FakeWebView::postMessage(const std::string& handlerName, const nlohmann::json& body) {
  const auto& names = configuration_.scriptMessageHandlerNames;
  if (client_ == nullptr || std::find(names.begin(), names.end(), handlerName) == names.end()) {
    return false;
  }
  client_->webViewDidReceiveScriptMessage({handlerName, body, currentURL_.value_or("about:blank")});
  return true;
}

platform::NavigationPolicy FakeWebView::navigate(const platform::NavigationAction& action) {
  return client_ != nullptr ? client_->webViewDecidePolicy(action) : platform::NavigationPolicy::allow;
}

void FakeWebView::finishNavigation(const std::string& url) {
  currentURL_ = url;
  if (client_ != nullptr) {
    client_->webViewDidStartNavigation();
    client_->webViewDidFinishNavigation();
  }
}

void FakeWebView::failNavigation(const platform::Error& error, bool provisional) {
  if (client_ != nullptr) {
    client_->webViewDidFailNavigation(error, provisional);
  }
}

void FakeWebView::runDialog(const platform::ScriptDialog& dialog) {
  if (client_ == nullptr) {
    return;
  }
  client_->webViewRunScriptDialog(dialog, [answers = dialogAnswers_](platform::ScriptDialogAnswer answer) {
    answers->push_back(std::move(answer));
  });
}

bool FakeWebView::openContextMenu() { return client_ != nullptr && client_->webViewShouldShowContextMenu(); }

std::optional<std::string> FakeWebView::messageTextInScript(const std::string& script) {
  static const std::string kStart = "window.receiveNativeMessage('";
  static const std::string kEnd = "');\n        return null;";
  const auto start = script.find(kStart);
  const auto end = script.rfind(kEnd);
  if (start == std::string::npos || end == std::string::npos || end < start + kStart.size()) {
    return std::nullopt;
  }
  std::string text;
  for (size_t index = start + kStart.size(); index < end; ++index) {
    char c = script[index];
    if (c == '\\' && index + 1 < end) {
      c = script[++index];
      c = c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    }
    text.push_back(c);
  }
  return text;
}

std::vector<nlohmann::json> FakeWebView::deliveredMessages() const {
  std::vector<nlohmann::json> messages;
  for (const auto& script : scripts_) {
    if (auto text = messageTextInScript(script)) {
      messages.push_back(nlohmann::json::parse(*text));
    }
  }
  return messages;
}

std::shared_ptr<platform::WebView> FakeWebViewFactory::createWebView(
    const platform::WebViewConfiguration& configuration) {
  auto view = std::make_shared<FakeWebView>(configuration);
  created_.push_back(view);
  return view;
}

}  // namespace kz::testing
