/*
 * Works through a queue of files one at a time: hash the file, ask the service whether its MD5 may
 * be uploaded, send it to storage, register the resulting URL, and let finishTask start the next
 * one. Hashing runs on the preparation queue, which then blocks at a ReplyGate until the check is
 * answered; tasks and queue are changed on the main queue. currentUploadingTask_ is the running
 * task as long as it belongs to the queue, while workingTask_ stays set until its work has really
 * ended. The two differ only after clearQueue.
 */
#include "api/multi_file_upload_manager.h"

#include "api/file_digest.h"
#include "platform/dispatch/continue_on_main.h"
#include "platform/json_text.h"

#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>

namespace kz {

namespace {

using Envelope = KZAPIResponse<EmptyResponse>;

// The file record takes a 32-bit size. A file of 3,000,000,000 bytes is registered as
// 2,147,483,647, where a plain cast would give -1,294,967,296.
std::int32_t saturatedInt32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

platform::Error uploadError(std::int64_t code, std::string text) {
  return platform::Error(kUploadErrorDomain, static_cast<int>(code), std::move(text));
}

// Text of a check result for the trace. The payload type keeps nothing of what it decodes, so a
// present "data" shows as {}.
std::string rendering(const NetworkResult<Envelope>& result) {
  if (!result.ok()) {
    return result.error().errorDescription();
  }
  return platform::jsonText(result.value().encode());
}

}  // namespace

// A latch that opens once and stays open. Releasing it again does no harm, and a wait that begins
// after the release returns at once, so it doesn't matter whether the reply or the waiting thread
// comes first.
struct MultiFileUploadManager::ReplyGate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;

  void release() {
    {
      // The flag changes under the mutex so that a waiter can't test it, miss the notification and
      // then sleep for good.
      std::lock_guard lock(mutex);
      open = true;
    }
    opened.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    // The condition also covers spurious wakeups and a gate that was opened earlier.
    opened.wait(lock, [this] { return open; });
  }
};

MultiFileUploadManager::MultiFileUploadManager(KZNetworkManager& network, UserFileUploading& uploader,
                                               platform::MainQueue& mainQueue, LocalLogWriter writeLocalLog,
                                               PrintLine printLine)
    : network_(network),
      uploader_(uploader),
      mainQueue_(mainQueue),
      writeLocalLog_(std::move(writeLocalLog)),
      printLine_(std::move(printLine)) {}

// The guard is invalidated first, so that work still queued no longer reaches the manager.
// Releasing the gates then frees a preparation block that waits for a check reply; the step it
// posts afterwards finds the guard invalid.
MultiFileUploadManager::~MultiFileUploadManager() {
  guard_.invalidate();
  for (const auto& weak : gates_) {
    if (auto gate = weak.lock()) gate->release();
  }
}

void MultiFileUploadManager::addFiles(const std::vector<SelectedUploadFile>& files) {
  for (const auto& file : files) {
    // Tasks are shared because the callbacks of a running upload keep using theirs even after the
    // queue has dropped it.
    uploadQueue_.push_back(std::make_shared<UploadTask>(file));
  }
  printLine_("📝 已添加 " + std::to_string(files.size()) + " 个上传任务，队列总数: " +
             std::to_string(uploadQueue_.size()));
  notifyTasksUpdated();
  // Starts the first waiting file if nothing is running; otherwise this returns early and
  // finishTask gets to the new files later.
  processNextTask();
}

// Removes a task only while it is waiting. A started one has callbacks under way and is left
// alone, and an unknown id changes nothing.
void MultiFileUploadManager::cancelTask(const std::string& id) {
  const auto it = std::find_if(uploadQueue_.begin(), uploadQueue_.end(),
                               [&](const std::shared_ptr<UploadTask>& task) { return task->id == id; });
  if (it == uploadQueue_.end() || (*it)->status != FileUploadStatus::waiting) {
    return;
  }
  // The name is taken before the erase, which invalidates the iterator and may destroy the task.
  const std::string name = (*it)->fileName();
  uploadQueue_.erase(it);
  printLine_("🚫 已取消任务: " + name);
  notifyTasksUpdated();
}

// Empties the queue but does not stop a running upload. workingTask_ stays set on purpose: it
// holds back files added from now on until that upload has ended in finishTask.
void MultiFileUploadManager::clearQueue() {
  uploadQueue_.clear();
  currentUploadingTask_.reset();
  selectedFiles.clear();
  notifyTasksUpdated();
  printLine_("🗑️ 已清空上传队列");
}

