#pragma once

#include "kzclient/kz_client.h"

#include <memory>

namespace kz {

// The framework delegates every device is given. They reach back into the communicator, so they are made after it
// and filled in here; the teardown at exit empties them, and devices made afterwards get none.
struct FrameworkDelegateSlots {
  std::shared_ptr<KZDeviceDelegate> events;
  std::shared_ptr<KZDeviceRealPlayDelegate> stream;
};

}  // namespace kz
