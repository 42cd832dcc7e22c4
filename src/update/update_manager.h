#pragma once

#include "platform/folders.h"
#include "platform/http.h"
#include "platform/main_queue.h"
#include "platform/queues.h"
#include "platform/result.h"
#include "platform/weak_guard.h"
#include "update/app_bundle.h"
#include "update/update_info.h"
#include "update/update_package.h"
#include "update/update_progress_window_controller.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kz {

namespace fs = std::filesystem;

// Downloads an offered client update over https, verifies and examines it, writes the helper's task file, starts
// the helper and has the client quit. The user learns everything from the published states; the log says what failed.
class UpdateManager {
 public:
  using StateHandler = std::function<void(const UpdateState&)>;
  using HelperLauncher =
      std::function<platform::Result<void>(const fs::path& executable, const std::vector<std::string>& arguments)>;

  struct Collaborators {
    platform::MainQueue& mainQueue;
    platform::HttpClient& http;
    UpdatePackage& package;
    platform::Folders folders;
    RunningClient runningClient;
    HelperLauncher launchHelper;             // starts the helper without waiting for it
    std::function<void()> terminate;         // asks the application to quit; called on the main queue
    UpdateProgressWindowHost* windowHost = nullptr;  // none for the headless client
  };

  explicit UpdateManager(Collaborators collaborators);
  ~UpdateManager();
  UpdateManager(const UpdateManager&) = delete;
  UpdateManager& operator=(const UpdateManager&) = delete;

  // Starts the helper as a detached process.
  static HelperLauncher detachedLauncher();

  // Main thread.
  void presentUpdate(const UpdateInfo& info);
  void startUpdate(const UpdateInfo& info);
  void cancelUpdate();
  std::optional<UpdateInfo> takePendingUpdate();
  void setStateHandler(StateHandler handler) { stateHandler_ = std::move(handler); }
  // Shows why the last update was not installed, when the helper left a note saying so, and returns that sentence.
  std::optional<std::string> showHelperNote();
  // Removes what failed and killed runs left (unpacked packages, downloads whole or in part, task files, cut-short
  // writes), unless a run or a helper is at work.
  void removeLeftovers();

  UpdateState state() const;
  bool isRunning() const;
  std::optional<UpdateInfo> pendingUpdate() const;
  fs::path updatesFolder() const;
  // Null until the first state has been shown.
  UpdateProgressWindowController* progressWindow() const { return progressWindow_.get(); }

 private:
  struct Run {
    std::uint64_t id = 0;  // which start this is: what a cancelled run's transfer reports late is dropped by it
    UpdateInfo info;
    fs::path package;  // "update-<UUID>.kzpkg" in the Updates folder
    std::optional<fs::path> attachedFolder;
    std::optional<fs::path> taskFile;
  };

  void publish(UpdateState state);
  void publishUnlogged(UpdateState state);
  void refuseWhileRunning();
  std::optional<std::string> whyNotUpdatableHere() const;
  void showOnMainQueue(const UpdateState& state);
  void downloadFinished(platform::Result<platform::HttpResponse> result, Run run);
  bool isDownloading(std::uint64_t runId) const;
  void install(Run& run);
  platform::Result<fs::path> examine(Run& run);
  platform::Result<void> readyToSwap(const fs::path& newApp) const;
  platform::Result<fs::path> writeTask(const Run& run, const fs::path& newApp);
  void fail(Run& run, platform::Error error);

  platform::MainQueue& mainQueue_;
  platform::HttpClient& http_;
  UpdatePackage& package_;
  platform::Folders folders_;
  RunningClient runningClient_;
  HelperLauncher launchHelper_;
  std::function<void()> terminate_;
  UpdateProgressWindowHost* windowHost_;
  StateHandler stateHandler_;
  std::unique_ptr<UpdateProgressWindowController> progressWindow_;

  mutable std::mutex mutex_;  // the fields below are shared with the download queue
  UpdateState state_;
  bool isRunning_ = false;
  std::optional<UpdateInfo> pendingUpdate_;
  // Why the update the client restarted for did not land, until the user takes or puts off an offer.
  std::optional<std::string> unreadNote_;
  std::optional<platform::HttpTask> downloadTask_;
  std::uint64_t runsStarted_ = 0;
  // The run whose download is going on, which the user may still cancel; 0 when there is none.
  std::uint64_t downloadingRun_ = 0;

  // The transfer's thread posts to the download queue through this gate, which the destructor closes before it
  // drains and joins the queue: a result arriving as the manager goes is dropped, never run on a dead manager.
  struct DownloadQueueGate {
    std::mutex mutex;
    platform::SerialQueue* queue = nullptr;
  };
  // Receives the download's progress and result and runs the installation, off the main thread.
  std::unique_ptr<platform::SerialQueue> downloadQueue_;
  std::shared_ptr<DownloadQueueGate> downloadGate_;
  platform::WeakGuard guard_;
};

}  // namespace kz
