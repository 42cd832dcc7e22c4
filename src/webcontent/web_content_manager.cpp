/*
 * Keeps a folder of installed web packages usable and tells observers which state it is in.
 * Construction copies the folder locations into the path manager, prepares the web root, installs
 * the built-in package if it has no entry page, and then looks for a version to serve. The folder
 * layout is shared with other threads, so methods here work on a copy taken under the mutex, while
 * version choice and readiness belong to the main thread. Progress reports are queued on the main
 * queue, then merged into one published value and passed to the current callbacks.
 */
#include "webcontent/web_content_manager.h"

#include "foundation/kz_log.h"
#include "platform/dispatch/continue_on_main.h"
#include "platform/files.h"
#include "platform/folders.h"

#include <chrono>

namespace kz {

namespace {

// Absolute, with "." and ".." resolved and no trailing separator, so two spellings of a folder compare equal.
fs::path standardized(const fs::path& path) {
  // The normalisation is purely textual and follows no links, so a folder and a link to it still
  // compare as different.
  std::error_code error;
  fs::path normal = fs::absolute(path, error).lexically_normal();
  // "/home/a/" normalises with its separator and has no filename, so its parent "/home/a" is
  // taken. The bare root "/" has no relative part and stays as it is.
  if (!normal.has_filename() && normal.has_relative_path()) {
    normal = normal.parent_path();
  }
  return normal;
}

// Looks at the entry itself without following it, so a dangling link counts as present. When the
// status can't be read, the answer is false.
bool existsOrIsLink(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

}  // namespace

// Both Documents entries are the same folder, so migration has nothing to move until another
// folder is authorised. The lambda holds its own copy of the folders and can be called after the
// argument is gone.
WebContentLocations WebContentLocations::standard(const platform::Folders& folders) {
  return {.documents = folders.documents(),
          .sandboxDocuments = folders.documents(),
          .resources = folders.resources(),
          .temporaryFolder = [folders] { return folders.ensureTemporaryFolder(); }};
}

WebContentManager::WebContentManager(platform::MainQueue& mainQueue, SettingsManager& settings,
                                     WebContentLocations locations, std::shared_ptr<WebPackageDownloader> downloader)
    : mainQueue_(mainQueue),
      settings_(settings),
      locations_(std::move(locations)),
      downloader_(std::move(downloader)) {
  // No lock is needed yet, because no other thread can hold a reference to the manager during
  // construction.
  pathManager_.sandboxDocumentsPath = locations_.sandboxDocuments;
  pathManager_.userDocumentsPath = locations_.documents;
  activeWebVersion_ = sanitizeWebVersion(settings_.string(SettingsKey::webVersion).value_or("1.0"));
  // The order matters: the root is cleared of a link or file before the package is copied into it,
  // and the copy precedes the readiness check so that a first start can already find the built-in
  // version.
  ensureWebRootDirectory();
  installBundledWebContentIfNeeded();
  checkWebContentReady();
}

WebContentManager::~WebContentManager() {
  // No transfer callback may run once the manager is gone.
  if (job_) {
    // The job is shared, so a pending task may keep it alive past this point. Dropping the
    // transfer explicitly ends it now instead of with the last reference.
    job_->transfer.reset();
  }
}

// Returns a copy, so callers build paths and touch the disk without holding the lock. A copy taken
// before a new Documents folder is authorised keeps pointing to the old one.
WebContentPathManager WebContentManager::pathManager() const {
  std::lock_guard lock(pathMutex_);
  return pathManager_;
}

fs::path WebContentManager::webRootDirectory() const { return pathManager().webRootDirectory(); }

// Reads the setting again on every call and remembers the version found, but never writes it back.
// With "1.0" configured and only 0.6.87 installed, activeWebVersion_ becomes "0.6.87" while the
// setting stays "1.0", which wins again once it is installed. When nothing is found,
// activeWebVersion_ keeps its former value.
std::optional<std::string> WebContentManager::resolveActiveWebVersion() {
  const std::string preferred = settings_.string(SettingsKey::webVersion).value_or(activeWebVersion_);
  KZLog(logPrefix + " 当前配置 webVersion=" + preferred + ", activeWebVersion=" + activeWebVersion_, LogTag::web,
        LogLevel::info);
  auto version = pathManager().resolveVersion(preferred);
  if (!version) {
    KZLog(logPrefix + " resolveActiveWebVersion 返回 nil", LogTag::web, LogLevel::error);
    return std::nullopt;
  }
  activeWebVersion_ = *version;
  KZLog(logPrefix + " 最终使用版本: " + *version, LogTag::web, LogLevel::info);
  return version;
}

// isReady_ changes at once, whereas the step and message are only queued, so an observer can see
// readiness before the matching progress.
void WebContentManager::checkWebContentReady() {
  const bool ready = resolveActiveWebVersion().has_value();
  isReady_ = ready;
  if (!ready) {
    updateProgress(DownloadStep::idle, std::nullopt, std::nullopt, "No web content found");
    return;
  }
  // This searches the disk a second time, so the version or its page may have disappeared since
  // the first search; the message then shows "-".
  const auto version = resolveActiveWebVersion();
  const auto entry = version ? pathManager().entryFileURL(*version) : std::nullopt;
  updateProgress(DownloadStep::completed, std::nullopt, std::nullopt,
                 "Web content ready: " + (entry ? entry->string() : std::string("-")));
}

// Switches to the built-in package, installing it first if necessary. On failure, the version,
// setting and readiness are left as they were.
std::optional<fs::path> WebContentManager::useBundledWebContent() {
  if (!installBundledWebContentIfNeeded()) {
    return std::nullopt;
  }
  const auto entry = pathManager().entryFileURL(kBundledWebVersion);
  if (!entry) {
    return std::nullopt;
  }
  activeWebVersion_ = kBundledWebVersion;
  // Without this, the next resolveActiveWebVersion would read the former preference and could
  // switch back to it.
  settings_.set(std::string(kBundledWebVersion), SettingsKey::webVersion);
  isReady_ = true;
  // updateProgress carries no error field, so an earlier failure would remain beside the completed
  // step unless it is cleared here.
  DownloadProgress cleared = progress_.value();
  cleared.error.reset();
  progress_ = cleared;
  updateProgress(DownloadStep::completed, std::nullopt, std::nullopt,
                 "Using bundled Web content: " + entry->string());
  return entry;
}

// Accepts either a Documents folder or its parent: "/home/a" and "/home/a/Documents/" both lead to
// "/home/a/Documents". The name comparison is case-sensitive. A refused folder changes nothing.
bool WebContentManager::authorizeDocumentsFolder(const fs::path& folder) {
  fs::path documents = standardized(folder);
  if (documents.filename() != "Documents") {
    documents /= "Documents";
  }
  // Linux has no security-scoped access to start: the folder is adopted when this user can read it.
  if (!platform::isEnterableFolder(documents)) {
    return false;
  }
  {
    // The lock ends with this block because the calls below take the same non-recursive mutex
    // through pathManager().
    std::lock_guard lock(pathMutex_);
    pathManager_.authorizedDocumentsPath = documents;
  }
  // The root now lies in the new folder, so this also moves packages over from the sandbox
  // Documents folder before the version is resolved again.
  ensureWebRootDirectory();
  checkWebContentReady();
  return true;
}

// With no installed version, this falls back to the last known name, so the returned folder need
// not exist.
std::optional<fs::path> WebContentManager::activeVersionDirectory() {
  const std::string version = resolveActiveWebVersion().value_or(activeWebVersion_);
  const auto folder = pathManager().versionDirectory(version);
  if (!folder) {
    return std::nullopt;
  }
  return *folder / "";
}

// The argument is compared with folder names on disk, so it must be in sanitised form: passing
// "1.2 beta" would also delete "1.2_beta". Plain files in the root are removed too.
void WebContentManager::removeOtherVersions(const std::string& keptVersion) {
  const fs::path root = webRootDirectory();
  std::error_code error;
  fs::directory_iterator entries(root, error);
  if (error) {
    return;
  }
  // Paths are collected first, because whether a directory iterator notices entries removed during
  // the walk is unspecified.
  std::vector<fs::path> doomed;
  for (const auto& entry : entries) {
    if (entry.path().filename().string() != keptVersion) {
      doomed.push_back(entry.path());
    }
  }
  for (const auto& path : doomed) {
    // A separate error for each entry lets the loop carry on when one can't be deleted.
    std::error_code removeError;
    fs::remove_all(path, removeError);
  }
}

// Each install removes the web root's other entries, so the root is a real folder of the client's own: a link there
// (to a folder of the user's, say) is set aside, never followed.
void WebContentManager::ensureWebRootDirectory() {
  const fs::path root = webRootDirectory();
  if (auto aside = platform::setAsideUnlessFolder(root, std::chrono::system_clock::now()); !aside) {
    KZLog("❌ Web 包目录不是文件夹，也无法移开: " + aside.error().localizedDescription(), LogTag::app, LogLevel::error);
  } else if (*aside) {
    KZLog("⚠️ Web 包目录不是文件夹，已移到一旁: " + root.string() + " -> " + (*aside)->string(),
          LogTag::app, LogLevel::warning);
  }
  // Runs after the set-aside so that packages aren't moved through a link. It may create the root
  // itself, hence the existence check that follows.
  migrateSandboxWebContent();
  std::error_code error;
  if (!fs::exists(root, error)) {
    (void)platform::createFolders(root);
  }
}

// Moves entries one by one, so a run that stops halfway leaves the rest in the source for the next
// call to pick up.
void WebContentManager::migrateSandboxWebContent() {
  const WebContentPathManager paths = pathManager();
  const fs::path source = standardized(paths.sandboxDocumentsPath / kWebRootFolderName);
  const fs::path target = standardized(paths.webRootDirectory());
  std::error_code error;
  if (!fs::exists(source, error) || source == target) {
    return;
  }
  auto fail = [](const std::string& description) {
    KZLog("⚠️ 迁移 KZYWebContent 失败: " + description, LogTag::app, LogLevel::warning);
  };
  if (auto created = platform::createFolders(target); !created) {
    return fail(created.error().localizedDescription());
  }
  // The whole listing is read before anything moves, since renaming would change the folder being
  // walked. A read error therefore ends the migration with nothing touched.
  std::vector<fs::path> entries;
  for (fs::directory_iterator listing(source, error); !error && listing != fs::directory_iterator();
       listing.increment(error)) {
    entries.push_back(listing->path());
  }
  if (error) {
    return fail(error.message());
  }
  for (const auto& entry : entries) {
    const fs::path destination = target / entry.filename();
    if (existsOrIsLink(destination)) {
      // The copy already in the real Documents folder wins.
      fs::remove_all(entry, error);
    } else {
      // A rename can't cross file systems; in that case the entry stays where it is and the
      // migration stops.
      fs::rename(entry, destination, error);
    }
    if (error) {
      return fail(error.message());
    }
  }
  // The old folder goes only when it is empty, so anything added to it meanwhile survives.
  if (fs::is_empty(source, error) && !error) {
    fs::remove(source, error);
  }
  KZLog("📦 已迁移 KZYWebContent 到文稿目录: " + target.string(), LogTag::app, LogLevel::info);
}

// An installed copy with a valid entry page is kept as it is, so this is cheap to call repeatedly.
// True means that the page is in place.
bool WebContentManager::installBundledWebContentIfNeeded() {
  const WebContentPathManager paths = pathManager();
  if (paths.entryFileURL(kBundledWebVersion)) {
    return true;
  }
  const fs::path resource = locations_.resources / "pc";
  std::error_code error;
  // The source is checked before the target is touched, so a missing resource never costs an
  // existing folder.
  if (!fs::is_directory(resource, error) || !fs::exists(resource / "index.html", error)) {
    KZLog("⚠️ 未找到内置 Web 包 pc/index.html，Bundle=" + locations_.resources.string(), LogTag::app,
          LogLevel::warning);
    return false;
  }
  const fs::path target = paths.webRootDirectory() / kBundledWebVersion;
  auto fail = [](const std::string& description) {
    KZLog("⚠️ 安装内置 Web 包失败: " + description, LogTag::app, LogLevel::warning);
    return false;
  };
  // Whatever is here lacks a valid entry page, so it is cleared before copying. If it is a link,
  // only the link is removed, not the folder it points to.
  if (existsOrIsLink(target)) {
    fs::remove_all(target, error);
    if (error) {
      return fail(error.message());
    }
  }
  if (auto created = platform::createFolders(target); !created) {
    return fail(created.error().localizedDescription());
  }
  fs::copy(resource, target / "pc", fs::copy_options::recursive, error);
  if (error) {
    return fail(error.message());
  }
  KZLog("📦 已安装内置 Web 包 " + std::string(kBundledWebVersion) + ": " + (target / "pc").string(), LogTag::app,
        LogLevel::info);
  // The copy counts only if its page passes the same test that later lookups apply.
  return paths.entryFileURL(kBundledWebVersion).has_value();
}

// Returns before anything changes. The task captures a raw this, so it is posted with the guard's
// token to tie it to the manager's lifetime.
void WebContentManager::updateProgress(DownloadStep step, std::optional<double> downloadFraction,
                                       std::optional<double> extractionFraction, std::optional<std::string> message) {
  platform::postWhileAlive(mainQueue_, guard_.token(),
                           [this, step, downloadFraction, extractionFraction, message = std::move(message)] {
                             applyProgress(step, downloadFraction, extractionFraction, message);
                           });
}

// Merges one report into the published progress; an absent fraction or message keeps its previous
// value. On a change of step, the progress is published twice: first with the new step and the old
// figures, then complete. onStepChanged therefore comes before onProgress.
void WebContentManager::applyProgress(DownloadStep step, std::optional<double> downloadFraction,
                                      std::optional<double> extractionFraction, std::optional<std::string> message) {
  DownloadProgress next = progress_.value();
  if (step != next.currentStep) {
    next.currentStep = step;
    progress_ = next;
    if (completion_ && completion_->onStepChanged) {
      completion_->onStepChanged(step);
    }
  }
  if (downloadFraction) {
    next.downloadProgress = *downloadFraction;
    downloadProgress_ = *downloadFraction;
  }
  if (extractionFraction) {
    next.extractionProgress = *extractionFraction;
  }
  if (message) {
    next.statusMessage = *message;
    statusMessage_ = *message;
  }
  // Computed after the fractions are merged, so the overall figure reflects this report and not
  // the one before.
  next.overallProgress = overallProgressFor(step, next);
  progress_ = next;
  // The flags derive from the step alone, so they can't contradict it: cleaning sets isProcessing_
  // but neither of the other two.
  isDownloading_ = step == DownloadStep::downloading;
  isExtracting_ = step == DownloadStep::extracting;
  isProcessing_ =
      step == DownloadStep::downloading || step == DownloadStep::extracting || step == DownloadStep::cleaning;
  if (completion_ && completion_->onProgress) {
    completion_->onProgress(progress_.value());
  }
  logProgress();
}

void WebContentManager::logProgress() { KZLog(progressLogLine(progress_.value()), LogTag::app, LogLevel::info); }

}  // namespace kz
