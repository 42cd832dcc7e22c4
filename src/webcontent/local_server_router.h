#pragma once

#include "platform/net.h"
#include "webcontent/local_server_request.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kz {

class PreviewImageCache;
class RequestLineBatch;
class WebRootFiles;

// One answer: the head and a body, which a package file sends straight from the file.
struct LocalServerAnswer {
  // Implicit: every small answer is one text.
  LocalServerAnswer(std::string whole) : head(std::move(whole)) {}
  LocalServerAnswer(std::string head, std::string body, std::optional<platform::FileBody> file = std::nullopt)
      : head(std::move(head)), body(std::move(body)), file(std::move(file)) {}
  std::string head;
  std::string body;
  std::optional<platform::FileBody> file;
};

// Answers one request's bytes by its route: "/screenshot" from the preview images, "/web-content/" from the files
// beneath the web root, "/" and "/status" with the status document. Runs on the server's queue.
class LocalServerRouter {
 public:
  using Answer = LocalServerAnswer;
  using Request = LocalServerRequest;

  // `port` is the server's current port, which the Host and Origin of a request must name.
  LocalServerRouter(const std::atomic<std::uint16_t>& port, const PreviewImageCache& images, WebRootFiles& files,
                    RequestLineBatch& lines);

  Answer respond(std::string_view requestBytes);

 private:
  bool hostIsThisServer(const Request& request) const;
  std::optional<std::string> allowedOrigin(const Request& request) const;
  Answer screenshotAnswer(const Request& request);
  Answer webContentAnswer(const Request& request);
  std::string statusAnswer(const Request& request);

  std::string sendResponse(const Request& request, int status, const std::string& message);
  Answer sendImageResponse(const Request& request, const std::string& data);
  std::string sendJSONResponse(const Request& request, const std::string& json);
  std::string fileHead(const Request& request, std::uint64_t length, const std::string& mimeType);
  std::string emptyResponse(const Request& request, int status);

  const std::atomic<std::uint16_t>& port_;
  const PreviewImageCache& images_;
  WebRootFiles& files_;
  RequestLineBatch& lines_;
};

// The Content-Type of a web package file by its extension.
std::string mimeTypeForExtension(const std::string& extension);
// The Content-Type of an image judged by its first bytes.
std::string sniffImageMimeType(std::string_view data);

}  // namespace kz
