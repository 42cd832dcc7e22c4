#include "foundation/log_message_handler.h"

#include "foundation/kz_log.h"
#include "foundation/log_redaction.h"

namespace kz {

LogMessageHandler::LogMessageHandler(WebDayLogs& dayLogs, FileUploading& uploader, Native2WebMessageSending& sender)
    : dayLogs_(dayLogs), uploader_(uploader), sender_(sender) {}

void LogMessageHandler::handle(const Web2NativeMessage& message) {
  if (message.type == "write-local-log") {
    const auto data = message.dataDictionary();
    auto text = data.find("msg");
    if (text != data.end() && text->is_string()) {
      // The day log is what "request-upload-log" sends away: it takes the page's text as the console shows it,
      // cut and with its secrets hidden.
      const std::string shown = renderPageTextForLog(text->get_ref<const std::string&>());
      KZLog("📝 写入日志: " + shown, LogTag::web, LogLevel::info);
      dayLogs_.writeLocalLog(shown);
    }
  } else if (message.type == "request-upload-log") {
    KZLog("requestUploadLog: " + message.description(), LogTag::web, LogLevel::info);
    requestUploadLog();
  }
  // "open-log" is registered but has nothing to do.
}

void LogMessageHandler::requestUploadLog() {
  dayLogs_.deleteExpiredLogs();
  auto files = dayLogs_.regularFiles();
  if (!files || files->empty()) {
    KZLog("⚠️ 没有可上传的日志文件", LogTag::web, LogLevel::warning);
    return;
  }
  sendUploadState("ready");
  uploader_.updateAuthCredentialIfNeeded(weakGuard_.wrap(
      [this, files = std::move(*files)]() mutable { uploadNextLog(std::move(files), 0); }));
}

void LogMessageHandler::uploadNextLog(std::vector<platform::fs::path> files, std::int64_t index) {
  if (index < 0 || static_cast<size_t>(index) >= files.size()) {
    sendUploadState("complete");
    return;
  }
  const auto file = files[static_cast<size_t>(index)];
  uploader_.uploadLogFile(
      file.filename().string(), file.string(),
      weakGuard_.wrap([this](float, const std::string&, const std::string&) { sendUploadState("uploading"); }),
      // The failure is logged even when the handler is gone by then; only the sequence ends with it.
      [this, alive = weakGuard_.token(), files = std::move(files), index](std::optional<platform::Error> error,
                                                                          const std::string&, bool) mutable {
        if (error) {
          KZLog("requestUploadLog: " + error->description(), LogTag::web, LogLevel::error);
        }
        if (!alive.expired()) {
          uploadNextLog(std::move(files), index + 1);
        }
      });
}

void LogMessageHandler::sendUploadState(const char* state) {
  sender_.send(Native2WebMessage{"upload-log", std::nullopt, {{"state", state}}, std::nullopt});
}

}  // namespace kz
