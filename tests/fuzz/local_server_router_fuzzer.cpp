// The local server's answers to any request bytes: whatever the path holds (dots, encoded separators, links out of
// the folder), a file is answered only from beneath the web root, to GET with its bytes and to HEAD with its length.

#include "fuzz/fuzz_support.h"
#include "platform/net.h"
#include "webcontent/local_server_router.h"
#include "webcontent/preview_image_cache.h"
#include "webcontent/request_line_batch.h"
#include "webcontent/web_root_files.h"

#include <atomic>
#include <fstream>

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInsideMark = "inside the web root";
constexpr std::string_view kOutsideMark = "OUTSIDE THE WEB ROOT";
constexpr std::uint16_t kPort = 4242;
// The files beneath the web root have these lengths, which no file outside it has: a HEAD answer shows only the
// length of the file it found.
constexpr std::size_t kPageLength = 1001;
constexpr std::size_t kScriptLength = 1002;

void writeFile(const fs::path& path, std::string_view contents) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}

std::string insideContents(std::size_t length) {
  std::string contents(kInsideMark);
  contents.resize(length, '.');
  return contents;
}

// <scratch>/web is the web root: a package version with a page and a script, and links that lead out of it. Beside
// it lie files that must never be served.
fs::path makeWebRoot() {
  const fs::path base = kz::fuzz::scratchFolder();
  const fs::path root = base / "web";
  writeFile(root / "1.0" / "index.html", insideContents(kPageLength));
  writeFile(root / "1.0" / "js" / "app.js", insideContents(kScriptLength));
  writeFile(base / "secret.txt", std::string(kOutsideMark) + " secret");
  writeFile(base / "web.staging" / "index.html", std::string(kOutsideMark) + " staging");
  fs::create_symlink("../secret.txt", root / "secret-link");
  fs::create_symlink(base, root / "1.0" / "up");
  fs::create_symlink(base / "secret.txt", root / "absolute-link");
  return root;
}

struct Server {
  fs::path root = makeWebRoot();
  std::atomic<std::uint16_t> port{kPort};
  kz::PreviewImageCache images;
  kz::WebRootFiles files{[this] { return root; }};
  kz::platform::NetworkThread network;
  kz::RequestLineBatch lines{[](const std::string&) {}, network};
  kz::LocalServerRouter router{port, images, files, lines};

  Server() { images.store("GIF89a image bytes", "7"); }
};

std::string fileContents(const kz::platform::FileBody& file) {
  std::string contents(file.length(), '\0');
  const ssize_t read = pread(file.fd(), contents.data(), contents.size(), 0);
  KZ_FUZZ_CHECK(read == static_cast<ssize_t>(contents.size()));
  return contents;
}

std::uint64_t contentLength(const std::string& head) {
  constexpr std::string_view kName = "\r\nContent-Length: ";
  const std::size_t found = head.find(kName);
  KZ_FUZZ_CHECK(found != std::string::npos);
  return std::stoull(head.substr(found + kName.size()));
}

bool asksForAFile(const std::string& bytes) {
  const auto request = kz::parseLocalServerRequest(bytes);
  return request && request->target.rfind(kz::kWebContentPrefix, 0) == 0;
}

// An odd first byte makes the rest the target of a request this server would take, so the input reaches the file
// routes without having to guess the Host line; an even one sends the rest as it is.
std::string requestBytes(std::string_view input) {
  if (input.empty() || (static_cast<unsigned char>(input.front()) & 1) == 0) {
    return std::string(input.empty() ? input : input.substr(1));
  }
  return "GET " + std::string(input.substr(1)) + " HTTP/1.1\r\nHost: localhost:" + std::to_string(kPort) + "\r\n\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Server server;
  const std::string request = requestBytes(kz::fuzz::asText(data, size));
  const kz::LocalServerAnswer answer = server.router.respond(request);

  KZ_FUZZ_CHECK(answer.head.rfind("HTTP/1.1 ", 0) == 0);
  KZ_FUZZ_CHECK(answer.head.find(kOutsideMark) == std::string::npos);
  KZ_FUZZ_CHECK(answer.body.find(kOutsideMark) == std::string::npos);
  if (answer.file) {
    KZ_FUZZ_CHECK(answer.head.rfind("HTTP/1.1 200 OK\r\n", 0) == 0);
    const std::string contents = fileContents(*answer.file);
    KZ_FUZZ_CHECK(contents.rfind(kInsideMark, 0) == 0);
  }
  if (answer.head.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 && asksForAFile(request)) {
    const std::uint64_t length = contentLength(answer.head);
    KZ_FUZZ_CHECK(length == kPageLength || length == kScriptLength);
  }
  return 0;
}
