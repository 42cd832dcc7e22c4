/*
 * Makes scripted framework devices fail with a token error and checks which failures reach the
 * app's handler, which devices are closed and what stays in the records. A failure goes from the
 * device through the communicator to the handler, which notes the device ID in the fixture's list.
 * One flag shared by all the devices decides the outcome: handling a failure sets it, and further
 * failures are ignored until a token refresh clears it. The order of failures and refreshes in
 * each test therefore matters.
 */
#include "support/communicator_harness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kz {
namespace {

using ::testing::ElementsAre;
using testing::CommunicatorHarness;
using testing::LeaseOutcome;
using testing::ScriptedDevice;

// The code 3 comes back in the creation test as the error:3 at the end of its onError line.
const platform::Error kTokenRefused("KZClientErrorDomain", 3, "token refused");

class AuthenticationFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    h.configure();
    h.communicator->setAuthenticationFailureHandler([this](const std::string& deviceID) { reported.push_back(deviceID); });
  }

  // Goes through the communicator's own creation: the lease is requested, the device reports
  // ready, and the loop runs what was queued before the device is handed back.
  std::shared_ptr<ScriptedDevice> readyDevice(const std::string& deviceID) {
    std::shared_ptr<LeaseOutcome> lease;
    auto device = h.startCreation(deviceID, &lease);
    device->becomeReady();
    h.loop.runUntilIdle();
    // The fixture shares ownership of the outcome, so it outlives this helper.
    leases.push_back(lease);
    return device;
  }

  CommunicatorHarness h;
  std::vector<std::string> reported;
  std::vector<std::shared_ptr<LeaseOutcome>> leases;
};

TEST_F(AuthenticationFailure, OnlyTheFirstFailureIsHandledUntilTheTokenIsRefreshed) {
  auto first = readyDevice("1");
  auto second = readyDevice("2");
  // Registered again with options so that the host can be looked for later: it shows that the
  // entry kept its content and not just its key.
  h.communicator->registerDevice("1", DeviceOptions{"10.0.0.1", 5555, DeviceConnectType::tcp}, "u", "t");

  first->fail(kTokenRefused);
  // A different device, but the flag set by device 1 covers it too, so this failure is only logged
  // and device 2 stays open.
  second->fail(kTokenRefused);

  EXPECT_THAT(reported, ElementsAre("1"));
  EXPECT_TRUE(first->isClosed());
  EXPECT_FALSE(h.peer.deviceMap().contains("1"));
  // The registration survives, so the page can open the device again.
  ASSERT_TRUE(h.peer.metadata().contains("1"));
  EXPECT_EQ(h.peer.metadata().at("1").options->hostStr, "10.0.0.1");
  EXPECT_FALSE(second->isClosed());
  EXPECT_EQ(h.peer.deviceMap().at("2"), second);
  EXPECT_THAT(h.linesContaining("handleAuthenticationFailure"),
              ElementsAre("CloudPhoneCommunicator.handleAuthenticationFailure(deviceID:from:),忽略重复或已失效的鉴权失败,设备:2"));

  h.communicator->refreshUserToken();
  second->fail(kTokenRefused);
  EXPECT_THAT(reported, ElementsAre("1", "2"));
  EXPECT_TRUE(second->isClosed());
}

TEST_F(AuthenticationFailure, AFailureDuringCreationFailsTheWaitersWithTheDeviceMissingError) {
  std::shared_ptr<LeaseOutcome> outcome;
  auto device = h.startCreation("7", &outcome);
  // The device has not become ready yet, so a waiter is still pending. It is answered once, with
  // the device missing error and not with the token error.
  device->fail(kTokenRefused);
  ASSERT_EQ(outcome->calls, 1);
  EXPECT_EQ(outcome->error, deviceMissingError());
  EXPECT_THAT(reported, ElementsAre("7"));
  EXPECT_TRUE(device->isClosed());
  EXPECT_TRUE(h.peer.creating().empty());
  EXPECT_TRUE(h.peer.metadata().contains("7"));
  EXPECT_THAT(h.linesContaining("onError"), ElementsAre("CloudPhoneCommunicator.eventDelegate.onError,device:7,error:3"));
  // The removal stops play, which finds no player.
  EXPECT_THAT(h.breadcrumbs.messages(), ElementsAre("sdk.onError", "sdk.stopRealTimePlay.player_missing"));
}

