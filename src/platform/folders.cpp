#include "platform/folders.h"

#include "platform/build_settings_defaults.h"
#include "platform/files.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kz::platform {

EnvironmentLookup processEnvironment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) {
      return std::nullopt;
    }
    return std::string(value);
  };
}

Folders::Folders(EnvironmentLookup environment) : environment_(std::move(environment)) {}

std::optional<std::string> Folders::variable(const std::string& name) const {
  auto value = environment_(name);
  if (!value || value->empty()) {
    return std::nullopt;
  }
  return value;
}

std::optional<fs::path> Folders::absoluteVariable(const std::string& name) const {
  auto value = variable(name);
  if (!value || !fs::path(*value).is_absolute()) {
    return std::nullopt;
  }
  return fs::path(*value);
}

fs::path Folders::home() const {
  if (auto home = absoluteVariable("HOME")) {
    return *home;
  }
  if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
  return "/";
}

fs::path Folders::configHome() const { return absoluteVariable("XDG_CONFIG_HOME").value_or(home() / ".config"); }

std::optional<fs::path> Folders::userDir(const std::string& key) const {
  auto text = readWholeFile(configHome() / "user-dirs.dirs");
  if (!text.ok()) {
    return std::nullopt;
  }
  return parseUserDirsEntry(text.value(), key, home());
}

fs::path Folders::documents() const { return userDir("XDG_DOCUMENTS_DIR").value_or(home() / "Documents"); }

fs::path Folders::downloads() const { return userDir("XDG_DOWNLOAD_DIR").value_or(home() / "Downloads"); }

fs::path Folders::caches() const { return absoluteVariable("XDG_CACHE_HOME").value_or(home() / ".cache"); }

fs::path Folders::applicationSupport() const {
  return absoluteVariable("XDG_DATA_HOME").value_or(home() / ".local" / "share");
}

fs::path Folders::defaultsFolder() const { return configHome() / kBundleIdentifier; }

namespace {

fs::path currentExecutable() {
  std::error_code error;
  return fs::read_symlink("/proc/self/exe", error);
}

}  // namespace

fs::path Folders::resources() const { return resourcesBeside(currentExecutable()); }

fs::path Folders::webProcessExtensions() const { return webProcessExtensionsBeside(currentExecutable()); }

bool isInBuildFolder(const fs::path& executable) {
  std::error_code error;
  return executable.is_absolute() && fs::is_regular_file(executable.parent_path() / "CMakeCache.txt", error);
}

fs::path resourcesBeside(const fs::path& executable) {
  return isInBuildFolder(executable) ? fs::path(build_defaults::kSourceResourcesDir)
                                     : executable.parent_path() / "resources";
}

fs::path webProcessExtensionsBeside(const fs::path& executable) {
  return isInBuildFolder(executable) ? fs::path(build_defaults::kBuildWebProcessExtensionsDir)
                                     : resourcesBeside(executable) / kWebProcessExtensionsFolder;
}

namespace {

Error refusal(const fs::path& place, const std::string& why) {
  return Error("NSPOSIXErrorDomain", EPERM, place.string() + " " + why);
}

// The session's runtime folder is a place for ours only when no one else can replace what lies in it: a folder of
// the user's own that no one else may write. su without -l keeps the first user's.
Result<void> checkOwnRuntimeFolder(const fs::path& runtime) {
  struct stat info {};
  if (::stat(runtime.c_str(), &info) != 0) {
    return fileError("stat", runtime, errno);
  }
  if (!S_ISDIR(info.st_mode)) {
    return refusal(runtime, "is not a folder");
  }
  if (info.st_uid != ::getuid()) {
    return refusal(runtime, "belongs to user " + std::to_string(info.st_uid));
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return refusal(runtime, "may be written by other users");
  }
  return {};
}

// Makes the folder, or takes the one at its name when it is the user's own real folder, made private. In a shared
// folder someone else may have made the name first: a link, a file or another user's folder is never taken.
Result<void> makeOwnPrivateFolder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) {
    return fileError("mkdir", folder, errno);
  }
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    return fileError("lstat", folder, errno);
  }
  if (S_ISLNK(info.st_mode)) {
    return refusal(folder, "is a link");
  }
  if (!S_ISDIR(info.st_mode)) {
    return refusal(folder, "is not a folder");
  }
  if (info.st_uid != ::getuid()) {
    return refusal(folder, "belongs to user " + std::to_string(info.st_uid));
  }
  if ((info.st_mode & 0777) != kPrivateFolderMode && ::chmod(folder.c_str(), kPrivateFolderMode) != 0) {
    return fileError("chmod", folder, errno);
  }
  return {};
}

}  // namespace

// The session's runtime folder first, then the shared temporary folder under a name with the user's id, then the
// user's own cache. Another user can make the first two unusable but never the last, so nothing of theirs keeps
// the client from starting. Each place is chosen the same way on every call and every start of this home, so what
// one start left there (an unpacked update) the next finds. A start handing over to a client that chose another
// place still reaches it: the home's lock file names the socket.
Result<Folders::TemporaryFolder> Folders::chooseTemporaryFolder() const {
  TemporaryFolder chosen;
  const auto use = [&chosen](const fs::path& folder, const Result<void>& usable) {
    if (usable.ok()) {
      chosen.folder = folder;
      return true;
    }
    chosen.passedOver.push_back(usable.error().localizedDescription());
    return false;
  };
  if (auto runtime = absoluteVariable("XDG_RUNTIME_DIR")) {
    auto usable = checkOwnRuntimeFolder(*runtime);
    if (usable.ok()) {
      usable = makeOwnPrivateFolder(*runtime / kBundleIdentifier);
    }
    if (use(*runtime / kBundleIdentifier, usable)) {
      return chosen;
    }
  }
  const fs::path shared = absoluteVariable("TMPDIR").value_or("/tmp") /
                          (std::string(kBundleIdentifier) + "-" + std::to_string(::getuid()));
  if (use(shared, makeOwnPrivateFolder(shared))) {
    return chosen;
  }
  const fs::path own = caches() / kBundleIdentifier / "runtime";
  auto usable = ensurePrivateFolder(own.parent_path());
  if (usable.ok()) {
    usable = makeOwnPrivateFolder(own);
  }
  if (!usable.ok()) {
    return usable.error();
  }
  chosen.folder = own;
  return chosen;
}

Result<fs::path> Folders::ensureTemporaryFolder() const {
  auto chosen = chooseTemporaryFolder();
  if (!chosen.ok()) {
    return chosen.error();
  }
  return chosen.value().folder;
}

std::optional<fs::path> parseUserDirsEntry(const std::string& fileText, const std::string& key, const fs::path& home) {
  std::istringstream lines(fileText);
  std::string line;
  std::optional<fs::path> found;
  while (std::getline(lines, line)) {
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') {
      continue;
    }
    line = line.substr(start);
    if (line.rfind(key + "=", 0) != 0) {
      continue;
    }
    std::string value = line.substr(key.size() + 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ' || value.back() == '\t')) {
      value.pop_back();
    }
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
      continue;
    }
    value = value.substr(1, value.size() - 2);
    if (value == "$HOME") {
      found = home;
    } else if (value.rfind("$HOME/", 0) == 0) {
      found = home / value.substr(6);
    } else if (!value.empty() && value.front() == '/') {
      found = fs::path(value);
    }
  }
  return found;
}

}  // namespace kz::platform
