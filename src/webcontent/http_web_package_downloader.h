#pragma once

#include "platform/http.h"
#include "webcontent/web_package_downloader.h"

namespace kz {

// Web package transfers over the client's HTTP layer, reported on the main queue.
class HttpWebPackageDownloader final : public WebPackageDownloader {
 public:
  explicit HttpWebPackageDownloader(platform::HttpClient& client);

  std::unique_ptr<WebPackageTransfer> download(const WebPackageRequest& request,
                                               WebPackageTransferCallbacks callbacks) override;

 private:
  platform::HttpClient& client_;
};

}  // namespace kz
