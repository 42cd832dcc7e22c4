#pragma once

#include <unistd.h>

#include <fstream>

namespace kz::testing {

// This process's resident set in megabytes, as the kernel counts it now.
inline double residentMegabytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

}  // namespace kz::testing
