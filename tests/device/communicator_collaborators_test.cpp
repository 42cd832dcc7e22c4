// The communicator's collaborators work on their own, wired by hand around a plain record table, without the
// communicator that normally wires them.

#include "device/device_leases.h"
#include "device/device_records.h"
#include "device/device_registry.h"
#include "device/group_input.h"
#include "support/communicator_harness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kz {
namespace {

using ::testing::ElementsAre;
using testing::FakeIdentityProvider;
using testing::FakeResourceMonitor;
using testing::ScriptedDevice;

// Builds the collaborators around one shared record table, so a device entered there by hand is
// seen by the registry and the leases alike. The members are declared in the order they need each
// other: the framework takes the loop, the resource monitor the framework, and the leases the
// records and the registry.
struct CollaboratorsAlone {
  // A framework device of the ID that is registered and ready, as a finished creation leaves it.
  std::shared_ptr<ScriptedDevice> readyDevice(const std::string& deviceID) {
    KZDeviceParamsObc params;
    params.deviceID = deviceID;
    // The empty delegate means the device reports to nobody, which is why its ready state is set
    // by hand below.
    auto device = std::make_shared<ScriptedDevice>(framework, params, std::weak_ptr<KZDeviceDelegate>());
    DeviceRecord& record = records->recordFor(deviceID);
    record.metadata = DeviceMetadata{};
    records->storeDevice(record, device);
    record.ready = true;
    return device;
  }

  testing::FakeRunLoop loop;
  testing::ScriptedFramework framework{&loop};
  FakeResourceMonitor resources{framework};
  std::shared_ptr<DeviceRecords> records = std::make_shared<DeviceRecords>();
  std::shared_ptr<DeviceRegistry> registry =
      std::make_shared<DeviceRegistry>(records, loop, resources, std::make_shared<FrameworkDelegateSlots>());
  std::shared_ptr<DeviceLeases> leases = std::make_shared<DeviceLeases>(records, registry, loop);
};

TEST(DeviceRecordsAlone, AnIdleDeviceIsClosedAndAnyHoldKeepsItOpen) {
  struct Case {
    const char* hold;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*apply)(DeviceRecord&);
    bool keepsDevice;
  };
  // Each case sets at most one hold on an otherwise idle record, so a device that stays open shows
  // that this hold is enough by itself. A lease count of 0 holds nothing, even though the entry is
  // present.
  const Case cases[] = {
      {"nothing", [](DeviceRecord&) {}, false},
      {"a lease entry of 0", [](DeviceRecord& r) { r.leases = 0; }, false},
      {"a lease", [](DeviceRecord& r) { r.leases = 1; }, true},
      {"a creation", [](DeviceRecord& r) { r.creationToken = "token"; }, true},
      {"play", [](DeviceRecord& r) { r.playingDevice = r.device; }, true},
      {"group membership", [](DeviceRecord& r) { r.inputSyncMember = true; }, true},
  };
  for (const auto& testCase : cases) {
    // A new set for each case, so neither a hold nor a closed device carries over to the next one.
    CollaboratorsAlone alone;
    auto device = alone.readyDevice("7");
    testCase.apply(alone.records->recordFor("7"));
    // Only whether the version changes is compared, not by how much.
    const auto versionBefore = alone.records->membershipVersion();

    alone.records->releaseIfIdle("7");

    const DeviceRecord* record = alone.records->find("7");
    ASSERT_NE(record, nullptr) << testCase.hold;
    EXPECT_EQ(device->isClosed(), !testCase.keepsDevice) << testCase.hold;
    EXPECT_EQ(record->device != nullptr, testCase.keepsDevice) << testCase.hold;
    EXPECT_EQ(record->ready, testCase.keepsDevice) << testCase.hold;
    // What is worked out from the devices is worked out again once one goes.
    EXPECT_EQ(alone.records->membershipVersion() != versionBefore, !testCase.keepsDevice) << testCase.hold;
    // The registration outlives the device.
    EXPECT_TRUE(alone.records->isRegistered("7")) << testCase.hold;
  }
}

TEST(DeviceRecordsAlone, DevicesAreWalkedInTheOrderTheyWereMade) {
  CollaboratorsAlone alone;
  // The names give the alphabetical rank, not the order of creation: c, a, b are made in turn and
  // must be walked as c, a, b, where a walk sorted by ID would give a, b, c.
  auto third = alone.readyDevice("c");
  auto first = alone.readyDevice("a");
  auto second = alone.readyDevice("b");
  EXPECT_THAT(alone.records->devicesInCreationOrder(), ElementsAre(third, first, second));
}

TEST(RegistryAndLeasesAlone, ALeaseWaitsForThePumpToCreateTheDeviceAndItsReleaseClosesIt) {
  CollaboratorsAlone alone;
  // No app key is set, so the device is given the provider's token as it is, which the token check
  // below relies on.
  const ClientInitOptions options{std::nullopt, ClientInitOptions::Area::domestic};
  alone.registry->setClient(options, alone.framework.makeClient(options.makeClientParams()),
                            std::make_shared<FakeIdentityProvider>("42", "token"));
  alone.registry->registerDevice("7", std::nullopt, std::nullopt, std::nullopt);

  int calls = 0;
  KZDevicePtr leased;
  LeaseRelease release;
  // The release is stored and not called, so the lease stays open until the test ends it.
  alone.leases->withDeviceLease("7", [&](KZDevicePtr device, FrameworkError error, LeaseRelease done) {
    ++calls;
    EXPECT_FALSE(error);
    leased = std::move(device);
    release = std::move(done);
  });
  alone.loop.runUntilIdle();
  auto created = alone.framework.device("7");
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(created->currentToken(), "token");
  // The device exists now but has not reported ready, so the lease is still waiting.
  EXPECT_EQ(calls, 0);

  // The ready report the framework delegate passes on.
  alone.registry->deviceDidConnect(created, std::nullopt);
  // The loop is not run in between: the ready report answers the waiting lease directly.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(leased, created);
  EXPECT_FALSE(created->isClosed());

  release();
  alone.loop.runUntilIdle();
  // Both leased and created still point to the device, so it was closed explicitly and not by its
  // last reference going away.
  EXPECT_TRUE(created->isClosed());
  EXPECT_TRUE(alone.records->isRegistered("7"));
}

TEST(GroupInputAlone, TheMainDevicesInputReachesEveryMemberUntilMirroringIsPaused) {
  CollaboratorsAlone alone;
  alone.readyDevice("1");
  alone.readyDevice("2");
  alone.readyDevice("3");
  auto input =
      std::make_shared<GroupInput>(alone.records, alone.registry, alone.leases, alone.loop, [](const std::string&) {});
  ASSERT_TRUE(input->enableInputSync("1", {"2", "3"}));
  alone.loop.runUntilIdle();

  std::vector<std::string> reached;
  // Runs once for each device reached and notes its ID, so the list shows both who got the input
  // and in which order, the main device first.
  auto action = [&](const KZDevicePtr& device) { reached.push_back(device->config().deviceID); };
  input->sendInput("1", action);
  EXPECT_THAT(reached, ElementsAre("1", "2", "3"));

  reached.clear();
  // A member's own input is not mirrored.
  input->sendInput("2", action);
  EXPECT_THAT(reached, ElementsAre("2"));

  reached.clear();
  // Pausing stops only the mirroring; the main device still receives its own input.
  input->setInputSyncActive(false);
  input->sendInput("1", action);
  EXPECT_THAT(reached, ElementsAre("1"));
}

}  // namespace
}  // namespace kz
