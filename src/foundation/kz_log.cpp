#include "foundation/kz_log.h"

#include <iostream>
#include <mutex>

namespace kz {

// Interim writer until the file logger lands: prints the bracketed level and tag and the message.
void KZLog(const std::string& message, LogTag tag, LogLevel level) {
  if (level == LogLevel::none) {
    return;
  }
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::cout << "[" << label(level) << "][" << label(tag) << "] " << message << std::endl;
}

}  // namespace kz