TEST_F(AuthenticationFailure, ReportsWithoutIDOrForAnotherDeviceObjectChangeNothing) {
  auto device = readyDevice("7");
  // Creation may have printed lines; clearing them leaves only what the next two calls print.
  h.printed.clear();
  h.communicator->handleAuthenticationFailure("", device);
  h.communicator->handleAuthenticationFailure("7", nullptr);
  EXPECT_TRUE(h.printed.empty());

  // The same ID on another object: the report is matched by the device object, so it prints one
  // line and closes nothing.
  KZDeviceParamsObc params;
  params.deviceID = "7";
  auto stranger = std::make_shared<ScriptedDevice>(h.framework, params, std::weak_ptr<KZDeviceDelegate>());
  h.communicator->handleAuthenticationFailure("7", stranger);
  EXPECT_EQ(h.printed.size(), 1u);
  EXPECT_TRUE(reported.empty());
  EXPECT_FALSE(device->isClosed());
  // Nothing was handled, so the flag is still armed.
  device->fail(kTokenRefused);
  EXPECT_THAT(reported, ElementsAre("7"));
}

TEST_F(AuthenticationFailure, RefreshSendsTheTokenToEveryDevice) {
  auto first = readyDevice("1");
  auto second = readyDevice("2");
  h.identity->setUserToken("fresh");
  h.communicator->refreshUserToken();
  EXPECT_EQ(first->currentToken(), "fresh");
  EXPECT_EQ(second->currentToken(), "fresh");
  EXPECT_THAT(h.linesContaining("refreshUserToken"),
              ElementsAre("CloudPhoneCommunicator.refreshUserToken(),更新UserToken"));

  // With an app key every device gets its own token.
  h.configure("app-key");
  h.communicator->refreshUserToken();
  EXPECT_EQ(first->currentToken(), R"({"deviceId":"1","token":"fresh","uid":"42"})");
  EXPECT_EQ(second->currentToken(), R"({"deviceId":"2","token":"fresh","uid":"42"})");

  // A token that cannot be serialised leaves that device's token as it was; the flag is cleared all the same.
  h.peer.setHandlingAuthenticationFailure(true);
  // The byte 0xff cannot occur in UTF-8 text, so no JSON string can be made from it. Two failure
  // lines are expected, one for each device, since the first failure does not end the walk.
  h.identity->setUserToken("\xff");
  h.communicator->refreshUserToken();
  EXPECT_EQ(first->currentToken(), R"({"deviceId":"1","token":"fresh","uid":"42"})");
  EXPECT_EQ(h.linesContaining("token序列化失败").size(), 2u);
  EXPECT_FALSE(h.peer.isHandlingAuthenticationFailure());
}

TEST_F(AuthenticationFailure, RefreshWithoutProviderOrDevices) {
  h.peer.setHandlingAuthenticationFailure(true);
  h.communicator->refreshUserToken();
  EXPECT_FALSE(h.peer.isHandlingAuthenticationFailure());

  // Without a provider the refresh returns before it clears the flag, unlike the case above, where
  // merely having no devices still clears it.
  h.communicator->configClient({}, nullptr);
  h.peer.setHandlingAuthenticationFailure(true);
  h.communicator->refreshUserToken();
  EXPECT_TRUE(h.peer.isHandlingAuthenticationFailure());
  EXPECT_EQ(h.printed.back(), "CloudPhoneCommunicator.refreshUserToken(),userToken is null.");
}

}  // namespace
}  // namespace kz