// Counts from the task states at each call, so there are no counters to keep in step with status
// changes.
UploadStatistics MultiFileUploadManager::statistics() const {
  UploadStatistics statistics;
  statistics.total = static_cast<int>(uploadQueue_.size());
  for (const auto& task : uploadQueue_) {
    switch (task->status) {
      case FileUploadStatus::waiting: ++statistics.waiting; break;
      case FileUploadStatus::uploading: ++statistics.uploading; break;
      case FileUploadStatus::success: ++statistics.success; break;
      case FileUploadStatus::failed: ++statistics.failed; break;
    }
  }
  return statistics;
}

void MultiFileUploadManager::processNextTask() {
  // Both are tested because after clearQueue the first is empty while the old upload may still be
  // running.
  if (currentUploadingTask_ || workingTask_) {
    printLine_("⏳ 已有任务正在上传，等待中...");
    return;
  }
  for (const auto& task : uploadQueue_) {
    if (task->status == FileUploadStatus::waiting) {
      startTask(task);
      return;
    }
  }
  // Reached when nothing waits and nothing runs. An empty queue counts as finished too, so adding
  // an empty list to an idle, empty manager also calls onAllTasksCompleted.
  const bool allFinished = std::all_of(uploadQueue_.begin(), uploadQueue_.end(), [](const auto& task) {
    return task->status == FileUploadStatus::success || task->status == FileUploadStatus::failed;
  });
  if (allFinished) {
    const int failed = statistics().failed;
    printLine_(failed == 0 ? std::string("✅ 所有上传任务已完成")
                           : "⚠️ 上传任务已结束，" + std::to_string(failed) + " 个失败");
    if (onAllTasksCompleted) onAllTasksCompleted();
  }
}

void MultiFileUploadManager::notifyTasksUpdated() {
  if (onTasksUpdated) onTasksUpdated(uploadQueue_);
}

void MultiFileUploadManager::trace(const std::string& text) const {
  if (writeLocalLog_) writeLocalLog_("[upload-trace] " + text);
}

// Marks the task as running and lays out its steps: sendCheck after the hash, afterCheck once the
// gate is open, hashFailed as the short way out. Both task pointers are set before listeners are
// notified, so an addFiles call from a listener does not start a second upload.
void MultiFileUploadManager::startTask(const std::shared_ptr<UploadTask>& task) {
  currentUploadingTask_ = task;
  workingTask_ = task;
  task->status = FileUploadStatus::uploading;
  notifyTasksUpdated();
  const std::string name = task->fileName();
  printLine_("📤 开始上传: " + name);
  trace("upload start file=" + name + ", size=" + std::to_string(task->fileSize) + ", uuid=" + task->id);

  // The preparation queue hashes the file and then waits until the file-check reply was handled on the main
  // queue. Everything that touches the manager or the task runs on the main queue, through the guard.
  auto gate = std::make_shared<ReplyGate>();
  // The list holds weak pointers for the destructor only; gates of finished tasks are dropped here
  // so that it doesn't grow with each upload.
  gates_.erase(std::remove_if(gates_.begin(), gates_.end(), [](const auto& weak) { return weak.expired(); }),
               gates_.end());
  gates_.push_back(gate);
  // Written by the check's reply handler and read by afterCheck. Both run on the main queue, so it
  // needs no lock.
  auto verdict = std::make_shared<FileCheckVerdict>();
  auto hashFailed = guard_.wrap([this, task](const platform::Error& error) {
    finishTask(task, FileUploadStatus::failed, error.localizedDescription());
  });
  auto sendCheck = guard_.wrap([this, task, gate, verdict](const std::string& md5) {
    task->md5 = md5;
    trace("md5 ready file=" + task->fileName() + ", md5=" + md5);
    checkFile(task, md5, gate, verdict);
  });
  auto afterCheck = guard_.wrap([this, task, verdict] {
    if (verdict->allowed) {
      uploadToStorage(task);
      return;
    }
    trace("upload blocked by file check file=" + task->fileName() + ", md5=" + task->md5.value_or(""));
    finishTask(task, FileUploadStatus::failed, verdict->failure);
  });
  // The block takes the path and the queue instead of the manager or the task, since it runs on
  // another thread. It must stay off the main queue: waiting there would hold up the very reply
  // handler that opens the gate.
  preparationQueue_.async([&mainQueue = mainQueue_, path = task->fileURL, gate, hashFailed, sendCheck, afterCheck] {
    auto digest = fileMD5Digest(path);
    if (!digest.ok()) {
      mainQueue.post([hashFailed, error = digest.error()]() mutable { hashFailed(error); });
      // No check is sent for a file that can't be hashed, so nothing would open the gate; the
      // block leaves without waiting.
      return;
    }
    // Posted before the wait, because this step sends the request whose reply opens the gate.
    mainQueue.post([sendCheck, md5 = md5HexString(*digest)]() mutable { sendCheck(md5); });
    gate->wait();
    mainQueue.post([afterCheck]() mutable { afterCheck(); });
  });
}

