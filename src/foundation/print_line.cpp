#include "foundation/print_line.h"

#include <iostream>
#include <mutex>

namespace kz {

void printToStandardOutput(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::cout << line << std::endl;
}

}  // namespace kz
