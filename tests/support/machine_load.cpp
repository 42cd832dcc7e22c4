/*
 * Stretches test time limits by the one-minute load average per core; an unreadable load counts as
 * 1, leaving the limit unchanged.
 */
#include "support/machine_load.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace kz::testing {

double loadPerCore() {
  double load = 0;
  if (getloadavg(&load, 1) != 1) {
    return 1;
  }
  return load / std::max(1U, std::thread::hardware_concurrency());
}

int scaledByTheLoad(int idleBound) {
  return static_cast<int>(std::ceil(idleBound * std::max(1.0, loadPerCore())));
}

}  // namespace kz::testing
