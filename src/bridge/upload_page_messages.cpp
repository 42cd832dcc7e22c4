/*
 * Carries a page's file uploads from the chooser to the last report. openUpload posts the chooser
 * to the main queue; the chosen paths become the queue's selection, which is then announced to the
 * page. startUpload copies that selection, hands it to the queue once the credential callback
 * runs, and installs two observers. From then on the queue sets the pace: each change it signals
 * is posted to the main queue and turned into progress and completion messages, while the end of
 * all tasks is only logged.
 */
#include "bridge/upload_page_messages.h"

#include "foundation/file_extensions.h"
#include "foundation/kz_log.h"
#include "platform/uuid.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace kz {
namespace {

void logInfo(const std::string& text) { KZLog(text, LogTag::web, LogLevel::info); }

std::string lowerCased(std::string text) {
  // The parameter is unsigned char because std::tolower is undefined for negative values, which a
  // plain char can hold for bytes outside ASCII, as in a Chinese file name.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::string compactUuid() {
  std::string uuid = platform::randomUuid(platform::UuidCase::lower);
  // std::remove only shifts the kept characters forward and returns the new end; erase then cuts
  // off the leftover tail.
  uuid.erase(std::remove(uuid.begin(), uuid.end(), '-'), uuid.end());
  return uuid;
}

// Clamps before scaling, so the page gets 0 to 100 even if the progress strays outside 0 to 1.
// Truncation keeps 100 for a finished transfer: 0.999 gives 99.9 and is sent as 99.
int percentOf(double progress) { return static_cast<int>(std::trunc(std::clamp(progress, 0.0, 1.0) * 100)); }

}  // namespace

UploadPageMessages::UploadPageMessages(MultiFileUploadManager& queue, UserFileUploading& uploader,
                                       Native2WebMessageSending& sender, platform::ui::OpenPanel& openPanel,
                                       platform::MainQueue& mainQueue, std::filesystem::path documentsFolder,
                                       PrintLine printLine)
    : queue_(queue),
      uploader_(uploader),
      sender_(sender),
      openPanel_(openPanel),
      mainQueue_(mainQueue),
      documentsFolder_(std::move(documentsFolder)),
      printLine_(std::move(printLine)) {}

FileType UploadPageMessages::fileTypeOf(const std::filesystem::path& path) {
  std::string extension = lowerCased(path.extension().string());
  // extension() keeps its dot, so "photo.PNG" arrives here as ".png" and leaves as "png". A name
  // without an extension stays empty, matches nothing below and counts as a document.
  if (!extension.empty()) extension.erase(0, 1);
  if (extension == "apk") return FileType::app;
  static const char* const pictures[] = {"png", "jpg", "jpeg", "gif", "bmp", "tiff", "heic"};
  for (const char* picture : pictures) {
    if (extension == picture) return FileType::picture;
  }
  return FileType::document;
}

SelectedUploadFile UploadPageMessages::selectedFile(const std::filesystem::path& path) {
  // A negative size from fileSize is raised to 0, so the page is not sent a size below zero. Each
  // call makes a new uuid, so choosing the same file twice gives two separate entries.
  return {path, compactUuid(), std::max<std::int64_t>(fileSize(path), 0), fileTypeOf(path)};
}

void UploadPageMessages::openUpload() {
  // Cleared at once, not when the chooser appears, so a start that arrives before a new choice
  // finds nothing to queue.
  queue_.selectedFiles.clear();
  mainQueue_.post(guard_.wrap([this] { showChooser(); }));
}

void UploadPageMessages::showChooser() {
  platform::ui::OpenPanelOptions options;
  options.canChooseFiles = true;
  options.canChooseDirectories = false;
  options.allowsMultipleSelection = true;
  options.directory = documentsFolder_;
  options.message = "请选择要上传的文件（可多选）";
  openPanel_.begin(options, nullptr,
                   guard_.wrap([this](std::optional<std::vector<std::filesystem::path>> paths) {
                     chooserFinished(paths);
                   }));
}

void UploadPageMessages::chooserFinished(const std::optional<std::vector<std::filesystem::path>>& paths) {
  // No value means the chooser was cancelled; an empty list is a separate case that only logs a
  // warning. Neither sends the page a message.
  if (!paths) {
    logInfo("用户取消了选择");
    queue_.selectedFiles.clear();
    return;
  }
  if (paths->empty()) {
    KZLog("⚠️ 未选择任何文件", LogTag::web, LogLevel::warning);
    return;
  }
  logInfo("📁 选择了 " + std::to_string(paths->size()) + " 个文件:");
  std::vector<SelectedUploadFile> files;
  for (const auto& path : *paths) files.push_back(selectedFile(path));
  // Must be set before sendSelection, which reads the files back from the queue.
  queue_.selectedFiles = std::move(files);
  sendSelection();
}

