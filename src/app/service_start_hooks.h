#pragma once

#include <functional>

namespace kz {

// What the services' start lets the application shell do in between: after error reporting has started (the launch
// values, the update manager), and once the local server has reported back (on the main queue).
struct ServiceStartHooks {
  std::function<void()> afterErrorReporting;
  std::function<void()> servicesReady;
};

}  // namespace kz
