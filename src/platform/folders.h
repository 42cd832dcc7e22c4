#pragma once

#include "platform/result.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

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
  // (<prefix>/lib/kzcloud-desktop), else the source tree's resources folder.
  fs::path resources() const;
  // A folder private to this user (0700) for temporary items; created or checked on each call.
  Result<fs::path> ensureTemporaryFolder() const;

 private:
  std::optional<std::string> variable(const std::string& name) const;
  std::optional<fs::path> absoluteVariable(const std::string& name) const;
  std::optional<fs::path> userDir(const std::string& key) const;

  EnvironmentLookup environment_;
};

// The resources of the client whose executable this is (links resolved): "resources" beside it in an installed app
// folder, else the source tree's resources folder (an executable in the build tree).
fs::path resourcesBeside(const fs::path& executable);

// Reads one entry (for example "XDG_DOCUMENTS_DIR") from the text of a user-dirs.dirs file: lines of the form
// KEY="$HOME/relative" or KEY="/absolute". Gives nothing for a missing or malformed entry.
std::optional<fs::path> parseUserDirsEntry(const std::string& fileText, const std::string& key, const fs::path& home);

}  // namespace kz::platform
