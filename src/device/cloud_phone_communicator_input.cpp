// Simulated touches: key-mapping input placed on a playing device's touch view, so that it travels the same road
// as mouse touches (forwarder, sendInput, group mirroring).

#include "device/cloud_phone_communicator.h"

namespace kz {

// Each simulated gesture looks up the device's current player and passes the gesture to that
// player's touch view; without a player it ends in a log line. No touch state is kept here and the
// view is looked up anew on every call, so a move or an up that comes after the player has gone is
// dropped, not queued. The operation text only labels that log line.
std::shared_ptr<CloudPhoneTouchView> CloudPhoneCommunicator::touchViewFor(const std::string& deviceID,
                                                                          const std::string& operation) {
  if (auto player = playerView(deviceID)) {
    return player->touchView();
  }
  print(operation, "设备" + deviceID + "渲染代理不存在");
  return nullptr;
}

void CloudPhoneCommunicator::simulateTap(const std::string& deviceID, platform::ui::Point point) {
  if (auto touchView = touchViewFor(deviceID, "simulateTap(onDevice:at:)")) {
    touchView->simulateTap(point);
  }
}

void CloudPhoneCommunicator::simulateTouchDown(const std::string& deviceID, platform::ui::Point point,
                                               std::int32_t index) {
  if (auto touchView = touchViewFor(deviceID, "simulateTouchDown(onDevice:at:index:)")) {
    // The touch view takes the index first and the point second, the reverse of this method's
    // parameters.
    touchView->simulateTouchDown(index, point);
  }
}

void CloudPhoneCommunicator::simulateTouchMove(const std::string& deviceID, platform::ui::Point point,
                                               std::int32_t index) {
  if (auto touchView = touchViewFor(deviceID, "simulateTouchMove(onDevice:at:index:)")) {
    touchView->simulateTouchMove(index, point);
  }
}

void CloudPhoneCommunicator::simulateTouchUp(const std::string& deviceID, platform::ui::Point point,
                                             std::int32_t index) {
  if (auto touchView = touchViewFor(deviceID, "simulateTouchUp(onDevice:at:index:)")) {
    touchView->simulateTouchUp(index, point);
  }
}

// Takes no index, so a caller need not remember which touches it has put down.
void CloudPhoneCommunicator::cancelSimulatedTouches(const std::string& deviceID) {
  if (auto touchView = touchViewFor(deviceID, "cancelSimulatedTouches(onDevice:)")) {
    touchView->releaseSimulatedTouches();
  }
}

}  // namespace kz
