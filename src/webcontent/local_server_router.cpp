/*
 * Builds the HTTP answer to one request. respond() parses the bytes, then checks the Host header,
 * the method and the route in that order, so no route handler runs for a foreign host or an
 * unsupported method. The handlers look up an image, open a package file or sum up the cache, and
 * pass the result to helpers that write the head. Each head announces that the connection closes
 * and carries an allow-origin line only for the server's own pages. Small answers are one text,
 * while a package file travels as an open file beside its head.
 */
#include "webcontent/local_server_router.h"

#include "webcontent/preview_image_cache.h"
#include "webcontent/request_line_batch.h"
#include "webcontent/web_root_files.h"

#include <fmt/format.h>

#include <filesystem>
#include <map>

namespace kz {

namespace fs = std::filesystem;

namespace {

constexpr const char* kAllowMethods = "Access-Control-Allow-Methods: GET, HEAD, OPTIONS";
constexpr const char* kAllowHeaders = "Access-Control-Allow-Headers: *";

std::string reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 500:
      return "Internal Server Error";
    default:
      return "Unknown";
  }
}

// The shortest text that reads back as the same double, always with a decimal point or an exponent ("0.0", "1.5",
// "1e-05").
std::string shortestDecimal(double value) {
  // A whole number can come out of fmt without a decimal point, so "3" becomes "3.0"; the "n" in
  // the set leaves "inf" and "nan" as they are.
  std::string text = fmt::format("{}", value);
  if (text.find_first_of(".eEn") == std::string::npos) {
    text += ".0";
  }
  return text;
}

// Control characters (C0, DEL and, as UTF-8, C1) name no package file. A NUL would end the name where the file is
// opened while the type still follows the whole name, so "common.js%00.html" would serve a script as HTML.
bool holdsControlCharacter(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // C1 characters are 0xC2 followed by 0x80 to 0x9F in UTF-8: C2 85 is caught, while C2 A9 ("©")
    // passes.
    const bool c1 = byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0;
    if (byte < 0x20 || byte == 0x7F || c1) {
      return true;
    }
  }
  return false;
}

std::string statusLine(int status) { return fmt::format("HTTP/1.1 {} {}\r\n", status, reasonPhrase(status)); }

std::string originLine(const std::optional<std::string>& origin) {
  // Without an allowed origin this adds nothing at all, since a bare line break here would end the
  // head early.
  return origin ? "Access-Control-Allow-Origin: " + *origin + "\r\n" : std::string();
}

}  // namespace

