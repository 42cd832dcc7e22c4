#include "update/update_manager.h"

#include "api/file_digest.h"
#include "foundation/kz_log.h"
#include "platform/dispatch/continue_on_main.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/uuid.h"
#include "update/app_folder_swap.h"
#include "update/update_helper.h"
#include "update/update_note.h"
#include "update/update_task.h"
#include "update/version_comparison.h"
#include "platform/json_text.h"

#include <algorithm>

namespace kz {
namespace {

using platform::Error;
using platform::Result;

bool hasHttpsScheme(const std::string& address) {
  const auto colon = address.find(':');
  return colon != std::string::npos && asciiLowercased(address.substr(0, colon)) == "https";
}

// The first "<name>.app" folder at the top of the attached package, in name order so the choice is stable. A link
// is never an app, wherever it leads.
std::optional<fs::path> findApp(const fs::path& attachedFolder) {
  std::error_code error;
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(attachedFolder, error)) {
    entries.push_back(entry.path());
  }
  if (error) {
    return std::nullopt;
  }
  std::sort(entries.begin(), entries.end());
  for (const auto& entry : entries) {
    if (entry.extension() == ".app" && fs::is_directory(fs::symlink_status(entry, error))) {
      return entry;
    }
  }
  return std::nullopt;
}

Result<void> verifyChecksum(const fs::path& package, const std::optional<std::string>& expected) {
  // An offer without a digest cannot be told apart from a tampered package, so it is never installed.
  if (!expected || expected->empty()) {
    return update_error::checksumMismatch();
  }
  auto digest = fileSHA256Digest(package);
  if (!digest) {
    return digest.error();
  }
  if (sha256HexString(*digest) != asciiLowercased(*expected)) {
    return update_error::checksumMismatch();
  }
  return {};
}

// Said before the client quits, in the words the helper would leave, so an update it would refuse is never started.
Error swapRefusal(AppFolderSwap::Outcome outcome) { return update_error::invalidPackage(UpdateNote::reasonFor(outcome)); }

// The names a run gives its files in the Updates folder: "update-<UUID>.kzpkg" for the package and
// "task-<UUID>.json" for the helper's task, each with a new upper-case UUID.
constexpr std::string_view kPackagePrefix = "update-";
constexpr std::string_view kPackageSuffix = ".kzpkg";
constexpr std::string_view kTaskPrefix = "task-";
constexpr std::string_view kTaskSuffix = ".json";
// Beside the package: the download's side file, and the transfer's own beside that.
constexpr std::string_view kDownloadSuffix = ".download";
constexpr std::string_view kTransferSuffix = ".partial";

std::string runFileName(std::string_view prefix, std::string_view suffix) {
  return std::string(prefix) + platform::randomUuid(platform::UuidCase::upper) + std::string(suffix);
}

bool isRunFileName(std::string_view name, std::string_view prefix, std::string_view suffix) {
  if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() < prefix.size() + suffix.size()) {
    return false;
  }
  const std::string uuid(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()));
  return platform::isUuidText(uuid) && std::none_of(uuid.begin(), uuid.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

bool isTaskFileName(std::string_view name) { return isRunFileName(name, kTaskPrefix, kTaskSuffix); }

// What is left of runs in the Updates folder, in the exact forms the client writes them: packages whole or in part
// and task files. A name that only looks like one is the user's.
bool isLeftoverOfARun(const std::string& name) {
  const std::string download = std::string(kPackageSuffix) + std::string(kDownloadSuffix);
  const std::string transfer = download + std::string(kTransferSuffix);
  return isRunFileName(name, kPackagePrefix, kPackageSuffix) || isRunFileName(name, kPackagePrefix, download) ||
         isRunFileName(name, kPackagePrefix, transfer) || isTaskFileName(name);
}

// The files in the Updates folder the client and its helper write whole through a temporary sibling.
bool isWrittenWhole(const std::string& name) {
  return name == UpdateNote::kFileName || name == UpdateHelper::swapRecordIn("").filename().string() ||
         isTaskFileName(name);
}

}  // namespace

UpdateManager::UpdateManager(Collaborators collaborators)
    : mainQueue_(collaborators.mainQueue),
      http_(collaborators.http),
      package_(collaborators.package),
      folders_(std::move(collaborators.folders)),
      runningClient_(std::move(collaborators.runningClient)),
      launchHelper_(std::move(collaborators.launchHelper)),
      terminate_(std::move(collaborators.terminate)),
      windowHost_(collaborators.windowHost),
      downloadQueue_(std::make_unique<platform::SerialQueue>("com.kzcloud.update.download")),
      downloadGate_(std::make_shared<DownloadQueueGate>()) {
  downloadGate_->queue = downloadQueue_.get();
}

