#pragma once

#include "api/file_type.h"
#include "api/file_uploader.h"
#include "api/kz_network_manager.h"
#include "foundation/print_line.h"
#include "platform/main_queue.h"
#include "platform/queues.h"
#include "platform/weak_guard.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kz {

enum class FileUploadStatus { waiting, uploading, success, failed };

// One file the user chose.
struct SelectedUploadFile {
  std::filesystem::path fileURL;
  std::string uuid;           // 32 lower-case hexadecimal digits
  std::int64_t size = 0;      // 0 when it could not be read
  FileType fileType = FileType::all;
};

// One queued upload, shared by the queue, its running steps and the observers; main thread only.
class UploadTask {
 public:
  explicit UploadTask(const SelectedUploadFile& file)
      : id(file.uuid), fileURL(file.fileURL), fileSize(file.size), fileType(file.fileType) {}

  const std::string id;
  const std::filesystem::path fileURL;
  std::optional<std::string> md5;
  const std::int64_t fileSize;
  const FileType fileType;
  FileUploadStatus status = FileUploadStatus::waiting;
  double progress = 0;
  std::string speed;
  std::string remainingTime;
  std::optional<std::string> errorMessage;
  std::optional<std::string> uploadedURL;

  std::string fileName() const { return fileURL.filename().string(); }
};

struct UploadStatistics {
  int total = 0;
  int waiting = 0;
  int uploading = 0;
  int success = 0;
  int failed = 0;
};

// The queue of the page's file uploads, run strictly one at a time: MD5 of the file (off the main thread), file
// check with the service, credential, upload to object storage, file record. Main thread only.
class MultiFileUploadManager {
 public:
  using TaskList = std::vector<std::shared_ptr<UploadTask>>;

  MultiFileUploadManager(KZNetworkManager& network, UserFileUploading& uploader, platform::MainQueue& mainQueue,
                         LocalLogWriter writeLocalLog, PrintLine printLine = printToStandardOutput);
  // Lets a preparation that still waits for its file-check reply go on (and find the manager gone).
  ~MultiFileUploadManager();
  MultiFileUploadManager(const MultiFileUploadManager&) = delete;
  MultiFileUploadManager& operator=(const MultiFileUploadManager&) = delete;

  std::vector<SelectedUploadFile> selectedFiles;
  std::function<void(const TaskList&)> onTasksUpdated;
  std::function<void()> onAllTasksCompleted;

  const TaskList& uploadQueue() const { return uploadQueue_; }
  const std::shared_ptr<UploadTask>& currentUploadingTask() const { return currentUploadingTask_; }
  static constexpr int maxConcurrentUploads = 1;

  void addFiles(const std::vector<SelectedUploadFile>& files);
  // Starts work on a waiting task; only while no task is current.
  void startTask(const std::shared_ptr<UploadTask>& task);
  // Removes a waiting task; a task in any other state is left alone.
  void cancelTask(const std::string& id);
  // Forgets every task. Work already started for the current task runs to its end without showing in the queue;
  // tasks added meanwhile wait for that end, so two uploads never run at once.
  void clearQueue();
  UploadStatistics statistics() const;

 private:
  // What the preparation queue waits on until the file-check reply was handled on the main queue.
  struct ReplyGate;
  // The file check's answer: whether the upload may go on, else what the task's failure says.
  struct FileCheckVerdict {
    bool allowed = false;
    std::string failure = "文件校验失败";
  };

  void processNextTask();
  void notifyTasksUpdated();
  void trace(const std::string& text) const;
  void checkFile(const std::shared_ptr<UploadTask>& task, const std::string& md5, std::shared_ptr<ReplyGate> gate,
                 std::shared_ptr<FileCheckVerdict> verdict);
  void finishTask(const std::shared_ptr<UploadTask>& task, FileUploadStatus status,
                  std::optional<std::string> errorMessage);
  void uploadToStorage(const std::shared_ptr<UploadTask>& task);
  void handleUploadFinished(const std::shared_ptr<UploadTask>& task, const std::optional<platform::Error>& error,
                            const std::string& url, bool success);
  void recordFile(const std::shared_ptr<UploadTask>& task);
  void handleRecordFinished(const std::shared_ptr<UploadTask>& task, const std::optional<platform::Error>& error);

  KZNetworkManager& network_;
  UserFileUploading& uploader_;
  platform::MainQueue& mainQueue_;
  LocalLogWriter writeLocalLog_;
  PrintLine printLine_;
  TaskList uploadQueue_;
  std::shared_ptr<UploadTask> currentUploadingTask_;
  // The task whose steps still run, also after clearQueue() forgot it, so that no second upload starts beside it.
  std::shared_ptr<UploadTask> workingTask_;
  std::vector<std::weak_ptr<ReplyGate>> gates_;
  platform::SerialQueue preparationQueue_{"com.kzcloud.upload.preparation"};
  platform::WeakGuard guard_;
};

}  // namespace kz
