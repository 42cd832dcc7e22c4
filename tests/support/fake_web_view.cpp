/*
 * Plays the part of a web view without a browser: the code under test calls the loading and script
 * methods, which record their arguments, while the test calls the navigation, message and dialog
 * methods, which report to the client. Loading does not navigate by itself; the test starts,
 * commits or fails navigation separately. Each commit gives the page a new document id, and page
 * calls and going back are matched against those ids. Without a client, events are dropped and
 * policy questions answer allow.
 */
#include "support/fake_web_view.h"

#include <algorithm>
#include <iterator>

namespace kz::testing {

FakeWebView::FakeWebView(platform::WebViewConfiguration configuration) : configuration_(std::move(configuration)) {}

void FakeWebView::loadFileURL(const std::string& url, const std::filesystem::path& readAccessFolder) {
  loads_.push_back({Load::Kind::fileURL, url, readAccessFolder, {}});
}

void FakeWebView::loadRequest(const std::string& url) { loads_.push_back({Load::Kind::request, url, {}, {}}); }

void FakeWebView::loadHTML(const std::string& html, const std::optional<std::string>& baseURL) {
  // A missing base URL is recorded as an empty string, the same as an empty one.
  loads_.push_back({Load::Kind::html, baseURL.value_or(""), {}, html});
}

void FakeWebView::evaluateScript(const std::string& script, ScriptCompletion completion) {
  scripts_.push_back(script);
  if (!completion) {
    return;
  }
  // The completion runs before this function returns, with the scripted error if one is set and
  // otherwise a null JSON value. The script is recorded either way.
  if (scriptError_) {
    std::move(completion)(*scriptError_);
  } else {
    std::move(completion)(nlohmann::json());
  }
}

void FakeWebView::callPageFunction(std::uint64_t document, const std::string& function, const std::string& text,
                                   ScriptCompletion completion) {
  // A call meant for an earlier document must not reach the page that replaced it, so it gets the
  // document-gone error and is not recorded.
  if (document != committed_.id) {
    if (completion) {
      std::move(completion)(platform::Error(platform::kDocumentGoneErrorDomain, 1, "the document no longer shows"));
    }
    return;
  }
  // Unlike evaluateScript, a scripted failure leaves no record, so pageCalls_ holds just the calls
  // that succeeded.
  if (scriptError_) {
    if (completion) {
      std::move(completion)(*scriptError_);
    }
    return;
  }
  pageCalls_.push_back({document, function, text});
  if (completion) {
    std::move(completion)(nlohmann::json());
  }
}

void FakeWebView::showPage(const std::string& url, bool replacingEntry) {
  currentURL_ = url;
  // The id grows even when the URL is the same, so a reload counts as a new document.
  committed_ = platform::PageDocument{committed_.id + 1, url};
  if (replacingEntry) {
    // Replacing keeps the history length and needs an entry to replace.
    history_.back() = committed_;
  } else {
    history_.push_back(committed_);
  }
}

bool FakeWebView::goBackToDocument(std::uint64_t document) {
  // The last entry is the page on show, so the search stops before it, and asking for the current
  // document returns false. The history must not be empty, because std::prev steps back from its
  // end.
  const auto entry = std::find_if(history_.begin(), std::prev(history_.end()),
                                  [&](const platform::PageDocument& shown) { return shown.id == document; });
  if (entry == std::prev(history_.end())) {
    return false;
  }
  ++backCount_;
  // Copied before the erase below, which invalidates the iterator.
  const std::string url = entry->url;
  // With ids 1, 2, 3 on record, going back to 1 empties the list, and the commit then appends the
  // same URL under id 4. Calls still aimed at id 1 fail afterwards.
  history_.erase(entry, history_.end());  // its commit adds it again
  startNavigation(url);
  commitNavigation();
  return true;
}

void FakeWebView::startNavigation(const std::string& url) {
  // Changes the current URL but not the committed document, so page calls still reach the old page
  // until the commit.
  currentURL_ = url;
  if (client_ != nullptr) {
    client_->webViewDidStartNavigation();
  }
}

void FakeWebView::commitNavigation(bool replacingEntry) {
  showPage(currentURL_.value_or("about:blank"), replacingEntry);
  if (client_ != nullptr) {
    client_->webViewDidCommitNavigation();
  }
}

bool FakeWebView::postMessage(const std::string& handlerName, const nlohmann::json& body) {
  const auto& names = configuration_.scriptMessageHandlerNames;
  // Names not registered in the configuration are refused, and the return value tells the test
  // whether the client got the message.
  if (client_ == nullptr || std::find(names.begin(), names.end(), handlerName) == names.end()) {
    return false;
  }
  // The sender is the committed document, even while a navigation to another URL is under way.
  client_->webViewDidReceiveScriptMessage({handlerName, body, committed_.url, committed_});
  return true;
}

platform::NavigationPolicy FakeWebView::navigate(const platform::NavigationAction& action) {
  // Reports the client's decision without acting on it; an allowed action still needs
  // startNavigation.
  return client_ != nullptr ? client_->webViewDecidePolicy(action) : platform::NavigationPolicy::allow;
}

platform::NavigationPolicy FakeWebView::respondInTopFrame(const platform::TopFrameResponse& response) {
  return client_ != nullptr ? client_->webViewDecideTopFrameResponse(response) : platform::NavigationPolicy::allow;
}

void FakeWebView::finishNavigation(const std::string& url) {
  startNavigation(url);
  commitNavigation();
  if (client_ != nullptr) {
    client_->webViewDidFinishNavigation();
  }
}

void FakeWebView::failNavigation(const platform::Error& error, bool provisional) {
  if (client_ != nullptr) {
    client_->webViewDidFailNavigation(error, provisional);
  }
}

void FakeWebView::terminateWebProcess(platform::WebProcessTermination reason) {
  if (client_ != nullptr) {
    client_->webViewWebProcessTerminated(reason);
  }
}

void FakeWebView::runDialog(const platform::ScriptDialog& dialog) {
  if (client_ == nullptr) {
    return;
  }
  // The reply captures the answer list instead of the view, so a client may answer after this call
  // returns without going through the view.
  client_->webViewRunScriptDialog(dialog, [answers = dialogAnswers_](platform::ScriptDialogAnswer answer) {
    answers->push_back(std::move(answer));
  });
}

void FakeWebView::chooseFiles(const platform::FileChooserRequest& request) {
  if (client_ == nullptr) {
    return;
  }
  client_->webViewRunFileChooser(request, [choices = fileChoices_](FileChoice chosen) {
    choices->push_back(std::move(chosen));
  });
}

bool FakeWebView::openContextMenu() { return client_ != nullptr && client_->webViewShouldShowContextMenu(); }

std::vector<nlohmann::json> FakeWebView::deliveredMessages() const {
  std::vector<nlohmann::json> messages;
  for (const auto& call : pageCalls_) {
    if (call.function == "receiveNativeMessage") {
      // Parsing throws if the recorded text is not valid JSON, so a malformed message fails
      // loudly.
      messages.push_back(nlohmann::json::parse(call.text));
    }
  }
  return messages;
}

std::shared_ptr<platform::WebView> FakeWebViewFactory::createWebView(
    const platform::WebViewConfiguration& configuration) {
  auto view = std::make_shared<FakeWebView>(configuration);
  // Keeps a handle on the view so the test can drive what the code under test created.
  created_.push_back(view);
  return view;
}

}  // namespace kz::testing
