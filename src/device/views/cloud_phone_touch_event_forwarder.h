#pragma once

#include "kzclient/kz_client.h"

#include <functional>
#include <vector>

namespace kz {

// One framework call on a device: the unit in which touch, key and text input travel to a device and its group.
using DeviceAction = std::function<void(const KZDevicePtr& device)>;

// A playing device's touch delegate: wraps each touch report of the touch view into a device action and hands it to
// `send`, which applies it to the device and mirrors it to the device's group. The communicator owns it; the touch
// view holds it weakly. Main thread only.
class CloudPhoneTouchEventForwarder final : public KZDeviceTouchDelegate {
 public:
  using Send = std::function<void(DeviceAction action)>;

  explicit CloudPhoneTouchEventForwarder(Send send) : send_(std::move(send)) {}

  void touchBegin() override;
  // Every device gets the same list, so a touch lands at the same place on each.
  void touchMove(const std::vector<KZTouchObc>& touches) override;
  void touchEnd() override;

 private:
  const Send send_;
};

}  // namespace kz
