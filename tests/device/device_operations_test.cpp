/*
 * Exercises the user-facing device commands: keys, text, clipboard, video quality, keyboard,
 * sound, language and shake. Commands go through the communicator to a scripted framework, and the
 * tests compare both the recorded framework calls and the printed log lines. Keys, text and
 * clipboard need a registered device, while quality and shake need one that is playing. A key for
 * a device that is not connected yet triggers its creation and holds it briefly, and a key on a
 * sync group's main device is repeated on the members.
 */
#include "support/play_test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kz {
namespace {

using ::testing::ElementsAre;
using platform::seconds;
using testing::addReadyDevice;
using testing::callsNamed;
using testing::CommunicatorHarness;

class DeviceOperations : public ::testing::Test {
 protected:
  // Clears what configuring printed, because several tests compare the complete list of lines.
  void SetUp() override {
    h.configure();
    h.printed.clear();
  }

  // Falls back to 0, so a device without a lease record and one without leases look the same here.
  std::int64_t leaseCount(const std::string& deviceID) {
    return h.peer.leaseCount(deviceID, 0);
  }

  CommunicatorHarness h;
};

TEST_F(DeviceOperations, AKeyForADeviceNotYetConnectedWaitsForItAndHoldsItTwoSeconds) {
  h.communicator->registerDevice("7", std::nullopt, std::nullopt, std::nullopt);
  h.communicator->sendTouchEvent(DeviceTouchName::back, DeviceTouchEvent::down, "7");
  h.loop.runUntilIdle();
  auto device = h.framework.device("7");
  ASSERT_NE(device, nullptr) << "the key queued the device for creation";
  device->becomeReady();
  h.loop.runUntilIdle();
  // The key was kept until the device became ready and then sent once: back is key 1, and a plain
  // down is state 1.
  EXPECT_EQ(callsNamed(h.framework, "7", "sendFunctionKey"), (std::vector<nlohmann::json>{{{"key", 1}, {"state", 1}}}));
  EXPECT_EQ(leaseCount("7"), 1);
  // One millisecond short of two seconds the device must still be open; the next millisecond ends
  // the lease and closes it.
  h.loop.advance(seconds(2) - std::chrono::milliseconds(1));
  EXPECT_FALSE(device->isClosed());
  h.loop.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(leaseCount("7"), 0);
  EXPECT_TRUE(device->isClosed());
}

TEST_F(DeviceOperations, InputReachesAReadyDeviceAtOnceWithTheFrameworkNumbersAndRedactedText) {
  auto device = addReadyDevice(h, "7");
  // The configured name replaces the ID in the log lines, which therefore end in dev-7 instead of
  // 7.
  device->setConfig(KZDeviceConfig{"dev-7", 0});
  h.communicator->sendTouchEvent(DeviceTouchName::keyboardUp, DeviceTouchEvent::downAndUp, "7");
  h.communicator->sendText("秘密 text", "7");
  h.communicator->copyTextToPasteboard("secret", "7");
  EXPECT_THAT(h.framework.callNames("7"), ElementsAre("sendFunctionKey", "sendText", "sendClipdata"));
  // downAndUp is sent as a single call with state 0, not as a down followed by an up.
  EXPECT_EQ(callsNamed(h.framework, "7", "sendFunctionKey")[0], (nlohmann::json{{"key", 8}, {"state", 0}}));
  EXPECT_EQ(callsNamed(h.framework, "7", "sendText")[0]["text"], "秘密 text");
  EXPECT_EQ(leaseCount("7"), 0);
  // The log gives only the length of a text, while the framework receives it in full. The length
  // counts characters, not bytes: two Chinese characters, a space and four letters make 7,
  // although they take 11 bytes in UTF-8.
  EXPECT_THAT(h.printed, ElementsAre("CloudPhoneCommunicator.sendTouchEvent(name:event:toDevice:)发送触碰事件:" +
                                         logName(DeviceTouchName::keyboardUp) + ",到设备:dev-7",
                                     "CloudPhoneCommunicator.sendText(_:toDevice:).文本:<7 characters>,到设备:dev-7",
                                     "CloudPhoneCommunicator.copyTextToPasteboard(_:toDevice:).文本:<6 characters>,"
                                     "到设备:dev-7"));
}

TEST_F(DeviceOperations, RefusalsPrintTheirLineAndSendNothing) {
  addReadyDevice(h, "8");  // registered and ready, but not playing
  h.communicator->sendTouchEvent(DeviceTouchName::home, DeviceTouchEvent::up, "404");
  h.communicator->sendText("x", "404");
  h.communicator->copyTextToPasteboard("x", "404");
  h.communicator->setVideoQuality(VideoQuality::p540, "8");
  h.communicator->shakeDevice("8");
  h.communicator->setLanguage("en-US");
  // Comparing the whole list also proves that each refused call prints exactly one line, in call
  // order.
  EXPECT_THAT(h.printed,
              ElementsAre("CloudPhoneCommunicator.sendTouchEvent(name:event:toDevice:), 设备404尚未没添加",
                          "CloudPhoneCommunicator.sendText(_:toDevice:), 设备404尚未添加",
                          "CloudPhoneCommunicator.copyTextToPasteboard(_:toDevice:), 设备404尚未添加",
                          "CloudPhoneCommunicator.setVideoQuality(_:forDevice:), 设备8未实时连接",
                          "CloudPhoneCommunicator.shakeDevice(deviceID:), 设备8未实时连接",
                          "CloudPhoneCommunicator.setLanguage(_:), 没有实时连接的设备"));
  // Three seconds outlast the two-second hold, so a command that was queued instead of refused
  // would have shown up by now.
  h.loop.advance(seconds(3));
  EXPECT_TRUE(h.framework.callNames("8").empty());
  EXPECT_EQ(h.framework.device("404"), nullptr);
}

TEST_F(DeviceOperations, PlayingDevicesTakeQualityKeyboardSoundLanguageAndShake) {
  addReadyDevice(h, "7");
  // Being ready is not enough for the quality and shake commands below; device 8 in the previous
  // test was refused for exactly this reason.
  h.peer.putPlaying("7");
  h.communicator->setVideoQuality(VideoQuality::p540, "7");
  h.communicator->setKeyboard(DeviceKeyboardType::buildIn, "7");
  h.communicator->setKeyboard(DeviceKeyboardType::external, "7");
  h.communicator->disableAudioStream(true, "7");
  h.communicator->setLanguage("zh-CN", "7");
  h.communicator->shakeDevice("7");
  EXPECT_THAT(h.framework.callNames("7"),
              ElementsAre("switchVideoQuality", "switchIme", "switchIme", "mute", "switchSystemLocale", "shake"));
  EXPECT_EQ(callsNamed(h.framework, "7", "switchVideoQuality")[0]["bitrateKbps"], 2048);
  // The built-in keyboard is type 1, and no custom input method is named.
  EXPECT_EQ(callsNamed(h.framework, "7", "switchIme")[0], (nlohmann::json{{"type", 1}, {"customIme", nullptr}}));
  EXPECT_EQ(callsNamed(h.framework, "7", "mute")[0]["muted"], true);
  EXPECT_EQ(callsNamed(h.framework, "7", "switchSystemLocale")[0]["locale"], "zh-CN");
  // Six commands leave only three lines: sound, language and shake succeed without printing
  // anything.
  EXPECT_THAT(h.printed, ElementsAre("CloudPhoneCommunicator.setVideoQuality(_:forDevice:).kbps:2048,到设备:7",
                                     "CloudPhoneCommunicator.setKeyboard(kbType:forDevice:).设置键盘类型:内置,到设备:7",
                                     "CloudPhoneCommunicator.setKeyboard(kbType:forDevice:).设置键盘类型:原生,到设备:7"));
  EXPECT_EQ(leaseCount("7"), 0);
}

TEST_F(DeviceOperations, WithoutAnIDExactlyOnePlayingDeviceIsServed) {
  // Two devices play at once, and the test does not fix which of them is chosen.
  for (const char* id : {"7", "8"}) {
    addReadyDevice(h, id);
    h.peer.putPlaying(id);
  }
  h.communicator->sendText("abc");
  h.communicator->setVideoQuality(VideoQuality::p1080);
  h.communicator->sendTouchEvent(DeviceTouchName::power, DeviceTouchEvent::down);
  const size_t onSeven = h.framework.callNames("7").size();
  const size_t onEight = h.framework.callNames("8").size();
  // Three calls in total with one device at zero means that all three commands went to the same
  // device. Sending to both would give six.
  EXPECT_EQ(onSeven + onEight, 3u);
  EXPECT_TRUE(onSeven == 0 || onEight == 0);
  EXPECT_EQ(h.framework.countCalls("switchVideoQuality"), 1u);
  // The search text stops before the device ID because the choice is open; finding one line shows
  // that the command was not repeated for the second device.
  EXPECT_EQ(h.linesContaining("CloudPhoneCommunicator.sendText(_:).文本:<3 characters>,到设备:").size(), 1u);
  EXPECT_EQ(h.linesContaining("CloudPhoneCommunicator.setVideoQuality(_:).kbps:4096,到设备:").size(), 1u);
}

TEST_F(DeviceOperations, KeysOnTheGroupsMainDeviceAreMirroredWithOneLinePerDevice) {
  for (const char* id : {"A", "B", "C"}) {
    addReadyDevice(h, id);
  }
  // A is the main device and is not listed among the members.
  ASSERT_TRUE(h.communicator->enableInputSync("A", {"B", "C"}));
  // Enabling the sync may queue work and print lines of its own, so both are flushed before the
  // key is sent.
  h.loop.runUntilIdle();
  h.printed.clear();
  h.communicator->sendTouchEvent(DeviceTouchName::back, DeviceTouchEvent::downAndUp, "A");
  // One key on A becomes three framework calls: one for A itself and one each for B and C.
  EXPECT_EQ(h.framework.countCalls("sendFunctionKey"), 3u);
  EXPECT_EQ(h.linesContaining("发送触碰事件:").size(), 3u);
  ASSERT_EQ(h.printed.size(), 3u);
  // The mirrored lines follow the order in which the members were given.
  EXPECT_THAT(h.printed[1], ::testing::EndsWith("到设备:B"));
  EXPECT_THAT(h.printed[2], ::testing::EndsWith("到设备:C"));
}

}  // namespace
}  // namespace kz