void UploadPageMessages::sendSelection() {
  logInfo("执行后续操作...");
  nlohmann::json entries = nlohmann::json::array();
  nlohmann::json details = nlohmann::json::array();
  for (const auto& file : queue_.selectedFiles) {
    const std::string name = file.fileURL.filename().string();
    entries.push_back({{"size", file.size}, {"fileName", name}, {"uuid", file.uuid}});
    details.push_back({{"size", file.size},
                       {"fileName", name},
                       {"md5", file.uuid},
                       {"fileType", static_cast<std::int64_t>(file.fileType)},
                       {"uuid", file.uuid}});
  }
  // The page hears of the whole choice first, then the details, and only then a "ready" for each
  // uuid, so every "ready" names a file it has already been told about.
  send("upload-state", {{"state", "choose"}, {"files", std::move(entries)}});
  send("upload-detail", std::move(details));
  for (const auto& file : queue_.selectedFiles) send("upload-state", {{"state", "ready"}, {"uuid", file.uuid}});
}

void UploadPageMessages::startUpload() {
  // A copy, because the credential may arrive after the selection was cleared or replaced; the
  // files queued are those selected at the time of the start.
  const std::vector<SelectedUploadFile> files = queue_.selectedFiles;
  if (files.empty()) return;
  uploader_.updateAuthCredentialIfNeeded([this, files, alive = guard_.token()] {
    logInfo("凭证获取成功，请选择文件");
    // The queue is reached through this handler, so files chosen for a page that went away meanwhile are dropped.
    if (!alive.expired()) queue_.addFiles(files);
  });
  // Guarded twice: the outer wrap covers the queue signalling after this handler is gone, the
  // inner one covers the handler going away between the post and its turn on the main queue.
  queue_.onTasksUpdated = guard_.wrap([this](const MultiFileUploadManager::TaskList& tasks) {
    // The tasks are shared, so the report describes their state when it is sent, not when it was queued.
    mainQueue_.post(guard_.wrap([this, tasks] { reportTasks(tasks); }));
  });
  queue_.onAllTasksCompleted = guard_.wrap([this] { mainQueue_.post(guard_.wrap([this] { reportAllCompleted(); })); });
}

void UploadPageMessages::closeUpload() { queue_.clearQueue(); }

void UploadPageMessages::deleteItem(const Web2NativeMessage& message) {
  printLine_(message.description());
  const auto data = message.dataDictionary();
  const auto uuid = data.find("uuid");
  // A request without a "uuid", or with one that is not text, is ignored without an answer.
  if (uuid == data.end() || !uuid->is_string()) return;
  queue_.cancelTask(uuid->get<std::string>());
}

nlohmann::json UploadPageMessages::completionData(const UploadTask& task) {
  const bool succeeded = task.status == FileUploadStatus::success;
  std::string text;
  // The message stays empty on success. A failure without its own text gets the general one, and
  // the same flag sets serverUploadCode to -1 instead of 0.
  if (!succeeded) text = task.errorMessage.value_or("文件上传失败");
  return {{"uuid", task.id},
          {"uploadFlag", succeeded},
          {"md5", task.md5.value_or("")},
          {"cdnPath", task.uploadedURL.value_or("")},
          {"clientCode", 0},
          {"obsCode", 0},
          {"serverCheckCode", 0},
          {"serverUploadCode", succeeded ? 0 : -1},
          {"msg", text}};
}

void UploadPageMessages::reportTasks(const MultiFileUploadManager::TaskList& tasks) {
  const auto statistics = queue_.statistics();
  logInfo("📊 上传统计 - 总数: " + std::to_string(statistics.total) + " | 等待: " +
          std::to_string(statistics.waiting) + " | 上传中: " + std::to_string(statistics.uploading) +
          " | 成功: " + std::to_string(statistics.success) + " | 失败: " + std::to_string(statistics.failed));
  for (const auto& task : tasks) {
    send("upload-progress", {{"uuid", task->id}, {"progress", percentOf(task->progress)}});
    // A successful task counts as complete only once both its URL and its md5 are present; until
    // then it gets progress alone. A failed task needs neither, and completionData fills the gaps
    // with empty text.
    const bool finishedWell = task->status == FileUploadStatus::success && task->uploadedURL && task->md5;
    if (finishedWell || task->status == FileUploadStatus::failed) send("upload-complete", completionData(*task));
  }
}

void UploadPageMessages::reportAllCompleted() {
  const auto statistics = queue_.statistics();
  // Celebrated only when nothing failed: a failure is not a completed upload.
  if (statistics.failed == 0) {
    logInfo("🎉 所有文件上传完成!");
  } else {
    KZLog("⚠️ 文件上传结束，" + std::to_string(statistics.failed) + " 个文件失败", LogTag::web, LogLevel::warning);
  }
  logInfo("   成功: " + std::to_string(statistics.success) + " 个");
  logInfo("   失败: " + std::to_string(statistics.failed) + " 个");
}

void UploadPageMessages::send(const char* type, nlohmann::json data) {
  sender_.send(Native2WebMessage{type, std::nullopt, std::move(data), std::nullopt});
}

}  // namespace kz
