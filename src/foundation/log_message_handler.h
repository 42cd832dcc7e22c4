#pragma once

#include "foundation/file_uploading.h"
#include "foundation/native2web_message_sending.h"
#include "foundation/web2native_message_handler.h"
#include "foundation/web_day_logs.h"
#include "platform/weak_guard.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kz {

// The page's log messages: "write-local-log" adds a line to today's front-end log (the page's text as the console
// line shows it: cut, and hidden by its length when it holds a secret), "request-upload-log" uploads every file of
// the log folder one after another and tells the page how far it got ("upload-log" with state "ready",
// "uploading", "complete"), "open-log" is taken and not acted on. Lives on the main thread.
class LogMessageHandler final : public Web2NativeMessageHandler {
 public:
  LogMessageHandler(WebDayLogs& dayLogs, FileUploading& uploader, Native2WebMessageSending& sender);

  void handle(const Web2NativeMessage& message) override;
  void requestUploadLog();
  void uploadNextLog(std::vector<platform::fs::path> files, std::int64_t index);

 private:
  void sendUploadState(const char* state);

  WebDayLogs& dayLogs_;
  FileUploading& uploader_;
  Native2WebMessageSending& sender_;
  platform::WeakGuard weakGuard_;  // last: upload callbacks end quietly once the handler is gone
};

}  // namespace kz
