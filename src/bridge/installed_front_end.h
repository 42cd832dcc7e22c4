#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kz {

// Tells the pages of the installed front end from everything else: a file inside one of its folders (the installed
// web packages, the built-in package) or the local server's "/web-content/" pages. Only these pages, and the HTML a
// web view loaded itself, reach the native handlers.
class InstalledFrontEnd {
 public:
  using Folders = std::function<std::vector<std::filesystem::path>()>;
  using Port = std::function<std::optional<std::uint16_t>()>;

  InstalledFrontEnd(Folders folders, Port localServerPort);

  bool isFrontEndPage(const std::string& url) const;
  // A front-end address that can hold a document: a file of the front end must be there as a regular file (a folder
  // would show the engine's file listing, a missing file its error); a local server's page is judged by its response.
  bool canHoldDocument(const std::string& url) const;
  // Any address of the client's local server, whatever its path: a loopback host at that server's port.
  bool isLocalServerAddress(const std::string& url) const;

 private:
  bool isInsideFolders(const std::filesystem::path& file) const;

  Folders folders_;
  Port localServerPort_;
};

}  // namespace kz