// Asks the service about the MD5 and records the answer in the verdict. The handler doesn't finish
// the task itself: afterCheck does so after the gate has opened, when the verdict is final.
void MultiFileUploadManager::checkFile(const std::shared_ptr<UploadTask>& task, const std::string& md5,
                                       std::shared_ptr<ReplyGate> gate, std::shared_ptr<FileCheckVerdict> verdict) {
  // Opens the gate once the reply handler is done, or when the handler is dropped without running.
  std::shared_ptr<void> opener(nullptr, [gate](void*) { gate->release(); });
  network_.request<Envelope>(
      PQVGlobalAPI::fileCheck(md5),
      guard_.wrap([this, task, md5, verdict, opener](NetworkResult<Envelope> result) {
        const std::string name = task->fileName();
        // An HTTP success is not enough: the envelope must also carry code 200 or 0. With another
        // code, or none, the upload stays blocked and the verdict keeps its initial failure text.
        if (result.ok() && result.value().isSuccess()) {
          verdict->allowed = true;
          trace("file check success file=" + name + ", md5=" + md5);
          return;
        }
        trace("file check failed file=" + name + ", md5=" + md5 + ", result=" + rendering(result));
        // Unanswered, the check says nothing about the file: the task says what kept it from being asked.
        if (!result.ok() && result.error().kind == NetworkError::Kind::networkError) {
          verdict->failure = "文件校验未完成：" + result.error().errorDescription();
        }
      }));
}

// The common end of a started task, whether it failed or succeeded. It frees the slot and moves
// the queue on, so a path that skipped it would leave later files waiting.
void MultiFileUploadManager::finishTask(const std::shared_ptr<UploadTask>& task, FileUploadStatus status,
                                        std::optional<std::string> errorMessage) {
  task->status = status;
  if (errorMessage) task->errorMessage = std::move(errorMessage);
  if (workingTask_ == task) {
    workingTask_.reset();
  }
  // Example: A is uploading, the queue is cleared and B is added. B can't start, as workingTask_
  // is still A. When A ends, currentUploadingTask_ is empty and so not A, and B is started from
  // here.
  if (currentUploadingTask_ != task) {
    // A task that was cleared away: files added since then waited for this end.
    const bool anyWaiting = std::any_of(uploadQueue_.begin(), uploadQueue_.end(), [](const auto& waiting) {
      return waiting->status == FileUploadStatus::waiting;
    });
    // Without this test, the end of a cleared task would make processNextTask report an empty
    // queue as completed.
    if (anyWaiting) {
      processNextTask();
    }
    return;
  }
  // Must be reset before processNextTask, which would otherwise take the manager for busy and
  // start nothing.
  currentUploadingTask_.reset();
  notifyTasksUpdated();
  processNextTask();
}

// The upload starts from the callback of the credential update, so the credentials are dealt with
// first. Each nested callback is wrapped by the guard on its own, as each can arrive after the
// manager is gone.
void MultiFileUploadManager::uploadToStorage(const std::shared_ptr<UploadTask>& task) {
  uploader_.updateAuthCredentialIfNeeded(guard_.wrap([this, task] {
    const std::string name = task->fileName();
    uploader_.uploadFile(
        name, task->fileURL.string(), task->md5,
        guard_.wrap([this, task, name](float fraction, const std::string& speed, const std::string& remaining) {
          task->progress = fraction;
          task->speed = speed;
          task->remainingTime = remaining;
          // The cast cuts off decimals: a fraction of 0.999 prints as 99%, so 100 appears only
          // when the fraction reaches 1.
          printLine_("📊 [" + name + "] 进度: " + std::to_string(static_cast<int>(fraction * 100)) +
                     "% | 速度: " + speed + " | 剩余: " + remaining);
          notifyTasksUpdated();
        }),
        guard_.wrap([this, task](const std::string&, const std::optional<platform::Error>& error,
                                 const std::string& url, bool success) {
          handleUploadFinished(task, error, url, success);
        }));
  }));
}

