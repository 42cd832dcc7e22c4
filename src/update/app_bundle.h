#pragma once

#include "platform/folders.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace kz {

namespace fs = std::filesystem;

// An app folder and what its metadata file says about the client in it: "<prefix>/lib/kzcloud-desktop" when
// installed, "<name>.app" inside an update package. The layout is described in docs/update-package.md.
struct AppBundle {
  static constexpr const char* kMetadataFile = "Info.json";
  static constexpr std::uintmax_t kMaxMetadataBytes = 1024 * 1024;
  static constexpr const char* kIdentifierKey = "CFBundleIdentifier";
  static constexpr const char* kShortVersionKey = "CFBundleShortVersionString";
  static constexpr const char* kExecutableKey = "CFBundleExecutable";
  static constexpr const char* kResourcesFolder = "resources";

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

  // From /proc/self/exe (links resolved, so "<prefix>/bin/kzcloud-desktop" leads into the app folder): the
  // executable's folder, with its metadata when it holds the metadata file.
  static RunningClient current();
  static AppBundle bundleAround(const fs::path& executable);
};

// Whether the folder is one the self-update may replace or install: a real folder (not a link) holding the metadata
// file with this identifier, the executable it names as a regular executable file, and nothing at its top but the
// metadata file, that executable (or the folder it lies in) and the resources folder, with the web process
// extension in resources/web-process-extensions, and no link in it leading out of it. A build folder or a prefix
// with other programs' files fails, so an update can never take them with it.
bool isAppFolder(const fs::path& folder, const std::string& identifier);

// Application Support / <bundle identifier, else "mac_kzcloud_cn"> / "Updates".
fs::path updatesFolder(const platform::Folders& folders, const std::optional<std::string>& bundleIdentifier);

// Whether path lies strictly inside folder, both taken lexically after making them absolute and normal.
bool isInsideFolder(const fs::path& path, const fs::path& folder);

}  // namespace kz
