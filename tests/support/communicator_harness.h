#pragma once

#include "device/cloud_phone_communicator.h"
#include "support/fake_run_loop.h"
#include "support/scripted_framework.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <string>
#include <vector>

namespace kz {

// Reaches the communicator's private state, so tests can see what the public operations did and put a device into
// a state (playing, grouped) whose own operations are not under test.
class CloudPhoneCommunicatorTestPeer {
 private:
  using Record = CloudPhoneCommunicator::DeviceRecord;

  template <typename Part, typename Value = typename std::invoke_result_t<Part, const Record&>::value_type>
  std::unordered_map<std::string, Value> collect(Part part) const {
    std::unordered_map<std::string, Value> table;
    for (const auto& [deviceID, record] : c_.records_->table()) {
      if (auto value = part(record)) {
        table.emplace(deviceID, std::move(*value));
      }
    }
    return table;
  }
  template <typename Pointer>
  std::unordered_map<std::string, Pointer> pointers(Pointer Record::*member) const {
    std::unordered_map<std::string, Pointer> table;
    for (const auto& [deviceID, record] : c_.records_->table()) {
      if (record.*member) {
        table.emplace(deviceID, record.*member);
      }
    }
    return table;
  }
  template <typename Holds>
  std::unordered_set<std::string> ids(Holds holds) const {
    std::unordered_set<std::string> set;
    for (const auto& [deviceID, record] : c_.records_->table()) {
      if (holds(record)) {
        set.insert(deviceID);
      }
    }
    return set;
  }

 public:
  explicit CloudPhoneCommunicatorTestPeer(CloudPhoneCommunicator& communicator) : c_(communicator) {}

  // Per-device state read as the tables it amounts to, one entry per ID that holds that part.
  std::unordered_map<std::string, CloudPhoneCommunicator::DeviceMetadata> metadata() const {
    return collect([](const Record& r) { return r.metadata; });
  }
  std::unordered_map<std::string, std::string> creating() const {
    return collect([](const Record& r) { return r.creationToken; });
  }
  std::unordered_map<std::string, size_t> waiters() const {
    return collect([](const Record& r) { return r.waiters ? std::optional(r.waiters->size()) : std::nullopt; });
  }
  std::unordered_map<std::string, std::int64_t> leases() const {
    return collect([](const Record& r) { return r.leases; });
  }
  // One ID's lease count, `none` when it has no entry. The table is held while it is searched: leases() returns a
  // fresh copy each call, so an entry found in one copy must not be compared with the end of another.
  std::int64_t leaseCount(const std::string& deviceID, std::int64_t none) const {
    const auto table = leases();
    const auto entry = table.find(deviceID);
    return entry == table.end() ? none : entry->second;
  }
  std::unordered_map<std::string, std::string> playbackRequests() const {
    return collect([](const Record& r) { return r.playbackRequest; });
  }
  std::unordered_set<std::string> readyDevices() const { return ids([](const Record& r) { return r.ready; }); }
  std::unordered_map<std::string, KZDevicePtr> deviceMap() const { return pointers(&Record::device); }
  std::vector<KZDevicePtr> devices() const { return c_.records_->devicesInCreationOrder(); }
  std::unordered_map<std::string, KZDevicePtr> realTimeDevices() const { return pointers(&Record::playingDevice); }
  std::unordered_map<std::string, KZDeviceParamsObc> realTimeDeviceParamsMap() const {
    return collect([](const Record& r) { return r.lastParams; });
  }
  std::unordered_map<std::string, std::shared_ptr<CloudPhonePlayerView>> realTimeDevicePlayerMap() const {
    return pointers(&Record::player);
  }
  std::unordered_map<std::string, std::shared_ptr<CloudPhoneEventProtocol>> deviceEventHandlers() const {
    return pointers(&Record::eventHandler);
  }
  std::unordered_map<std::string, std::shared_ptr<CloudPhoneStreamProtocol>> streamEventHandlers() const {
    return pointers(&Record::streamHandler);
  }
  std::unordered_map<std::string, std::shared_ptr<KZDeviceTouchDelegate>> touchEventForwarders() const {
    return pointers(&Record::touchForwarder);
  }
  std::unordered_set<std::string> inputSyncDeviceIDs() const {
    return ids([](const Record& r) { return r.inputSyncMember; });
  }
  size_t recordCount() const { return c_.records_->table().size(); }

