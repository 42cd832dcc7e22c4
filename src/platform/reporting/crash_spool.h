#pragma once

#include "platform/clock.h"

#include <filesystem>
#include <mutex>
#include <string>

namespace kz::platform::reporting {

// Writes the current event to the spool folder when the process dies of a fatal signal (segmentation fault, bus
// error, illegal instruction, arithmetic error, abort). The event text is prepared ahead of time, because a signal
// handler may only do plain writes; the handler adds the signal and the time, then lets the signal take its normal
// course. One spool is armed per process; destroying it restores the handlers that were there before.
class CrashSpool {
 public:
  CrashSpool(std::filesystem::path folder, const Clock& clock);
  ~CrashSpool();
  CrashSpool(const CrashSpool&) = delete;
  CrashSpool& operator=(const CrashSpool&) = delete;

  // The identifier the crash event will carry; fixed for the life of the spool.
  const std::string& eventID() const { return eventID_; }
  // Replaces the prepared event: the text of a JSON object. An event larger than the reserved space is refused.
  bool update(const std::string& eventObjectText);

  static constexpr size_t kCapacity = 256 * 1024;

 private:
  std::string eventID_;
  std::mutex mutex_;
};

}  // namespace kz::platform::reporting
