#pragma once

#include "support/communicator_harness.h"

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

namespace kz::testing {

// A player window as far as real-time play reaches it: the error and first-frame calls, one line each.
class PlayHandler final : public CloudPhoneEventProtocol, public CloudPhoneStreamProtocol {
 public:
  void didEncounterError(const std::string& id, std::int64_t code) override {
    calls.push_back(fmt::format("didEncounterError {} {}", id, code));
  }
  void didReceiveFirstVideoFrame(const std::string& id, std::int64_t rotation) override {
    calls.push_back(fmt::format("didReceiveFirstVideoFrame {} {}", id, rotation));
  }
  void didLoseControl(const std::string&, TerminatedReason) override {}
  void didAdd(const std::string&, bool) override {}
  void didUpdateConnection(const std::string&, std::int64_t, const std::optional<std::string>&) override {}
  void didUpdateScreenSize(const std::string&, double, double) override {}
  void didUpdateOrientation(const std::string&, std::int64_t) override {}
  void didUpdateKeyboardState(const std::string&, const DeviceKeyboardState&) override {}
  void didCopyText(const std::string&, const std::string&) override {}
  void didReceivePushMessage(const std::string&, const std::optional<std::string>&) override {}
  void didStreamReady(const std::string&, std::int64_t) override {}
  void didTimeout(const std::string&, DeviceTimeoutReason) override {}
  void didUpdateNetworkStatus(const std::string&, const FrameworkDictionary&) override {}
  void StallDueToPoorNetwork(const std::string&) override {}

  std::vector<std::string> calls;
};

// A registered device that is connected and ready, made directly rather than through the pump.
inline std::shared_ptr<ScriptedDevice> addReadyDevice(CommunicatorHarness& h, const std::string& deviceID) {
  h.communicator->registerDevice(deviceID, std::nullopt, std::nullopt, std::nullopt);
  KZDeviceParamsObc params;
  params.deviceID = deviceID;
  auto device = std::make_shared<ScriptedDevice>(h.framework, params, std::weak_ptr<KZDeviceDelegate>());
  h.peer.putReadyDevice(deviceID, device);
  return device;
}

// The calls of one name made on one device, with their arguments.
inline std::vector<nlohmann::json> callsNamed(const ScriptedFramework& framework, const std::string& deviceID,
                                             const std::string& name) {
  std::vector<nlohmann::json> result;
  for (const auto& call : framework.calls()) {
    if (call.target == deviceID && call.name == name) {
      result.push_back(call.arguments);
    }
  }
  return result;
}

}  // namespace kz::testing
