#include "webcontent/http_web_package_downloader.h"

namespace kz {

namespace {

// Shared by the handle and the HTTP callbacks, all on the main thread: once the handle is gone or the transfer has
// finished, nothing more is reported (a cancelled transfer's completion included).
struct TransferState {
  bool reporting = true;
  WebPackageTransferCallbacks callbacks;
};

class HttpTransfer final : public WebPackageTransfer {
 public:
  HttpTransfer(platform::HttpTask task, std::shared_ptr<TransferState> state)
      : task_(std::move(task)), state_(std::move(state)) {}
  ~HttpTransfer() override {
    state_->reporting = false;
    task_.cancel();
  }

 private:
  platform::HttpTask task_;
  std::shared_ptr<TransferState> state_;
};

// The media type of a Content-Type value, without its parameters ("text/html; charset=utf-8" gives "text/html").
std::string mimeTypeOf(const platform::HttpResponse& response) {
  std::string type = response.header("Content-Type").value_or("");
  type = type.substr(0, type.find(';'));
  const auto first = type.find_first_not_of(" \t");
  const auto last = type.find_last_not_of(" \t");
  return first == std::string::npos ? std::string() : type.substr(first, last - first + 1);
}

}  // namespace

HttpWebPackageDownloader::HttpWebPackageDownloader(platform::HttpClient& client) : client_(client) {}

std::unique_ptr<WebPackageTransfer> HttpWebPackageDownloader::download(const WebPackageRequest& request,
                                                                       WebPackageTransferCallbacks callbacks) {
  auto state = std::make_shared<TransferState>(TransferState{true, std::move(callbacks)});
  platform::HttpRequest httpRequest;
  httpRequest.url = request.url;
  httpRequest.idleTimeout = request.requestTimeout;
  httpRequest.totalTimeout = request.resourceTimeout;
  auto progress = [state](const platform::HttpProgress& progress) {
    if (state->reporting && state->callbacks.onProgress) {
      state->callbacks.onProgress(progress.bytesReceived, progress.bytesExpectedToReceive);
    }
  };
  auto completion = [state](platform::Result<platform::HttpResponse> result) {
    if (!state->reporting) {
      return;
    }
    state->reporting = false;
    if (!result.ok()) {
      state->callbacks.onFinished(result.error());
      return;
    }
    state->callbacks.onFinished(WebPackageResponse{.httpStatus = result->status, .mimeType = mimeTypeOf(*result)});
  };
  platform::HttpTask task = client_.download(std::move(httpRequest), request.destination, std::move(progress),
                                             std::move(completion), platform::executorFor(client_.mainQueue()));
  return std::make_unique<HttpTransfer>(std::move(task), std::move(state));
}

}  // namespace kz