UpdateManager::~UpdateManager() {
  std::optional<platform::HttpTask> task;
  {
    std::lock_guard lock(mutex_);
    task = downloadTask_;
    downloadingRun_ = 0;  // what the stopped transfer reports is dropped
  }
  if (task) {
    task->cancel();
  }
  {
    std::lock_guard lock(downloadGate_->mutex);
    downloadGate_->queue = nullptr;
  }
  // Runs what was posted before and joins the queue's thread, so no installation step outlives the fields it uses.
  downloadQueue_.reset();
}

UpdateManager::HelperLauncher UpdateManager::detachedLauncher() {
  return [](const fs::path& executable, const std::vector<std::string>& arguments) -> Result<void> {
    auto started = platform::spawnDetached(platform::ProcessRequest{.executable = executable, .arguments = arguments});
    if (!started) {
      return started.error();
    }
    return {};
  };
}

UpdateState UpdateManager::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

bool UpdateManager::isRunning() const {
  std::lock_guard lock(mutex_);
  return isRunning_;
}

std::optional<UpdateInfo> UpdateManager::pendingUpdate() const {
  std::lock_guard lock(mutex_);
  return pendingUpdate_;
}

std::optional<UpdateInfo> UpdateManager::takePendingUpdate() {
  std::lock_guard lock(mutex_);
  unreadNote_.reset();
  return std::exchange(pendingUpdate_, std::nullopt);
}

fs::path UpdateManager::updatesFolder() const {
  return kz::updatesFolder(folders_, runningClient_.bundle.identifier);
}

void UpdateManager::publish(UpdateState state) {
  if (state.kind == UpdateState::Kind::failed && state.error) {
    KZLog("❌ 更新失败: " + state.error->localizedDescription(), LogTag::app, LogLevel::error);
  }
  publishUnlogged(std::move(state));
}

// A second offer or start while a run goes on leaves that run alone: nothing failed, so the log says what happened.
// The window shows the refusal as it shows any.
void UpdateManager::refuseWhileRunning() {
  KZLog("已有更新任务正在执行，本次请求未另起任务", LogTag::app, LogLevel::info);
  publishUnlogged(UpdateState::failed(update_error::alreadyRunning()));
}

void UpdateManager::publishUnlogged(UpdateState state) {
  {
    std::lock_guard lock(mutex_);
    state_ = state;
  }
  platform::postWhileAlive(mainQueue_, guard_.token(), [this, state = std::move(state)] { showOnMainQueue(state); });
}

void UpdateManager::showOnMainQueue(const UpdateState& state) {
  if (!progressWindow_) {
    progressWindow_ = std::make_unique<UpdateProgressWindowController>(*this, windowHost_);
  }
  progressWindow_->show(state);
  if (stateHandler_) {
    stateHandler_(state);
  }
}

void UpdateManager::presentUpdate(const UpdateInfo& info) {
  if (isRunning()) {
    refuseWhileRunning();
    return;
  }
  const auto notUpdatable = whyNotUpdatableHere();
  std::optional<std::string> notInstalled;
  {
    std::lock_guard lock(mutex_);
    // Only an offer the client can install is one the update button takes.
    pendingUpdate_ = notUpdatable ? std::nullopt : std::optional(info);
    notInstalled = unreadNote_;
  }
  publish(UpdateState::available(info, std::move(notInstalled), notUpdatable));
}

// An install a package manager put there, or one the user may not change, is told about, not offered: nothing is
// downloaded for it. One that is not there at all is refused later, with the reason.
std::optional<std::string> UpdateManager::whyNotUpdatableHere() const {
  std::error_code ignored;
  if (!fs::exists(runningClient_.bundle.path, ignored)) {
    return std::nullopt;
  }
  const auto outcome = AppFolderSwap::whoMayReplace(runningClient_.bundle.path);
  return outcome == AppFolderSwap::Outcome::replaced ? std::nullopt : std::optional(UpdateNote::reasonFor(outcome));
}

