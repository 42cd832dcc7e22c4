/*
 * Classifies addresses by comparing them with folders and a port that two callbacks supply afresh
 * on each question. File addresses are compared as resolved paths, local server addresses by host,
 * port and path. A missing callback, an unknown port or an address that does not parse gives no.
 */
#include "bridge/installed_front_end.h"

#include "platform/web/web_url.h"

namespace kz {

namespace fs = std::filesystem;

namespace {

// The path with symbolic links resolved as far as it exists, so a link cannot lead out of a folder.
fs::path resolved(const fs::path& path) {
  // The error code keeps an unreadable path from throwing; the path is then only tidied as text,
  // with its links unresolved.
  std::error_code error;
  auto canonical = fs::weakly_canonical(path, error);
  return error ? path.lexically_normal() : canonical;
}

// Compares whole path components: from /a/web, the file /a/web2/x is "../web2/x" and is refused,
// though the texts share a beginning. The folder itself gives "." and does not count, nor do paths
// with no relative form.
bool isWithin(const fs::path& file, const fs::path& folder) {
  auto relative = file.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

}  // namespace

InstalledFrontEnd::InstalledFrontEnd(Folders folders, Port localServerPort)
    : folders_(std::move(folders)), localServerPort_(std::move(localServerPort)) {}

bool InstalledFrontEnd::isInsideFolders(const fs::path& file) const {
  // Both sides are resolved, since a folder reached through a link would otherwise not match its
  // own files.
  const fs::path target = resolved(file);
  for (const auto& folder : folders_ ? folders_() : std::vector<fs::path>{}) {
    if (!folder.empty() && isWithin(target, resolved(folder))) {
      return true;
    }
  }
  return false;
}

bool InstalledFrontEnd::isFrontEndPage(const std::string& url) const {
  auto parts = platform::parseUrl(url);
  if (!parts) {
    return false;
  }
  if (parts->scheme == "file") {
    return (parts->host.empty() || parts->host == "localhost") && isInsideFolders(parts->path);
  }
  if (parts->scheme != "http") {
    return false;
  }
  auto port = localServerPort_ ? localServerPort_() : std::nullopt;
  const bool loopback = parts->host == "localhost" || parts->host == "127.0.0.1";
  // The port is tested for presence before it is compared, so without a running server's port
  // nothing matches. The path must keep its closing slash: "/web-content/a.html" passes,
  // "/web-content" does not.
  return loopback && port && parts->port == port && parts->path.rfind("/web-content/", 0) == 0 &&
         parts->path.find("/../") == std::string::npos;
}

// Looks at neither scheme nor path, so it also covers server addresses that isFrontEndPage
// refuses.
bool InstalledFrontEnd::isLocalServerAddress(const std::string& url) const {
  const auto parts = platform::parseUrl(url);
  const auto port = localServerPort_ ? localServerPort_() : std::nullopt;
  return parts && port && parts->port == port && platform::isLoopbackHost(parts->host);
}

bool InstalledFrontEnd::canHoldDocument(const std::string& url) const {
  if (!isFrontEndPage(url)) {
    return false;
  }
  // Used without a check because isFrontEndPage has already parsed the same text.
  const auto parts = platform::parseUrl(url);
  std::error_code error;
  return parts->scheme != "file" || fs::is_regular_file(parts->path, error);
}

}  // namespace kz
