#pragma once

#include "device/cloud_phone_communicator.h"
#include "support/fake_run_loop.h"
#include "support/scripted_framework.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kz {

// Reaches the communicator's private state, so tests can see what the public operations did and put a device into
// a state (playing, grouped) whose own operations are not under test.
class CloudPhoneCommunicatorTestPeer {
 public:
  explicit CloudPhoneCommunicatorTestPeer(CloudPhoneCommunicator& communicator) : c_(communicator) {}

  auto& metadata() { return c_.metadata_; }
  auto& pendingDevices() { return c_.pendingDevices_; }
  auto& currentBatch() { return c_.currentBatch_; }
  auto& creating() { return c_.creating_; }
  auto& waiters() { return c_.waiters_; }
  auto& leases() { return c_.leases_; }
  auto& playbackRequests() { return c_.playbackRequests_; }
  // The accessors that let a test change membership, readiness or devices drop what the communicator derived
  // from them.
  auto& readyDevices() { return changing(c_.readyDevices_); }
  auto& batchFDCount() { return c_.batchFDCount_; }
  auto& client() { return c_.client_; }
  auto& clientOptions() { return c_.clientOptions_; }
  auto& userIdentityProvider() { return c_.userIdentityProvider_; }
  auto& devices() { return c_.devices_; }
  auto& deviceMap() { return changing(c_.deviceMap_); }
  auto& realTimeDevices() { return c_.realTimeDevices_; }
  auto& realTimeDeviceParamsMap() { return c_.realTimeDeviceParamsMap_; }
  auto& realTimeDevicePlayerMap() { return c_.realTimeDevicePlayerMap_; }
  auto& deviceEventHandlers() { return c_.deviceEventHandlers_; }
  auto& streamEventHandlers() { return c_.streamEventHandlers_; }
  auto& touchEventForwarders() { return c_.touchEventForwarders_; }
  auto& inputSyncMainDeviceID() { return c_.inputSyncMainDeviceID_; }
  auto& inputSyncDeviceIDs() { return changing(c_.inputSyncDeviceIDs_); }
  auto& isInputSyncEnabled() { return c_.isInputSyncEnabled_; }
  auto& inputSyncGeneration() { return c_.inputSyncGeneration_; }
  auto& eventDelegate() { return c_.eventDelegate_; }
  auto& streamDelegate() { return c_.streamDelegate_; }
  bool isHandlingAuthenticationFailure() {
    std::lock_guard lock(c_.authenticationFailureLock_);
    return c_.isHandlingAuthenticationFailure_;
  }
  void setHandlingAuthenticationFailure(bool value) {
    std::lock_guard lock(c_.authenticationFailureLock_);
    c_.isHandlingAuthenticationFailure_ = value;
  }
  void addWaiter(const std::string& deviceID, CloudPhoneCommunicator::Waiter waiter) {
    c_.waiters_[deviceID].push_back(std::move(waiter));
  }

  // A framework device of the ID that is ready, as a finished creation leaves it.
  void putReadyDevice(const std::string& deviceID, const KZDevicePtr& device) {
    c_.devices_.push_back(device);
    c_.deviceMap_[deviceID] = device;
    c_.readyDevices_.insert(deviceID);
    c_.inputSyncMembersChanged();
  }

  // The five play entries that starting play leaves for a ready device.
  std::shared_ptr<CloudPhonePlayerView> putPlaying(const std::string& deviceID,
                                                   std::shared_ptr<CloudPhoneEventProtocol> eventHandler = nullptr,
                                                   std::shared_ptr<CloudPhoneStreamProtocol> streamHandler = nullptr,
                                                   std::shared_ptr<KZDeviceVideoView> renderView = nullptr);

 private:
  template <typename T>
  T& changing(T& state) {
    c_.inputSyncMembersChanged();
    return state;
  }

  CloudPhoneCommunicator& c_;
};

namespace testing {

// Records its calls into the scripted framework's call log (target "resources"), so a test sees them in order with
// the framework's own calls.
class FakeResourceMonitor final : public ResourceMonitor {
 public:
  explicit FakeResourceMonitor(ScriptedFramework& log) : log_(log) {}

  void setResourceLogDirectory(const std::string& path) override {
    log_.record("resources", "setResourceLogDirectory", {{"path", path}});
  }
  void writeResourceLog(const std::string& message) override { lines.push_back(message); }
  void raiseOpenFileLimit(std::uint64_t desired) override {
    log_.record("resources", "raiseOpenFileLimit", {{"desired", desired}});
  }
  std::int64_t openDescriptorCount() override { return descriptorCount; }
  std::optional<std::uint64_t> softOpenFileLimit() override { return softLimit; }

  std::vector<std::string> lines;
  std::int64_t descriptorCount = 20;
  std::optional<std::uint64_t> softLimit = 10240;

 private:
  ScriptedFramework& log_;
};

struct RecordedBreadcrumb {
  std::string category;
  std::string message;
  int level = 0;
  std::optional<std::string> deviceID;
  nlohmann::json data;
};

class RecordingBreadcrumbs final : public BreadcrumbRecorder {
 public:
  void recordBreadcrumb(const std::string& category, const std::string& message, int level,
                        const std::optional<std::string>& deviceID, const nlohmann::json& data) override {
    recorded.push_back({category, message, level, deviceID, data});
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> result;
    for (const auto& breadcrumb : recorded) {
      result.push_back(breadcrumb.message);
    }
    return result;
  }

  std::vector<RecordedBreadcrumb> recorded;
};

class FakeIdentityProvider final : public UserIdentityProviding {
 public:
  FakeIdentityProvider(std::string userID, std::string userToken)
      : userID_(std::move(userID)), userToken_(std::move(userToken)) {}
  std::string userID() const override { return userID_; }
  std::string userToken() const override { return userToken_; }
  void setUserToken(std::string token) { userToken_ = std::move(token); }

 private:
  std::string userID_;
  std::string userToken_;
};

// What the lease path handed to one operation.
struct LeaseOutcome {
  int calls = 0;
  KZDevicePtr device;
  FrameworkError error;
  CloudPhoneCommunicator::ReleaseCallback release;
};

// A communicator on the fake run loop with the scripted framework, collecting what it prints and records.
struct CommunicatorHarness {
  CommunicatorHarness();

  // configClient with no app key (unless given) and a provider of user "42" with token "token".
  void configure(std::optional<std::string> appKey = std::nullopt);
  // Asks for the device under a lease and keeps what the operation receives.
  std::shared_ptr<LeaseOutcome> request(const std::string& deviceID);
  // Registers the ID, asks for it and lets the pump create it: the created framework device, not yet ready.
  std::shared_ptr<ScriptedDevice> startCreation(const std::string& deviceID, std::shared_ptr<LeaseOutcome>* outcome);

  // The printed lines that contain the text.
  std::vector<std::string> linesContaining(const std::string& text) const;

  FakeRunLoop loop;
  ScriptedFramework framework{&loop};
  FakeResourceMonitor resources{framework};
  RecordingBreadcrumbs breadcrumbs;
  std::vector<std::string> printed;
  std::shared_ptr<CloudPhoneCommunicator> communicator;
  CloudPhoneCommunicatorTestPeer peer;
  std::shared_ptr<FakeIdentityProvider> identity = std::make_shared<FakeIdentityProvider>("42", "token");
};

}  // namespace testing
}  // namespace kz