void UpdateManager::startUpdate(const UpdateInfo& info) {
  if (isRunning()) {
    refuseWhileRunning();
    return;
  }
  if (!hasHttpsScheme(info.downloadURL)) {
    publish(UpdateState::failed(update_error::invalidPackage("更新地址必须使用 HTTPS")));
    return;
  }
  Run run{0, info, updatesFolder() / runFileName(kPackagePrefix, kPackageSuffix), {}};
  {
    std::lock_guard lock(mutex_);
    isRunning_ = true;
    run.id = downloadingRun_ = ++runsStarted_;
  }
  publish(UpdateState::downloading(0));
  // The body is written straight into the Updates folder, so the folder must exist before the download starts.
  if (auto created = platform::createFolders(updatesFolder(), platform::kPrivateFolderMode); !created) {
    fail(run, created.error());
    return;
  }

  platform::HttpCallbacks callbacks;
  callbacks.executor = [gate = downloadGate_](platform::Task task) {
    std::lock_guard lock(gate->mutex);
    if (gate->queue != nullptr) {
      gate->queue->async(std::move(task));
    }
  };
  // A report already on its way when the user cancelled must not bring the download back into the window.
  callbacks.progress = [this, runId = run.id](const platform::HttpProgress& progress) {
    if (progress.bytesExpectedToReceive > 0 && isDownloading(runId)) {
      publish(UpdateState::downloading(static_cast<double>(progress.bytesReceived) /
                                       static_cast<double>(progress.bytesExpectedToReceive)));
    }
  };
  callbacks.completion = [this, run](Result<platform::HttpResponse> result) mutable {
    downloadFinished(std::move(result), std::move(run));
  };
  // The body goes to a side file first, so an unfinished download never sits under the package's name.
  platform::HttpRequest request{"GET", info.downloadURL};
  request.responseFile = fs::path(run.package) += kDownloadSuffix;
  auto task = http_.start(std::move(request), std::move(callbacks));
  std::lock_guard lock(mutex_);
  // Unless the transfer has already ended and its result been taken.
  if (downloadingRun_ == run.id) {
    downloadTask_ = task;
  }
}

void UpdateManager::cancelUpdate() {
  bool wasOffered = false;
  std::optional<platform::HttpTask> task;
  {
    std::lock_guard lock(mutex_);
    // Once the download is complete the run goes on to its end: the button is on its way to being disabled.
    if (isRunning_ && downloadingRun_ == 0) {
      return;
    }
    unreadNote_.reset();
    wasOffered = std::exchange(pendingUpdate_, std::nullopt).has_value();
    if (!wasOffered) {
      task = std::exchange(downloadTask_, std::nullopt);
      isRunning_ = false;
      downloadingRun_ = 0;
    }
  }
  if (wasOffered) {
    if (progressWindow_) {
      progressWindow_->close();
    }
    publish(UpdateState::idle());
    return;
  }
  // The run ends here: what the stopped transfer reports later is dropped (downloadFinished), so the window stays
  // on cancelled.
  publish(UpdateState::of(UpdateState::Kind::cancelled));
  if (task) {
    task->cancel();
  }
}

bool UpdateManager::isDownloading(std::uint64_t runId) const {
  std::lock_guard lock(mutex_);
  return runId == downloadingRun_;
}

void UpdateManager::downloadFinished(Result<platform::HttpResponse> result, Run run) {
  const fs::path partial = fs::path(run.package) += kDownloadSuffix;
  bool cancelled = false;
  {
    std::lock_guard lock(mutex_);
    cancelled = run.id != downloadingRun_;
    if (!cancelled) {
      downloadingRun_ = 0;
      downloadTask_.reset();
    }
  }
  // A cancelled run has ended for the user: its transfer's error (or a body that arrived as the user cancelled) is
  // not news, and must not touch a run started after it.
  if (cancelled) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    return;
  }
  if (!result) {
    fail(run, result.error());
    return;
  }
  // An error page is not a package: anything but a 2xx answer fails before the body is looked at.
  if (result->status < 200 || result->status > 299) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    fail(run, update_error::invalidPackage("下载更新失败：HTTP " + std::to_string(result->status)));
    return;
  }
  std::error_code moved;
  fs::rename(partial, run.package, moved);
  if (moved) {
    fail(run, platform::fileError("rename", partial, moved.value()));
    return;
  }
  install(run);
}

void UpdateManager::install(Run& run) {
  publish(UpdateState::of(UpdateState::Kind::verifying));
  if (auto verified = verifyChecksum(run.package, run.info.sha256); !verified) {
    fail(run, verified.error());
    return;
  }
  publish(UpdateState::of(UpdateState::Kind::mounting));
  auto attached = package_.attach(run.package);
  if (!attached) {
    fail(run, update_error::commandFailed(attached.error().localizedDescription()));
    return;
  }
  run.attachedFolder = *attached;
  auto newApp = examine(run);
  if (!newApp) {
    fail(run, newApp.error());
    return;
  }
  if (auto ready = readyToSwap(*newApp); !ready) {
    fail(run, ready.error());
    return;
  }
  auto taskFile = writeTask(run, *newApp);
  if (!taskFile) {
    fail(run, taskFile.error());
    return;
  }
  run.taskFile = *taskFile;
  const std::vector<std::string> arguments = {UpdateHelper::kSwitch, taskFile->string(),
                                              std::to_string(runningClient_.processID)};
  if (auto launched = launchHelper_(runningClient_.executable, arguments); !launched) {
    fail(run, launched.error());
    return;
  }
  publish(UpdateState::of(UpdateState::Kind::restarting));
  {
    std::lock_guard lock(mutex_);
    isRunning_ = false;
    downloadTask_.reset();
  }
  mainQueue_.post([terminate = terminate_] { terminate(); });
}

