/*
 * Logs the page's macro requests after checking that their fields are there; no state is kept
 * between a start and a stop. Starting a recording and stopping playback are written through the
 * injected printLine_, while starting playback goes to KZLog, so a replaced printLine_ does not
 * see that one.
 */
#include "bridge/handlers/macro_record_handler.h"

#include "foundation/kz_log.h"
#include "foundation/log_redaction.h"
#include "platform/json_reading.h"

#include <string>

namespace kz {

MacroRecordHandler::MacroRecordHandler(PrintLine printLine) : printLine_(std::move(printLine)) {}

void MacroRecordHandler::handle(const Web2NativeMessage& message) {
  if (message.type == "request-start-macro-record") {
    handleStartRecord(message);
  } else if (message.type == "request-start-macro-command") {
    handleStartCommand(message);
  } else if (message.type == "request-stop-macro-command") {
    printLine_("⏹️ 停止执行宏指令");
  }
}

void MacroRecordHandler::handleStartRecord(const Web2NativeMessage& message) {
  auto ucid = platform::jsonStringMember(message.dataDictionary(), "macroRecordUcid");
  // Text from the page passes through renderPageTextForLog before it joins a log line, here and in
  // handleStartCommand.
  printLine_(ucid ? "🎬 开始宏录制: " + renderPageTextForLog(*ucid) : std::string("❌ 开始宏录制参数不完整"));
}

void MacroRecordHandler::handleStartCommand(const Web2NativeMessage& message) {
  const nlohmann::json data = message.dataDictionary();
  auto devices = platform::jsonObjectList(platform::jsonMember(data, "deviceArr"));
  auto ucid = platform::jsonStringMember(data, "macroRecordUcid");
  auto cycles = platform::jsonIntegerMember(data, "cycleNumbe");
  auto interval = platform::jsonIntegerMember(data, "cycleInterval");
  // Only missing values are refused; a cycle count or interval of 0 passes and is logged as it
  // came.
  if (!devices || !ucid || !cycles || !interval) {
    KZLog("❌ 执行宏指令参数不完整", LogTag::web, LogLevel::error);
    return;
  }
  KZLog("▶️ 执行宏指令: " + renderPageTextForLog(*ucid) + ", 循环" + std::to_string(*cycles) + "次, 间隔" +
            std::to_string(*interval) + "秒",
        LogTag::web, LogLevel::info);
}

}  // namespace kz
