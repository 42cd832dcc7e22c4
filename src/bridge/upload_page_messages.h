#pragma once

#include "api/multi_file_upload_manager.h"
#include "foundation/native2web_message_sending.h"
#include "foundation/print_line.h"
#include "foundation/web2native_message.h"
#include "platform/main_queue.h"
#include "platform/ui/services.h"
#include "platform/weak_guard.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <vector>

namespace kz {

// The page's file uploads: a file chooser that fills the upload queue's selection, the start, removal and clearing
// of queued files, and the queue's changes told to the page ("upload-state", "upload-detail", "upload-progress",
// "upload-complete"). The selection lives in the queue, so this keeps no state of its own. Main thread only.
class UploadPageMessages {
 public:
  UploadPageMessages(MultiFileUploadManager& queue, UserFileUploading& uploader, Native2WebMessageSending& sender,
                     platform::ui::OpenPanel& openPanel, platform::MainQueue& mainQueue,
                     std::filesystem::path documentsFolder, PrintLine printLine = printToStandardOutput);

  // "open-upload": empties the selection, then shows the chooser on the next turn of the main queue.
  void openUpload();
  // "start-upload": refreshes the credential, then queues the selection; installs the queue's observers.
  void startUpload();
  // "close-upload".
  void closeUpload();
  // "request-upload-del-item": removes a waiting file by its "uuid".
  void deleteItem(const Web2NativeMessage& message);

  static SelectedUploadFile selectedFile(const std::filesystem::path& path);
  static FileType fileTypeOf(const std::filesystem::path& path);
  static nlohmann::json completionData(const UploadTask& task);

 private:
  void showChooser();
  void chooserFinished(const std::optional<std::vector<std::filesystem::path>>& paths);
  void sendSelection();
  void reportTasks(const MultiFileUploadManager::TaskList& tasks);
  void reportAllCompleted();
  void send(const char* type, nlohmann::json data);

  MultiFileUploadManager& queue_;
  UserFileUploading& uploader_;
  Native2WebMessageSending& sender_;
  platform::ui::OpenPanel& openPanel_;
  platform::MainQueue& mainQueue_;
  std::filesystem::path documentsFolder_;
  PrintLine printLine_;
  platform::WeakGuard guard_;  // last: deferred work ends quietly once the handler is gone
};

}  // namespace kz
