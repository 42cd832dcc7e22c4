/*
 * Drives a real communicator from a test thread by giving it a fake loop, a scripted framework and
 * recorders in place of live services. A lease request stores whatever the communicator hands back
 * in a shared outcome, and posted work runs when the test pumps the loop. The peer writes private
 * records directly to reach states such as playing.
 */
#include "support/communicator_harness.h"

namespace kz {

std::shared_ptr<CloudPhonePlayerView> CloudPhoneCommunicatorTestPeer::putPlaying(
    const std::string& deviceID, std::shared_ptr<CloudPhoneEventProtocol> eventHandler,
    std::shared_ptr<CloudPhoneStreamProtocol> streamHandler, std::shared_ptr<KZDeviceVideoView> renderView) {
  if (!renderView) {
    renderView = c_.collaborators_.framework.makeVideoView();
  }
  // The player view gets a no-op callback, so nothing it reports there reaches the test.
  auto view = CloudPhonePlayerView::create(deviceID, {}, std::move(renderView), c_.collaborators_.mainQueue,
                                           [](const std::string&) {});
  auto& record = c_.records_->recordFor(deviceID);
  // Copies whatever device the record already holds, so put a ready device first or playingDevice
  // stays null.
  record.playingDevice = record.device;
  record.player = view;
  record.eventHandler = std::move(eventHandler);
  record.streamHandler = std::move(streamHandler);
  return view;
}

namespace testing {

CommunicatorHarness::CommunicatorHarness()
    : communicator(CloudPhoneCommunicator::create({framework, loop, resources, breadcrumbs,
                                                   [this](const std::string& line) { printed.push_back(line); }})),
      peer(*communicator) {}

void CommunicatorHarness::configure(std::optional<std::string> appKey) {
  communicator->configClient(ClientInitOptions{std::move(appKey), ClientInitOptions::Area::domestic}, identity);
}

std::shared_ptr<LeaseOutcome> CommunicatorHarness::request(const std::string& deviceID) {
  auto outcome = std::make_shared<LeaseOutcome>();
  // The callback shares ownership of the outcome because it may run after this function returns.
  // Counting calls exposes a repeated callback, and the stored release stays uncalled until the
  // test uses it.
  communicator->withDeviceLease(deviceID, [outcome](KZDevicePtr device, FrameworkError error,
                                                    CloudPhoneCommunicator::ReleaseCallback release) {
    ++outcome->calls;
    outcome->device = std::move(device);
    outcome->error = std::move(error);
    outcome->release = std::move(release);
  });
  return outcome;
}

std::shared_ptr<ScriptedDevice> CommunicatorHarness::startCreation(const std::string& deviceID,
                                                                   std::shared_ptr<LeaseOutcome>* outcome) {
  communicator->registerDevice(deviceID, std::nullopt, std::nullopt, std::nullopt);
  auto requested = request(deviceID);
  if (outcome) {
    *outcome = requested;
  }
  // Runs what is due now without moving time, so delayed tasks stay pending.
  loop.runUntilIdle();
  return framework.device(deviceID);
}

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
