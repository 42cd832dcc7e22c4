#pragma once

#include "platform/folders.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kz {

namespace fs = std::filesystem;

// An install folder ("<name>.app") and what its metadata file says about the client in it. The layout is described
// in docs/update-package.md.
struct AppBundle {
  static constexpr const char* kMetadataFile = "Info.json";
  static constexpr const char* kIdentifierKey = "CFBundleIdentifier";
  static constexpr const char* kShortVersionKey = "CFBundleShortVersionString";
  static constexpr const char* kExecutableKey = "CFBundleExecutable";

  fs::path path;
  std::optional<std::string> identifier;
  std::optional<std::string> shortVersion;
  std::optional<fs::path> executable;  // absolute, inside path

  // Nothing when the folder has no readable metadata file holding a JSON object. A member of the wrong type counts
  // as absent; an executable that would lie outside the folder too.
  static std::optional<AppBundle> open(const fs::path& folder);
};

// The running client: its install folder, bundle and executable, and its process ID.
struct RunningClient {
  AppBundle bundle;
  fs::path executable;
  int processID = 0;

  // From /proc/self/exe: the install folder is the executable's folder when it holds the metadata file, else its
  // parent when that does (an installed "<prefix>/bin/<executable>"), else the executable's folder with no metadata.
  static RunningClient current();
  static AppBundle bundleAround(const fs::path& executable);
};

// Application Support / <bundle identifier, else "mac_kzcloud_cn"> / "Updates".
fs::path updatesFolder(const platform::Folders& folders, const std::optional<std::string>& bundleIdentifier);

// Whether path lies strictly inside folder, both taken lexically after making them absolute and normal.
bool isInsideFolder(const fs::path& path, const fs::path& folder);

}  // namespace kz
