#include "platform/folders.h"

#include "platform/build_settings_defaults.h"
#include "platform/files.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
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

// Whether another user could replace this folder on the way to ours, or an entry in it: a folder or link of theirs, or
// a folder they may write that does not keep each entry to its owner (the sticky bit of /tmp).
Result<void> checkNoOtherUserMayReplace(const fs::path& place, const struct stat& info) {
  if (info.st_uid != 0 && info.st_uid != ::getuid()) {
    return refusal(place, "belongs to user " + std::to_string(info.st_uid));
  }
  if (S_ISLNK(info.st_mode)) {
    return {};
  }
  if (!S_ISDIR(info.st_mode)) {
    return refusal(place, "is not a folder");
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0) {
    return refusal(place, "may be written by other users");
  }
  return {};
}

// Checks the folder and every folder on the way to it, as written and with its links resolved: only then can no other
// user rename what the client keeps in it aside and put something of theirs in its place. A folder not made yet
// ends the walk; the client makes the rest.
Result<void> checkWayTo(const fs::path& folder) {
  std::error_code error;
  const fs::path resolved = fs::canonical(folder, error);
  for (const fs::path& way : {folder, error ? fs::path() : resolved}) {
    fs::path step;
    for (const fs::path& part : way) {
      step /= part;
      struct stat info {};
      if (::lstat(step.c_str(), &info) != 0) {
        if (errno == ENOENT) break;
        return fileError("lstat", step, errno);
      }
      if (auto usable = checkNoOtherUserMayReplace(step, info); !usable.ok()) {
        return usable;
      }
    }
  }
  return {};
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
  return checkWayTo(runtime);
}

// Makes the folder, or takes the one at its name when it is the user's own real folder, made private through a
// descriptor of that very folder. In a shared folder someone else may have made the name first: a link, a file or
// another user's folder is never taken, and no link is followed.
Result<void> makeOwnPrivateFolder(const fs::path& folder) {
  if (::mkdir(folder.c_str(), kPrivateFolderMode) != 0 && errno != EEXIST) {
    return fileError("mkdir", folder, errno);
  }
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int failure = errno;
    struct stat info {};
    if (::lstat(folder.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return refusal(folder, "is a link");
    if (failure == ENOTDIR) return refusal(folder, "is not a folder");
    return fileError("open", folder, failure);
  }
  struct stat info {};
  Result<void> made;
  if (::fstat(fd, &info) != 0) {
    made = fileError("fstat", folder, errno);
  } else if (info.st_uid != ::getuid()) {
    made = refusal(folder, "belongs to user " + std::to_string(info.st_uid));
  } else if ((info.st_mode & 0777) != kPrivateFolderMode && ::fchmod(fd, kPrivateFolderMode) != 0) {
    made = fileError("chmod", folder, errno);
  }
  ::close(fd);
  return made;
}

// The client's runtime folder in the cache folder, once no other user can replace the cache folder or one on the way
// to it; the client's folder there and its runtime folder made private, neither taken through a link.
Result<void> makeRuntimeFolderInCache(const fs::path& cache, const fs::path& own) {
  auto usable = checkWayTo(cache);
  if (usable.ok()) usable = createFolders(cache, kPrivateFolderMode);
  if (usable.ok()) usable = checkWayTo(cache);
  if (usable.ok()) usable = makeOwnPrivateFolder(own.parent_path());
  if (usable.ok()) usable = makeOwnPrivateFolder(own);
  return usable;
}

}  // namespace

// The session's runtime folder first, then the shared temporary folder under a name with the user's id, then the
// user's own cache, and the one in the home when the cache the environment names is not the user's own. Another user
// can make all but the last unusable, never the last, so nothing of theirs keeps the client from starting. A place
// is used only when no other user can replace it or a folder on the way to it: they could otherwise swap an unpacked
// update for their own program while the update waits for the client to quit. Each place is chosen the same way on
// every call and every start of this home, so what one start left there (an unpacked update) the next finds. A
// start handing over to a client that chose another place still reaches it: the home's lock file names the socket.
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
  const fs::path sharedParent = absoluteVariable("TMPDIR").value_or("/tmp");
  const fs::path shared = sharedParent / (std::string(kBundleIdentifier) + "-" + std::to_string(::getuid()));
  auto sharedUsable = checkWayTo(sharedParent);
  if (sharedUsable.ok()) {
    sharedUsable = makeOwnPrivateFolder(shared);
  }
  if (use(shared, sharedUsable)) {
    return chosen;
  }
  std::vector<fs::path> caches = {this->caches()};
  if (caches.front() != home() / ".cache") caches.push_back(home() / ".cache");
  Result<void> usable;
  for (const fs::path& cache : caches) {
    const fs::path own = cache / kBundleIdentifier / "runtime";
    usable = makeRuntimeFolderInCache(cache, own);
    if (use(own, usable)) {
      return chosen;
    }
  }
  return usable.error();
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