// Expects the extension without its dot, in either case. An empty or unknown one is served as
// plain bytes.
std::string mimeTypeForExtension(const std::string& extension) {
  static const std::map<std::string, std::string> kTypes = {
      {"html", "text/html; charset=utf-8"},
      {"js", "application/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json; charset=utf-8"},
      {"map", "application/json; charset=utf-8"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"svg", "image/svg+xml"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
  };
  auto found = kTypes.find(lowercased(extension));
  return found == kTypes.end() ? "application/octet-stream" : found->second;
}

std::string sniffImageMimeType(std::string_view data) {
  // The WebP mark occupies bytes 8 to 11, so twelve bytes are needed before all the comparisons
  // below can be made.
  if (data.size() < 12) {
    return "application/octet-stream";
  }
  if (data.substr(0, 3) == "GIF") {
    return "image/gif";
  }
  if (data.substr(0, 3) == "\xFF\xD8\xFF") {
    return "image/jpeg";
  }
  if (data.substr(0, 4) == "\x89PNG") {
    return "image/png";
  }
  if (data.substr(8, 4) == "WEBP") {
    return "image/webp";
  }
  if (data.substr(0, 2) == "BM") {
    return "image/bmp";
  }
  return "application/octet-stream";
}

// Holds references only, so the four objects must outlive the router. The port is read again for
// each request, because the listener changes it while trying ports.
LocalServerRouter::LocalServerRouter(const std::atomic<std::uint16_t>& port, const PreviewImageCache& images,
                                     WebRootFiles& files, RequestLineBatch& lines)
    : port_(port), images_(images), files_(files), lines_(lines) {}

LocalServerRouter::Answer LocalServerRouter::respond(std::string_view requestBytes) {
  const std::optional<Request> parsed = parseLocalServerRequest(requestBytes);
  if (!parsed) {
    return sendResponse(Request(), 400, "Bad Request");
  }
  const Request& request = *parsed;
  // Logged before the Host check, so refused requests show up too.
  lines_.add("📥 收到请求: " + request.method + " " + request.target);

  // A web page elsewhere can point a name it controls at 127.0.0.1; its requests then carry that name as Host.
  if (!hostIsThisServer(request)) {
    return sendResponse(request, 400, "Bad Request");
  }
  // Answered for any path once the Host is accepted, so a browser's preflight does not depend on
  // whether the route exists.
  if (request.method == "OPTIONS") {
    return emptyResponse(request, 204);
  }
  if (request.method != "GET" && request.method != "HEAD") {
    return sendResponse(request, 405, "Method Not Allowed");
  }
  const std::string& path = request.target;
  // The target still carries its query, so these two routes match by prefix; "/" and "/status"
  // below must match the whole target.
  if (path.rfind("/screenshot", 0) == 0) {
    return screenshotAnswer(request);
  }
  if (path.rfind(kWebContentPrefix, 0) == 0) {
    return webContentAnswer(request);
  }
  if (path == "/" || path == "/status") {
    return statusAnswer(request);
  }
  return sendResponse(request, 404, "Not Found");
}

bool LocalServerRouter::hostIsThisServer(const Request& request) const {
  const auto host = request.header("host");
  if (!host) {
    return false;
  }
  const std::string given = lowercased(*host);
  // Read once, so all three names are compared with the same port. With port 8080,
  // "LOCALHOST:8080" is accepted, but "localhost" without a port is not.
  const std::uint16_t port = port_.load();
  for (const char* name : {"localhost", "127.0.0.1", "[::1]"}) {
    if (given == fmt::format("{}:{}", name, port)) {
      return true;
    }
  }
  return false;
}

// Only pages served by this server itself may read answers across origins. Not "null": pages from files have it,
// but so has any sandboxed frame of any web site, which could then read the previews of guessed devices. The front
// end's image loads need no grant. Other origins get no allow header, so a browser keeps the answer from them.
std::optional<std::string> LocalServerRouter::allowedOrigin(const Request& request) const {
  const auto origin = request.header("origin");
  if (!origin) {
    return std::nullopt;
  }
  const std::uint16_t port = port_.load();
  for (const std::string& allowed : {fmt::format("http://localhost:{}", port),
                                     fmt::format("http://127.0.0.1:{}", port), fmt::format("http://[::1]:{}", port)}) {
    if (*origin == allowed) {
      return allowed;
    }
  }
  return std::nullopt;
}

LocalServerRouter::Answer LocalServerRouter::screenshotAnswer(const Request& request) {
  // A missing item, one without "=" and one that does not decode all end in 400. "deviceId="
  // yields an empty ID, which is looked up like any other.
  const std::optional<std::string> deviceId = firstQueryValue(request.target, "deviceId");
  if (!deviceId) {
    return sendResponse(request, 400, "Missing image ID");
  }
  lines_.add("🔍 请求图片 ID: " + *deviceId);
  const std::optional<std::string> image = images_.find(*deviceId);
  if (!image) {
    lines_.add("❌ 图片不存在: " + *deviceId);
    return sendResponse(request, 404, "Image not found");
  }
  // Whole kilobytes, rounded down: 1536 bytes are logged as 1 KB.
  lines_.add(fmt::format("✅ 从内存缓存返回图片: {} ({} KB)", *deviceId, image->size() / 1024));
  return sendImageResponse(request, *image);
}

LocalServerRouter::Answer LocalServerRouter::webContentAnswer(const Request& request) {
  const auto decoded = percentDecoded(request.target);
  if (!decoded) {
    return sendResponse(request, 400, "Bad Request");
  }
  // respond() matched the prefix in the raw target and decoding leaves it unchanged, so this cut
  // stays within the text.
  std::string relative = decoded->substr(kWebContentPrefix.size());
  if (const auto pieces = splitDroppingEmpty(relative, "?"); !pieces.empty()) {
    relative = pieces.front();
  }
  // Has to follow the decoding: until then a NUL is still the harmless-looking text "%00".
  if (holdsControlCharacter(relative)) {
    return sendResponse(request, 400, "Bad Request");
  }
  std::optional<platform::FileBody> file;
  switch (files_.open(relative, file)) {
    case WebRootFiles::FileProblem::missing:
      return sendResponse(request, 404, "Not Found");
    case WebRootFiles::FileProblem::unreadable:
      return sendResponse(request, 500, "Failed to read file");
    case WebRootFiles::FileProblem::none:
      break;
  }
  // The type follows the name asked for: a link inside the package may point at a file named otherwise.
  std::string extension = fs::path(relative).extension().string();
  // fs::path gives ".js" with its dot, while the type table is keyed by "js".
  if (!extension.empty()) {
    extension.erase(0, 1);
  }
  // HEAD gets the same length and type as GET, only without the file.
  const std::uint64_t length = file->length();
  return Answer{fileHead(request, length, mimeTypeForExtension(extension)), {},
                request.isHead() ? std::nullopt : std::move(file)};
}

std::string LocalServerRouter::statusAnswer(const Request& request) {
  const PreviewImageCache::Summary cached = images_.summary();
  const double totalMegabytes = static_cast<double>(cached.totalBytes) / 1024.0 / 1024.0;
  // Doubled braces are fmt's way of writing single ones. Only numbers are filled in, so nothing
  // needs JSON escaping; 1572864 cached bytes appear as 1.5.
  const std::string json = fmt::format(
      "{{\n    \"status\": \"running\",\n    \"port\": {},\n    \"cached_images\": {},\n"
      "    \"total_size_mb\": {}\n}}",
      port_.load(), cached.count, shortestDecimal(totalMegabytes));
  return sendJSONResponse(request, json);
}

// MARK: - Responses

std::string LocalServerRouter::sendResponse(const Request& request, int status, const std::string& message) {
  lines_.add("http 发送响应 sendResponse");
  // size() counts bytes, as Content-Length requires, not characters. The empty line before the
  // message ends the head.
  return statusLine(status) + "Content-Type: text/plain; charset=utf-8\r\n" +
         fmt::format("Content-Length: {}\r\n", message.size()) + "Connection: close\r\n" +
         originLine(allowedOrigin(request)) + "\r\n" + message;
}

std::string LocalServerRouter::sendJSONResponse(const Request& request, const std::string& json) {
  lines_.add("http 发送响应 sendJSONResponse");
  return statusLine(200) + "Content-Type: application/json; charset=utf-8\r\n" +
         fmt::format("Content-Length: {}\r\n", json.size()) + "Connection: close\r\n" +
         originLine(allowedOrigin(request)) + kAllowMethods + "\r\n" + kAllowHeaders + "\r\n\r\n" + json;
}

LocalServerRouter::Answer LocalServerRouter::sendImageResponse(const Request& request, const std::string& data) {
  lines_.add("http 发送响应 sendImageResponse");
  return Answer{fileHead(request, data.size(), sniffImageMimeType(data)), request.isHead() ? std::string() : data};
}

std::string LocalServerRouter::fileHead(const Request& request, std::uint64_t length, const std::string& mimeType) {
  // Caching is forbidden because the same URL can later stand for other bytes: a new preview
  // replaces the old one under the same device ID.
  return statusLine(200) + "Content-Type: " + mimeType + "\r\n" + fmt::format("Content-Length: {}\r\n", length) +
         "Cache-Control: no-store, no-cache, must-revalidate, max-age=0\r\n" + "Pragma: no-cache\r\n" +
         "Expires: 0\r\n" + "Connection: close\r\n" + originLine(allowedOrigin(request)) + kAllowMethods + "\r\n" +
         kAllowHeaders + "\r\n\r\n";
}

std::string LocalServerRouter::emptyResponse(const Request& request, int status) {
  return statusLine(status) + "Content-Length: 0\r\n" + "Connection: close\r\n" +
         originLine(allowedOrigin(request)) + kAllowMethods + "\r\n" + kAllowHeaders + "\r\n\r\n";
}

}  // namespace kz