// The success flag alone decides; the error only supplies the text of a failure. After a success
// the task stays in the uploading state, with progress 1.0, until its file record is registered.
void MultiFileUploadManager::handleUploadFinished(const std::shared_ptr<UploadTask>& task,
                                                  const std::optional<platform::Error>& error,
                                                  const std::string& url, bool success) {
  const std::string name = task->fileName();
  if (success) {
    // Stored before recordFile, which reads the URL from the task.
    task->uploadedURL = url;
    task->progress = 1.0;
    trace("OBS upload success file=" + name + ", status=2xx, url=" + url);
    printLine_("✅ [" + name + "] OBS 上传成功，正在登记文件信息: " + url);
    recordFile(task);
    return;
  }
  const std::string message = error ? error->localizedDescription() : "未知错误";
  trace("OBS upload failed file=" + name + ", error=" + message);
  printLine_("❌ [" + name + "] 上传失败: " + message);
  finishTask(task, FileUploadStatus::failed, message);
}

// Registers the uploaded file with the service. Each outcome goes through finishNextTurn, which
// ends the task in a later turn of the main queue, so the next upload is not started from inside
// the reply handler.
void MultiFileUploadManager::recordFile(const std::shared_ptr<UploadTask>& task) {
  auto finishNextTurn = [this, task](std::optional<platform::Error> error) {
    platform::postWhileAlive(mainQueue_, guard_.token(), [this, task, error] { handleRecordFinished(task, error); });
  };
  // The MD5 was set by sendCheck and the URL by handleUploadFinished; both are dereferenced below,
  // so a task lacking either ends here with code -1.
  if (!task->uploadedURL || !task->md5) {
    finishNextTurn(uploadError(-1, "上传结果缺少文件地址或 MD5"));
    return;
  }
  const std::string name = task->fileName();
  printLine_("📋 上传文件信息: " + name + " -> " + *task->uploadedURL);
  network_.request<Envelope>(
      PQVGlobalAPI::fileUpload(*task->md5, name, *task->uploadedURL, saturatedInt32(task->fileSize), task->fileType,
                               name),
      guard_.wrap([this, name, finishNextTurn](NetworkResult<Envelope> result) {
        // A failed request has no envelope to quote and gets code -1 with its own description. A
        // refusal keeps the service's values: {"code":7} without a message gives error 7 with the
        // fallback text.
        if (!result.ok()) {
          const std::string text = result.error().errorDescription();
          trace("file record request failed file=" + name + ", error=" + text);
          finishNextTurn(uploadError(-1, text));
          return;
        }
        const Envelope& reply = result.value();
        if (reply.isSuccess()) {
          finishNextTurn(std::nullopt);
          return;
        }
        trace("file record response failed file=" + name + ", code=" + std::to_string(reply.code.value_or(-1)) +
              ", message=" + reply.msg.value_or(""));
        finishNextTurn(uploadError(reply.code.value_or(-1), reply.msg.value_or("文件信息登记失败")));
      }));
}

// The only place that marks a task as successful, so an upload whose registration fails ends as
// failed although the file is already in storage.
void MultiFileUploadManager::handleRecordFinished(const std::shared_ptr<UploadTask>& task,
                                                  const std::optional<platform::Error>& error) {
  const std::string name = task->fileName();
  const std::string md5 = task->md5.value_or("");
  if (error) {
    const std::string description = error->localizedDescription();
    trace("file record failed file=" + name + ", md5=" + md5 + ", error=" + description);
    printLine_("❌ 文件信息登记失败: " + description);
    finishTask(task, FileUploadStatus::failed, description);
    return;
  }
  trace("file record success file=" + name + ", md5=" + md5 + ", path=" + task->uploadedURL.value_or(""));
  printLine_("✅ [" + name + "] 文件信息登记成功");
  finishTask(task, FileUploadStatus::success, std::nullopt);
}

}  // namespace kz
