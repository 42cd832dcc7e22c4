#pragma once

#include "platform/result.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kz {

// What a finished transfer learnt of the server's answer.
struct WebPackageResponse {
  std::optional<int> httpStatus;  // none when the answer was not HTTP
  std::string mimeType;           // empty when the server named none
};

// Callbacks of one transfer. They run on the main thread: any number of progress reports, then exactly one finish,
// unless the transfer is cancelled first.
struct WebPackageTransferCallbacks {
  // Bytes written so far and bytes expected; expected is below 1 when the server announced no length.
  std::function<void(std::int64_t written, std::int64_t expected)> onProgress;
  // On success the body lies in the destination file, whatever the HTTP status.
  std::function<void(platform::Result<WebPackageResponse>)> onFinished;
};

// A transfer in flight; destroying the handle (on the main thread) cancels it, after which no callback runs.
class WebPackageTransfer {
 public:
  virtual ~WebPackageTransfer() = default;
};

struct WebPackageRequest {
  std::string url;
  std::filesystem::path destination;
  std::chrono::seconds requestTimeout{30};
  std::chrono::seconds resourceTimeout{180};
};

// Fetches one web package archive to a file. Built on the client's HTTP layer; tests put a fake in its place.
class WebPackageDownloader {
 public:
  virtual ~WebPackageDownloader() = default;
  virtual std::unique_ptr<WebPackageTransfer> download(const WebPackageRequest& request,
                                                       WebPackageTransferCallbacks callbacks) = 0;
};

}  // namespace kz