// The new client must be this client, at exactly the offered version, and newer than the one running; both app
// folders must have the layout the helper agrees to swap, so it is never handed a task it will refuse.
Result<fs::path> UpdateManager::examine(Run& run) {
  const auto app = findApp(*run.attachedFolder);
  if (!app) {
    return update_error::invalidPackage("DMG 根目录中未找到 .app 应用");
  }
  const auto bundle = AppBundle::open(*app);
  if (!bundle) {
    return update_error::invalidPackage("无法读取 DMG 内应用的 Info.plist");
  }
  const std::string current = runningClient_.bundle.identifier.value_or("未知");
  const std::string offered = bundle->identifier.value_or("未知");
  if (current != offered) {
    return update_error::invalidPackage("Bundle ID 不匹配：当前 " + current + "，安装包 " + offered);
  }
  if (bundle->shortVersion != run.info.version) {
    return update_error::invalidPackage("DMG 版本与服务端版本不一致");
  }
  if (compareVersionsNumerically(run.info.version, runningClient_.bundle.shortVersion.value_or("0")) <= 0) {
    return update_error::invalidPackage("目标版本不高于当前版本");
  }
  if (!isAppFolder(runningClient_.bundle.path, platform::kBundleIdentifier)) {
    return update_error::invalidPackage("当前安装不是独立的应用文件夹，无法自动更新");
  }
  if (!isAppFolder(*app, platform::kBundleIdentifier)) {
    return update_error::invalidPackage("安装包内的应用文件夹结构不正确");
  }
  return *app;
}

// What the helper would refuse, refused before the client quits for it.
Result<void> UpdateManager::readyToSwap(const fs::path& newApp) const {
  const fs::path& install = runningClient_.bundle.path;
  if (const auto outcome = AppFolderSwap::check(install, newApp, platform::kBundleIdentifier);
      outcome != AppFolderSwap::Outcome::replaced) {
    return swapRefusal(outcome);
  }
  if (const InstallLock lock(install); !lock.held()) {
    return lock.busy() ? update_error::alreadyRunning() : update_error::invalidPackage(lockRefusal(lock, install));
  }
  return {};
}

std::optional<std::string> UpdateManager::showHelperNote() {
  const auto note = UpdateNote::takeFrom(updatesFolder());
  if (!note || note->targetVersion == runningClient_.bundle.shortVersion) {
    return std::nullopt;
  }
  {
    std::lock_guard lock(mutex_);
    unreadNote_ = note->reason;
  }
  publish(UpdateState::failed(update_error::commandFailed(note->reason)));
  return note->reason;
}

void UpdateManager::removeLeftovers() {
  // A helper at work on the install still needs its task and its unpacked package.
  if (isRunning() || InstallLock::isHeld(runningClient_.bundle.path)) {
    return;
  }
  package_.detachAll();
  std::vector<fs::path> leftovers;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(updatesFolder(), ignored)) {
    if (isLeftoverOfARun(entry.path().filename().string()) && entry.is_regular_file(ignored)) {
      leftovers.push_back(entry.path());
    }
  }
  for (const auto& leftover : leftovers) {
    fs::remove(leftover, ignored);
  }
  // The note's, the swap record's and a task's writes cut short by a kill.
  platform::removeAbandonedTemporarySiblings(updatesFolder(), isWrittenWhole);
}

Result<fs::path> UpdateManager::writeTask(const Run& run, const fs::path& newApp) {
  const UpdateTask task{newApp.string(), runningClient_.bundle.path.string(), run.attachedFolder->string(),
                        run.package.string(), run.info.version};
  const fs::path file = updatesFolder() / runFileName(kTaskPrefix, kTaskSuffix);
  // Paths are bytes on Linux; one that is not UTF-8 cannot be written into the task exactly, so the update stops.
  const auto text = platform::exactJsonText(task.toJson());
  if (!text) {
    return update_error::commandFailed("更新任务文件写入失败：路径不是 UTF-8");
  }
  if (auto written = platform::writeFileAtomically(file, *text, platform::kPrivateFileMode); !written) {
    return written.error();
  }
  return file;
}

void UpdateManager::fail(Run& run, Error error) {
  if (run.attachedFolder) {
    package_.detach(*run.attachedFolder);
  }
  std::error_code ignored;
  fs::remove(run.package, ignored);
  if (run.taskFile) {
    fs::remove(*run.taskFile, ignored);
  }
  {
    std::lock_guard lock(mutex_);
    isRunning_ = false;
    downloadingRun_ = 0;
    downloadTask_.reset();
  }
  publish(UpdateState::failed(std::move(error)));
}

}  // namespace kz
