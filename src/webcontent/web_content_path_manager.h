#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kz {

namespace fs = std::filesystem;

// A version text made fit to name a folder: every Unicode scalar that is not a letter, mark or digit, ".", "_"
// or "-" becomes one "_" ("1.2 beta/3" gives "1.2_beta_3"). Bytes that are not valid UTF-8 count as one scalar each.
std::string sanitizeWebVersion(std::string_view version);

// Whether a sanitised version may name a folder of its own: an empty or all-dots name would stand for the web root
// or a folder above it, whose contents the installer deletes.
bool isUsableVersionFolderName(std::string_view sanitizedVersion);

// Where the web packages live: the folder "KZYWebContent" in the Documents folder, one folder per version, each
// with its entry page "pc/index.html". A small value, copied by readers on other threads.
struct WebContentPathManager {
  std::string logPrefix = "[WebPath]";
  // The application container's Documents folder, from which older packages are moved; on Linux there is no
  // container and it is the user's Documents folder itself.
  fs::path sandboxDocumentsPath;
  std::string indexRelativePath = "pc/index.html";
  std::optional<fs::path> authorizedDocumentsPath;
  // The user's real Documents folder (the XDG documents folder).
  fs::path userDocumentsPath;

  fs::path documentsDirectory() const;
  fs::path webRootDirectory() const;
  // web root / sanitised version, or nothing when the sanitised name is refused.
  std::optional<fs::path> versionDirectory(std::string_view version) const;
  // The entry page of the version when something exists there.
  std::optional<fs::path> entryFileURL(std::string_view version) const;
  // The folder names directly inside the web root, in code-point order (no numeric reading: 0.10.2 < 0.6.87).
  std::vector<std::string> availableVersions() const;
  // The preferred version (sanitised) when installed, else the greatest installed version in text order.
  std::optional<std::string> resolveVersion(std::string_view preferredVersion) const;
};

inline constexpr const char* kWebRootFolderName = "KZYWebContent";

}  // namespace kz
