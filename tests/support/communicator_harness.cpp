#include "support/communicator_harness.h"

namespace kz {

std::shared_ptr<CloudPhonePlayerView> CloudPhoneCommunicatorTestPeer::putPlaying(
    const std::string& deviceID, std::shared_ptr<CloudPhoneEventProtocol> eventHandler,
    std::shared_ptr<CloudPhoneStreamProtocol> streamHandler, std::shared_ptr<KZDeviceVideoView> renderView) {
  auto view = std::make_shared<CloudPhonePlayerView>(deviceID, std::move(renderView));
  c_.realTimeDevices_[deviceID] = c_.deviceMap_.at(deviceID);
  c_.realTimeDevicePlayerMap_[deviceID] = view;
  c_.touchEventForwarders_[deviceID] = nullptr;
  if (eventHandler) {
    c_.deviceEventHandlers_[deviceID] = std::move(eventHandler);
  }
  if (streamHandler) {
    c_.streamEventHandlers_[deviceID] = std::move(streamHandler);
  }
  return view;
}

namespace testing {

CommunicatorHarness::CommunicatorHarness()
    : communicator(CloudPhoneCommunicator::create({framework, loop, resources, breadcrumbs,
                                                   [this](const std::string& line) { printed.push_back(line); }})),
      peer(*communicator) {}

std::vector<std::string> CommunicatorHarness::linesContaining(const std::string& text) const {
  std::vector<std::string> lines;
  for (const auto& line : printed) {
    if (line.find(text) != std::string::npos) {
      lines.push_back(line);
    }
  }
  return lines;
}

}  // namespace testing
}  // namespace kz
