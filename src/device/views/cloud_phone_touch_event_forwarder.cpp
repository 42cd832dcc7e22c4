/*
 * Packs each touch report into an action that makes the same call on whichever device it receives.
 */
#include "device/views/cloud_phone_touch_event_forwarder.h"

namespace kz {

void CloudPhoneTouchEventForwarder::touchBegin() {
  send_([](const KZDevicePtr& device) { device->touchBegin(); });
}

void CloudPhoneTouchEventForwarder::touchMove(const std::vector<KZTouchObc>& touches) {
  // The list is copied, so the action doesn't depend on the caller's vector.
  send_([touches](const KZDevicePtr& device) { device->touchMove(touches); });
}

void CloudPhoneTouchEventForwarder::touchEnd() {
  send_([](const KZDevicePtr& device) { device->touchEnd(); });
}

}  // namespace kz
