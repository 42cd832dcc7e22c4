#pragma once

#include "foundation/settings_manager.h"
#include "platform/main_queue.h"
#include "platform/published.h"
#include "platform/queues.h"
#include "platform/weak_guard.h"
#include "webcontent/download_progress.h"
#include "webcontent/web_content_path_manager.h"
#include "webcontent/web_package_downloader.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kz {

// The callbacks of one download. They stay with the manager after the download ends and receive the progress of
// later operations until the next download replaces them.
struct DownloadCompletion {
  std::function<void(const DownloadProgress&)> onProgress;
  std::function<void(DownloadStep)> onStepChanged;
  std::function<void(const fs::path& entryPage)> onCompleted;
  std::function<void(const platform::Error&)> onFailed;
};

// Where the manager finds its folders. On Linux the container's Documents folder is the user's Documents folder.
struct WebContentLocations {
  fs::path documents;
  fs::path sandboxDocuments;
  // The application's resources, holding the built-in package as the folder "pc".
  fs::path resources;
  // A folder private to the user for the downloaded archive.
  std::function<platform::Result<fs::path>()> temporaryFolder;

  static WebContentLocations standard(const platform::Folders& folders);
};

inline constexpr const char* kBundledWebVersion = "0.6.87";
inline constexpr const char* kTemporaryArchiveName = "KZYWebContent_temp_download.zip";

// Owns the installed web front-end packages: their folders, the version in use, the built-in package, downloads and
// their observable progress. Lives on the main thread; only pathManager() and webRootDirectory() may be read from
// other threads (the local server does).
class WebContentManager {
 public:
  WebContentManager(platform::MainQueue& mainQueue, SettingsManager& settings, WebContentLocations locations,
                    std::shared_ptr<WebPackageDownloader> downloader);
  ~WebContentManager();
  WebContentManager(const WebContentManager&) = delete;
  WebContentManager& operator=(const WebContentManager&) = delete;

  const std::string logPrefix = "[WebPath]";

  // A snapshot of the folder layout; safe from any thread.
  WebContentPathManager pathManager() const;
  // The folder "KZYWebContent" that holds every installed version; safe from any thread.
  fs::path webRootDirectory() const;

  platform::Published<DownloadProgress>& progress() { return progress_; }
  platform::Published<bool>& isProcessing() { return isProcessing_; }
  platform::Published<bool>& isReady() { return isReady_; }
  platform::Published<double>& downloadProgress() { return downloadProgress_; }
  platform::Published<bool>& isDownloading() { return isDownloading_; }
  platform::Published<bool>& isExtracting() { return isExtracting_; }
  platform::Published<std::string>& statusMessage() { return statusMessage_; }

  const std::optional<std::string>& downloadURL() const { return downloadURL_; }
  int retryCount() const { return retryCount_; }
  const std::string& activeWebVersion() const { return activeWebVersion_; }

  std::optional<std::string> resolveActiveWebVersion();
  void checkWebContentReady();
  std::optional<fs::path> useBundledWebContent();
  bool authorizeDocumentsFolder(const fs::path& folder);
  // The folder of the version in use, with a trailing separator; none when no usable version name is known.
  std::optional<fs::path> activeVersionDirectory();
  void removeOtherVersions(const std::string& keptVersion);
  // Queued on the main queue from any thread; the only way the progress state changes.
  void updateProgress(DownloadStep step, std::optional<double> downloadFraction = std::nullopt,
                      std::optional<double> extractionFraction = std::nullopt,
                      std::optional<std::string> message = std::nullopt);

  // Fetches, checks and installs the package of the version from the address, reporting through the callbacks.
  // Only one download runs at a time: a call while one is in flight fails at once with code -5.
  void downloadWebContent(const std::string& address, const std::string& version, DownloadCompletion completion);
  bool isDownloadInFlight() const { return job_ != nullptr; }

  // The callbacks that the repair flow hands to downloadWebContent; both answer through its repair result. Success
  // reports "网络 Web 包加载成功"; a failure falls back to the built-in package while the manager still exists.
  using RepairResult = std::function<void(bool success, const std::string& message)>;
  DownloadCompletion repairDownloadCallbacks(RepairResult repairResult);

 private:
  // One download from its start to its end. Its paths are fixed when it starts, so a change of the version in use
  // meanwhile (other callers re-resolve it) cannot redirect the unpacking into another folder.
  struct DownloadJob {
    std::string version;
    fs::path versionFolder;
    fs::path stagingFolder;
    std::string entryRelativePath;
    fs::path partialArchive;
    fs::path archive;
    std::unique_ptr<WebPackageTransfer> transfer;
  };

  void ensureWebRootDirectory();
  void migrateSandboxWebContent();
  bool installBundledWebContentIfNeeded();
  void applyProgress(DownloadStep step, std::optional<double> downloadFraction, std::optional<double> extractionFraction,
                     std::optional<std::string> message);
  void logProgress();

  void startDownloadTask();
  void handleDownloadProgress(std::int64_t written, std::int64_t expected);
  void handleTransferFinished(const std::shared_ptr<DownloadJob>& job, platform::Result<WebPackageResponse> result);
  void handleDownloadFailure(const platform::Error& error);
  void processDownloadedFile(const std::shared_ptr<DownloadJob>& job, const WebPackageResponse& response);
  void extractDownloadedPackage(const std::shared_ptr<DownloadJob>& job);
  void finishInstall(const std::shared_ptr<DownloadJob>& job);
  void failDownload(const platform::Error& error, const std::string& messagePrefix);
  void reportImmediateFailure(const platform::Error& error, const DownloadCompletion& completion);
  platform::Result<void> clearTemporaryFile(const fs::path& file) const;
  // Runs the task on the main queue for the job that is still the current one.
  void postForJob(const std::shared_ptr<DownloadJob>& job, std::function<void()> task);

  platform::MainQueue& mainQueue_;
  SettingsManager& settings_;
  WebContentLocations locations_;
  std::shared_ptr<WebPackageDownloader> downloader_;

  platform::Published<DownloadProgress> progress_;
  platform::Published<bool> isProcessing_;
  platform::Published<bool> isReady_;
  platform::Published<double> downloadProgress_;
  platform::Published<bool> isDownloading_;
  platform::Published<bool> isExtracting_;
  platform::Published<std::string> statusMessage_;

  mutable std::mutex pathMutex_;
  WebContentPathManager pathManager_;

  std::optional<std::string> downloadURL_;
  int retryCount_ = 0;
  std::string activeWebVersion_;
  std::optional<DownloadCompletion> completion_;
  std::shared_ptr<DownloadJob> job_;
  platform::Timer retryTimer_;

  platform::WeakGuard guard_;
  // Checking and unpacking a download block on files and a tool, so they run here, never on the main thread. Last
  // member: its worker (which calls back into the manager) is joined before anything else is torn down.
  platform::SerialQueue unpackQueue_{"com.kzcloud.webcontent.unpack"};
};

}  // namespace kz
