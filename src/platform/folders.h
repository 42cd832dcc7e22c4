#pragma once

#include "platform/result.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kz::platform {

namespace fs = std::filesystem;

inline constexpr const char* kBundleIdentifier = "com.kzcloud.desktop";

using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

EnvironmentLookup processEnvironment();

// The client's standard folders on Linux, resolved from HOME and the XDG variables of the given environment, so
// tests point everything at a temporary folder. Nothing is created except by ensureTemporaryFolder.
class Folders {
 public:
  explicit Folders(EnvironmentLookup environment = processEnvironment());

  fs::path home() const;
  fs::path configHome() const;
  fs::path documents() const;
  fs::path downloads() const;
  fs::path caches() const;
  fs::path applicationSupport() const;
  // Where the user defaults suites live: one JSON file per suite.
  fs::path defaultsFolder() const;
  // The resources the client ships: "resources" beside the executable in its installed app folder
  // (<prefix>/lib/kzcloud-desktop), or the source tree's resources folder for a client run from its build folder.
  fs::path resources() const;
  // The folder of the module the web engine loads into the web views' processes, by the same rule.
  fs::path webProcessExtensions() const;
  // A folder private to this user (0700) for temporary items (the single-instance socket, an update's unpacked
  // folder, a download being unpacked); created or checked on each call.
  Result<fs::path> ensureTemporaryFolder() const;
  struct TemporaryFolder {
    fs::path folder;
    // Each place passed over on the way, and why: one line each.
    std::vector<std::string> passedOver;
  };
  // The same folder, with the places passed over for it.
  Result<TemporaryFolder> chooseTemporaryFolder() const;

 private:
  std::optional<std::string> variable(const std::string& name) const;
  std::optional<fs::path> absoluteVariable(const std::string& name) const;
  std::optional<fs::path> userDir(const std::string& key) const;

  EnvironmentLookup environment_;
};

// Where an app folder's resources hold the module the web engine loads into the web views' processes.
inline constexpr const char* kWebProcessExtensionsFolder = "web-process-extensions";
inline constexpr const char* kWebProcessExtensionModule = "libkz-web-process-extension.so";

// Whether the executable (links resolved) is one in a CMake build folder: its cache lies beside it.
bool isInBuildFolder(const fs::path& executable);
// The resources of the client whose executable this is (links resolved): the source tree's resources folder for an
// executable in the build folder, else "resources" beside it in its app folder. An installed client never reads
// the build machine's folders, even when its own are missing: those paths may not exist here, or be anyone's.
fs::path resourcesBeside(const fs::path& executable);
// Its web process extension's folder: the build folder's, or "web-process-extensions" in its resources.
fs::path webProcessExtensionsBeside(const fs::path& executable);

// Reads one entry (for example "XDG_DOCUMENTS_DIR") from the text of a user-dirs.dirs file: lines of the form
// KEY="$HOME/relative" or KEY="/absolute". Gives nothing for a missing or malformed entry.
std::optional<fs::path> parseUserDirsEntry(const std::string& fileText, const std::string& key, const fs::path& home);

}  // namespace kz::platform
