#pragma once

#include "foundation/print_line.h"
#include "foundation/web2native_message_handler.h"

namespace kz {

// The page's macro recording and playback requests: accepted and logged; no device is asked and nothing is
// answered.
class MacroRecordHandler final : public Web2NativeMessageHandler {
 public:
  explicit MacroRecordHandler(PrintLine printLine = printToStandardOutput);

  void handle(const Web2NativeMessage& message) override;
  void handleStartRecord(const Web2NativeMessage& message);
  void handleStartCommand(const Web2NativeMessage& message);

 private:
  PrintLine printLine_;
};

}  // namespace kz
