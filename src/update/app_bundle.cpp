#include "update/app_bundle.h"

#include "platform/files.h"
#include "platform/json_reading.h"
#include "platform/json_text.h"
#include "platform/process.h"

#include <nlohmann/json.hpp>


namespace kz {
namespace {

// Links are resolved where the path exists, so a link cannot carry a path out of its folder.
fs::path normalAbsolute(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(path, error);
  if (error) {
    resolved = fs::absolute(path, error);
  }
  return resolved.lexically_normal();
}

// A link in an app folder may point within it, never out of it: copied into the install, a link that leaves its
// package would lead into whatever lies beside the install.
bool linksStayInside(const fs::path& folder) {
  std::error_code error;
  const fs::path root = normalAbsolute(folder);
  for (auto entry = fs::recursive_directory_iterator(folder, error); !error && entry != fs::recursive_directory_iterator();
       entry.increment(error)) {
    if (!entry->is_symlink(error)) {
      continue;
    }
    // Checked as written too, since a link that leads nowhere yet resolves to itself.
    const fs::path target = fs::read_symlink(entry->path(), error);
    if (target.is_absolute() || !isInsideFolder((entry->path().parent_path() / target).lexically_normal(), root) ||
        !isInsideFolder(entry->path(), root)) {
      return false;
    }
  }
  return !error;
}

}  // namespace

std::optional<AppBundle> AppBundle::open(const fs::path& folder) {
  auto text = platform::readRegularFile(folder / kMetadataFile, kMaxMetadataBytes);
  if (!text) {
    return std::nullopt;
  }
  const auto metadata = platform::parseJson(*text);
  if (!metadata.is_object()) {
    return std::nullopt;
  }
  AppBundle bundle{folder, platform::jsonStringMember(metadata, kIdentifierKey), platform::jsonStringMember(metadata, kShortVersionKey), std::nullopt};
  if (auto executable = platform::jsonStringMember(metadata, kExecutableKey)) {
    const fs::path candidate = normalAbsolute(folder / *executable);
    if (!fs::path(*executable).is_absolute() && isInsideFolder(candidate, folder)) {
      bundle.executable = candidate;
    }
  }
  return bundle;
}

AppBundle RunningClient::bundleAround(const fs::path& executable) {
  if (executable.empty()) {
    return AppBundle{};
  }
  const fs::path folder = executable.parent_path();
  if (auto bundle = AppBundle::open(folder)) {
    return *bundle;
  }
  return AppBundle{folder, std::nullopt, std::nullopt, executable};
}

RunningClient RunningClient::current() {
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  return RunningClient{bundleAround(executable), executable, static_cast<int>(platform::currentProcessId())};
}

bool isAppFolder(const fs::path& folder, const std::string& identifier) {
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(folder, error))) {
    return false;
  }
  const auto bundle = AppBundle::open(folder);
  if (!bundle || bundle->identifier != identifier || !bundle->executable) {
    return false;
  }
  const auto executableStatus = fs::symlink_status(*bundle->executable, error);
  if (!fs::is_regular_file(executableStatus) ||
      (executableStatus.permissions() & fs::perms::owner_exec) == fs::perms::none) {
    return false;
  }
  // Without its web process extension the client cannot tell a press in a page's own document from one in its
  // frames.
  const fs::path module = folder / AppBundle::kResourcesFolder / platform::kWebProcessExtensionsFolder /
                          platform::kWebProcessExtensionModule;
  if (!fs::is_regular_file(fs::symlink_status(module, error))) {
    return false;
  }
  const fs::path executableTop = *bundle->executable->lexically_relative(normalAbsolute(folder)).begin();
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const fs::path name = entry.path().filename();
    if (name != AppBundle::kMetadataFile && name != executableTop && name != AppBundle::kResourcesFolder) {
      return false;
    }
  }
  return !error && linksStayInside(folder);
}

fs::path updatesFolder(const platform::Folders& folders, const std::optional<std::string>& bundleIdentifier) {
  return folders.applicationSupport() / bundleIdentifier.value_or("mac_kzcloud_cn") / "Updates";
}

bool isInsideFolder(const fs::path& path, const fs::path& folder) {
  const fs::path relative = normalAbsolute(path).lexically_relative(normalAbsolute(folder));
  return !relative.empty() && relative != "." && *relative.begin() != "..";
}

}  // namespace kz
