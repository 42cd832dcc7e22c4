#pragma once

#include "support/communicator_harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace kz::testing {

// A communicator whose devices answer one-off requests through the scripted framework.
class DeviceRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h.configure();
    h.printed.clear();
    h.framework.clearCalls();
  }

  // A registered device that is ready and holds no lease, as a creation whose first leases ended leaves a device
  // that plays: the requests under test take their own leases on it.
  std::shared_ptr<ScriptedDevice> readyDevice(const std::string& deviceID) {
    h.communicator->registerDevice(deviceID, std::nullopt, std::nullopt, std::nullopt);
    KZDeviceParamsObc params;
    params.deviceID = deviceID;
    auto device = std::make_shared<ScriptedDevice>(h.framework, params, h.peer.eventDelegate());
    h.peer.putReadyDevice(deviceID, device);
    return device;
  }

  // A registered device that is playing.
  std::shared_ptr<ScriptedDevice> playingDevice(const std::string& deviceID) {
    auto device = readyDevice(deviceID);
    h.peer.putPlaying(deviceID);
    return device;
  }

  // Registers the ID; the next request for it makes the pump create its device.
  void registerOnly(const std::string& deviceID) {
    h.communicator->registerDevice(deviceID, std::nullopt, std::nullopt, std::nullopt);
  }

  // The ID's lease count, -1 when it has no entry.
  std::int64_t leaseCount(const std::string& deviceID) {
    return h.peer.leaseCount(deviceID, -1);
  }

  // Requests made on a device so far, by name.
  size_t requestsOn(const std::string& deviceID, const std::string& name) {
    size_t count = 0;
    for (const auto& call : h.framework.calls()) {
      count += call.target == deviceID && call.name == name;
    }
    return count;
  }

  // The arguments of the latest request of that name on a device; null when there was none.
  nlohmann::json lastRequest(const std::string& deviceID, const std::string& name) {
    nlohmann::json arguments;
    for (const auto& call : h.framework.calls()) {
      if (call.target == deviceID && call.name == name) {
        arguments = call.arguments;
      }
    }
    return arguments;
  }

  static void expectDeviceMissing(const FrameworkError& error, const std::string& domain) {
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->domain, domain);
    EXPECT_EQ(error->code, -1);
    EXPECT_EQ(error->userInfo, nlohmann::json({{"msg", "设备不存在。"}}));
  }

  CommunicatorHarness h;
};

// What a completion received and on which thread, written by whichever thread the framework answers on.
template <typename... Values>
struct Received {
  std::atomic<int> calls{0};
  std::mutex mutex;
  std::optional<std::tuple<Values...>> values;
  std::thread::id thread;

  auto completion() {
    return [this](Values... received) {
      {
        std::lock_guard lock(mutex);
        values.emplace(std::move(received)...);
        thread = std::this_thread::get_id();
      }
      ++calls;
    };
  }
  template <size_t I>
  auto get() {
    std::lock_guard lock(mutex);
    return std::get<I>(*values);
  }
};

// A framework failure, told apart from the communicator's own errors.
inline platform::Error frameworkFailure(int code = 7) { return platform::Error("KZClientErrorDomain", code, "failed"); }

}  // namespace kz::testing