  // Puts one part of an ID's state in place, as the communicator's own steps would leave it.
  void setRegistration(const std::string& deviceID, CloudPhoneCommunicator::DeviceMetadata metadata = {}) {
    c_.records_->recordFor(deviceID).metadata = std::move(metadata);
  }
  void setCreating(const std::string& deviceID, std::string token) {
    c_.records_->recordFor(deviceID).creationToken = std::move(token);
  }
  void setLeases(const std::string& deviceID, std::int64_t count) { c_.records_->recordFor(deviceID).leases = count; }
  void setPlaybackRequest(const std::string& deviceID, std::string request) {
    c_.records_->recordFor(deviceID).playbackRequest = std::move(request);
  }
  void setReady(const std::string& deviceID, bool ready) {
    c_.records_->recordFor(deviceID).ready = ready;
    c_.records_->membersChanged();
  }
  // The ID keeps its state but loses its framework device object.
  void dropDeviceObject(const std::string& deviceID) {
    c_.records_->recordFor(deviceID).device.reset();
    c_.records_->membersChanged();
  }
  void setStreamHandler(const std::string& deviceID, std::shared_ptr<CloudPhoneStreamProtocol> handler) {
    c_.records_->recordFor(deviceID).streamHandler = std::move(handler);
  }
  void setInputSyncMembers(const std::vector<std::string>& deviceIDs) {
    for (auto& [deviceID, record] : c_.records_->table()) {
      record.inputSyncMember = false;
    }
    for (const auto& deviceID : deviceIDs) {
      c_.records_->recordFor(deviceID).inputSyncMember = true;
    }
    c_.records_->membersChanged();
  }
  void addInputSyncMember(const std::string& deviceID) {
    c_.records_->recordFor(deviceID).inputSyncMember = true;
    c_.records_->membersChanged();
  }
  void forgetLastParams() {
    for (auto& [deviceID, record] : c_.records_->table()) {
      record.lastParams.reset();
    }
  }

  auto& pendingDevices() { return c_.registry_->pendingDevices_; }
  auto& currentBatch() { return c_.registry_->currentBatch_; }
  auto& batchFDCount() { return c_.registry_->batchFDCount_; }
  auto& client() { return c_.registry_->client_; }
  auto& clientOptions() { return c_.registry_->clientOptions_; }
  auto& userIdentityProvider() { return c_.registry_->userIdentityProvider_; }
  auto& inputSyncMainDeviceID() { return c_.groupInput_->mainDeviceID_; }
  auto& isInputSyncEnabled() { return c_.groupInput_->isEnabled_; }
  auto& inputSyncGeneration() { return c_.groupInput_->generation_; }
  auto& eventDelegate() { return c_.delegates_->events; }
  auto& streamDelegate() { return c_.delegates_->stream; }
  bool isHandlingAuthenticationFailure() {
    std::lock_guard lock(c_.authenticationFailureLock_);
    return c_.isHandlingAuthenticationFailure_;
  }
  void setHandlingAuthenticationFailure(bool value) {
    std::lock_guard lock(c_.authenticationFailureLock_);
    c_.isHandlingAuthenticationFailure_ = value;
  }
  void addWaiter(const std::string& deviceID, CloudPhoneCommunicator::Waiter waiter) {
    auto& waiters = c_.records_->recordFor(deviceID).waiters;
    if (!waiters) {
      waiters.emplace();
    }
    waiters->push_back(std::move(waiter));
  }

  // A framework device of the ID that is ready, as a finished creation leaves it.
  void putReadyDevice(const std::string& deviceID, const KZDevicePtr& device) {
    auto& record = c_.records_->recordFor(deviceID);
    c_.records_->storeDevice(record, device);
    record.ready = true;
    c_.records_->membersChanged();
  }

  // The five play entries that starting play leaves for a ready device.
  std::shared_ptr<CloudPhonePlayerView> putPlaying(const std::string& deviceID,
                                                   std::shared_ptr<CloudPhoneEventProtocol> eventHandler = nullptr,
                                                   std::shared_ptr<CloudPhoneStreamProtocol> streamHandler = nullptr,
                                                   std::shared_ptr<KZDeviceVideoView> renderView = nullptr);

 private:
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
