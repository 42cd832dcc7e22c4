/*
 * Checks the value types that translate between callers' device options and what the framework
 * takes or reports. The tests build their input by hand, run a conversion and compare the result,
 * so they need no device, loop or shared state and can run in any order. Outgoing values are
 * strict: a number that does not fit makes the whole conversion fail. Incoming keyboard reports
 * are lenient: a field that cannot be used comes back as absent while the others are kept. Numeric
 * limits are tested on both sides, with the last accepted and the first refused value.
 */
#include "device/device_connection_types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace kz {
namespace {

TEST(DeviceConnectionTypes, VideoQualityBitratesAndRawValues) {
  // Rows must stay in raw-value order, because the loop index doubles as the raw value. Row 4, for
  // example, states both that raw value 4 is p720 and that p720 runs at 3072 kbps.
  const std::vector<std::pair<VideoQuality, std::uint32_t>> table = {
      {VideoQuality::p240, 1024}, {VideoQuality::p360, 1024}, {VideoQuality::p480, 2048},
      {VideoQuality::p540, 2048}, {VideoQuality::p720, 3072}, {VideoQuality::p1080, 4096}};
  for (size_t position = 0; position < table.size(); ++position) {
    EXPECT_EQ(bitrateKbps(table[position].first), table[position].second) << position;
    EXPECT_EQ(videoQualityFromRawValue(static_cast<std::int64_t>(position)), table[position].first);
  }
  // With six rows the valid raw values are 0 to 5, so 6 and -1 are the nearest values outside on
  // either side.
  EXPECT_EQ(videoQualityFromRawValue(6), std::nullopt);
  EXPECT_EQ(videoQualityFromRawValue(-1), std::nullopt);
  EXPECT_EQ(imageFormatFromRawValue(1), ImageFormat::webP);
  EXPECT_EQ(imageFormatFromRawValue(3), std::nullopt);
  EXPECT_EQ(imageFormatFromRawValue(-1), std::nullopt);
}

TEST(DeviceConnectionTypes, FunctionKeysAreNumberedFromOne) {
  // These numbers go out unchanged as the key field of sendFunctionKey, so renumbering the enum
  // would press other keys on the device.
  EXPECT_EQ(functionKeyCode(DeviceTouchName::back), 1);
  EXPECT_EQ(functionKeyCode(DeviceTouchName::volumeUp), 5);
  EXPECT_EQ(functionKeyCode(DeviceTouchName::keyboardDelete), 14);
  EXPECT_EQ(logName(DeviceTouchName::back), "返回");
  EXPECT_EQ(logName(DeviceTouchName::volumeDown), "音量-");
  EXPECT_EQ(logName(DeviceTouchName::keyboardDelete), "按键删除");
}

TEST(DeviceConnectionTypes, ClientParams) {
  // isOversea depends on the area: default options give false, the international area gives true.
  const auto domestic = ClientInitOptions{}.makeClientParams();
  EXPECT_EQ(domestic.appKey, "");
  EXPECT_FALSE(domestic.isOversea);
  const auto international = ClientInitOptions{"key", ClientInitOptions::Area::international}.makeClientParams();
  EXPECT_EQ(international.appKey, "key");
  EXPECT_TRUE(international.isOversea);
  // The printed form never shows the key itself.
  EXPECT_EQ(ClientInitOptions({"secret"}, ClientInitOptions::Area::domestic).description(),
            "ClientInitOptions(appKey: <6 characters>, area: domestic)");
}

TEST(DeviceConnectionTypes, MediaParamsFromPlayOptions) {
  DeviceRealTimeOptions options;
  options.displaySize = {720, 1280};
  options.videoQuality = VideoQuality::p480;
  options.codecFormat = CodecFormat::H265;
  options.fps = 30;
  options.streamTimeout = 15;
  // A time-out of 0 means no limit and is passed on as an absent value, not as zero seconds.
  options.operationTimeout = 0;
  options.muted = true;
  auto params = options.makeMediaParams();
  ASSERT_TRUE(params.ok());
  // H265 reaches the framework as videoType 1.
  EXPECT_EQ(params->videoType, 1);
  EXPECT_EQ(params->bitrateKbps, 2048u);
  EXPECT_EQ(params->fps, 30);
  // The single displaySize fills both the capture size and the client size.
  EXPECT_EQ(params->captureSize, (KZSizeObc{720, 1280}));
  EXPECT_EQ(params->clientSize, (KZSizeObc{720, 1280}));
  EXPECT_TRUE(params->mute);
  EXPECT_EQ(params->noOpTimeout, std::nullopt);
  EXPECT_EQ(params->noStreamTimeout, 15);

  // The two time-outs swap roles on the same options object, which shows that each one is
  // converted on its own and that nothing is left over from the first conversion.
  options.streamTimeout = 0;
  options.operationTimeout = 180;
  params = options.makeMediaParams();
  ASSERT_TRUE(params.ok());
  EXPECT_EQ(params->noOpTimeout, 180);
  EXPECT_EQ(params->noStreamTimeout, std::nullopt);

  // A negative time-out is treated like 0: it is dropped, and the conversion still succeeds.
  options.operationTimeout = -5;
  params = options.makeMediaParams();
  ASSERT_TRUE(params.ok());
  EXPECT_EQ(params->noOpTimeout, std::nullopt);
}

TEST(DeviceConnectionTypes, MediaParamsRefuseValuesThatDoNotFit) {
  // One edit that spoils otherwise valid options. The edit is a plain function pointer, so the
  // lambdas in the table cannot capture anything.
  struct Case {
    const char* name;
    void (*change)(DeviceRealTimeOptions&);
  };
  // The integers must fit a signed 32-bit value, whose range is -2147483648 to 2147483647, so 2^31
  // and -(2^31) - 1 are the first values outside. Sizes must fit an unsigned 32-bit value, so
  // 4294967296 is one too many. The shifts start from a 64-bit 1 because 2^31 does not fit a
  // 32-bit int.
  const std::vector<Case> cases = {
      {"fps above 32 bits", [](DeviceRealTimeOptions& o) { o.fps = std::int64_t{1} << 31; }},
      {"fps below 32 bits", [](DeviceRealTimeOptions& o) { o.fps = -(std::int64_t{1} << 31) - 1; }},
      {"stream time-out 2^31", [](DeviceRealTimeOptions& o) { o.streamTimeout = std::int64_t{1} << 31; }},
      {"operation time-out 2^31", [](DeviceRealTimeOptions& o) { o.operationTimeout = std::int64_t{1} << 31; }},
      {"width not a number", [](DeviceRealTimeOptions& o) { o.displaySize.width = std::nan(""); }},
      {"height 2^32", [](DeviceRealTimeOptions& o) { o.displaySize.height = 4294967296.0; }},
  };
  for (const auto& testCase : cases) {
    // Fresh options for each row keep a single value out of range, so a refusal can only come from
    // the edit named in the row.
    DeviceRealTimeOptions options;
    options.displaySize = {720, 1280};
    testCase.change(options);
    EXPECT_FALSE(options.makeMediaParams().ok()) << testCase.name;
  }
  // The counterpart of the table: 2147483647 is still accepted for both the frame rate and the
  // stream time-out.
  DeviceRealTimeOptions largest;
  largest.fps = std::numeric_limits<std::int32_t>::max();
  largest.streamTimeout = (std::int64_t{1} << 31) - 1;
  EXPECT_TRUE(largest.makeMediaParams().ok());
}

TEST(DeviceConnectionTypes, SizeObjectsDropTheFractionWithinRange) {
  // An expected value of nullopt means the size must be refused.
  struct Case {
    double value;
    std::optional<std::uint32_t> expected;
  };
  // The fraction goes first and the range is judged afterwards. So -0.5 becomes 0 and 4294967295.5
  // becomes 4294967295, both accepted, while -1.0 and 4294967296.0 are refused. NaN needs its own
  // row because it compares false with every number, so a check that only looks for too small or
  // too large would let it through.
  const std::vector<Case> cases = {
      {720.9, 720},
      {-0.5, 0},
      {0, 0},
      {4294967295.5, 4294967295u},
      {-1.0, std::nullopt},
      {4294967296.0, std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
      {-std::numeric_limits<double>::infinity(), std::nullopt},
      {std::nan(""), std::nullopt},
  };
  for (const auto& testCase : cases) {
    auto size = makeSizeObject(testCase.value, 10);
    // This has to be an ASSERT: the expected value is dereferenced below as soon as size is ok,
    // and that needs both sides to agree.
    ASSERT_EQ(size.ok(), testCase.expected.has_value()) << testCase.value;
    if (size.ok()) {
      EXPECT_EQ(size->width, *testCase.expected) << testCase.value;
      EXPECT_EQ(size->height, 10u);
    }
    // The same value as height must be accepted or refused exactly as it was as width.
    EXPECT_EQ(makeSizeObject(10, testCase.value).ok(), testCase.expected.has_value()) << testCase.value;
  }
}

TEST(DeviceConnectionTypes, KeyboardStateReadsTheReportAndTheJsonInsideDesc) {
  const std::string desc = R"({"IMEIsActive":true,"inputType":1,"imeOptions":6})";
  // The outer report uses numbers as flags, 1 for true and 0 for false. The desc text is used
  // twice: kept word for word as the description and parsed for the three inner fields.
  auto state = DeviceKeyboardState::fromImeStatus(FrameworkDictionary{{"ime_active", 1}, {"soft", 0}, {"desc", desc}});
  EXPECT_TRUE(state.imeActive);
  EXPECT_FALSE(state.show);
  EXPECT_EQ(state.description, desc);
  EXPECT_EQ(state.imeIsActive, true);
  EXPECT_EQ(state.inputType, 1);
  EXPECT_EQ(state.imeOptions, 6);
  EXPECT_EQ(state.type, std::nullopt);
  EXPECT_EQ(state.action, std::nullopt);

  // A nested dictionary serves as the inner report too; numbers are taken by their integer part.
  state = DeviceKeyboardState::fromImeStatus(FrameworkDictionary{
      {"ime_active", true}, {"soft", 2.5}, {"type", "text"}, {"action", "done"},
      {"desc", {{"IMEIsActive", 0}, {"inputType", 3.9}, {"imeOptions", "6"}}}});
  // soft is 2.5, whose integer part 2 is not zero, so it counts as true, and inputType 3.9 becomes
  // 3. The imeOptions value "6" is a string, and strings are not converted to numbers. The
  // description stays absent because desc was not text.
  EXPECT_TRUE(state.imeActive);
  EXPECT_TRUE(state.show);
  EXPECT_EQ(state.type, "text");
  EXPECT_EQ(state.action, "done");
  EXPECT_EQ(state.description, std::nullopt);
  EXPECT_EQ(state.imeIsActive, false);
  EXPECT_EQ(state.inputType, 3);
  EXPECT_EQ(state.imeOptions, std::nullopt);
}

TEST(DeviceConnectionTypes, KeyboardStateFromUnusableReports) {
  // A missing report, an empty object and an array must all equal the default state.
  const DeviceKeyboardState empty;
  EXPECT_EQ(DeviceKeyboardState::fromImeStatus(std::nullopt), empty);
  EXPECT_EQ(DeviceKeyboardState::fromImeStatus(FrameworkDictionary::object()), empty);
  EXPECT_EQ(DeviceKeyboardState::fromImeStatus(FrameworkDictionary::array()), empty);

  // A desc that does not parse still survives as the description; only the inner fields are lost.
  // The string "yes" is neither a boolean nor a number, so the flag stays false.
  auto state = DeviceKeyboardState::fromImeStatus(FrameworkDictionary{{"desc", "not json {"}, {"ime_active", "yes"}});
  EXPECT_FALSE(state.imeActive);
  EXPECT_EQ(state.description, "not json {");
  EXPECT_EQ(state.imeIsActive, std::nullopt);
  EXPECT_EQ(state.inputType, std::nullopt);

  // JSON that is not an object, and numbers that do not fit 64 bits, count as absent.
  EXPECT_EQ(DeviceKeyboardState::fromImeStatus(FrameworkDictionary{{"desc", "[1,2]"}}).imeIsActive, std::nullopt);
  // 18446744073709551615 is 2^64 - 1, above the signed 64-bit maximum of 9223372036854775807, so
  // it is dropped instead of wrapping to -1.
  state = DeviceKeyboardState::fromImeStatus(
      FrameworkDictionary{{"desc", R"({"inputType":1e300,"imeOptions":18446744073709551615})"}});
  EXPECT_EQ(state.inputType, std::nullopt);
  EXPECT_EQ(state.imeOptions, std::nullopt);
}

TEST(DeviceConnectionTypes, SnapshotInfoDescribesThePictureDelivered) {
  std::vector<std::string> printed;
  KZImageObc image;
  image.size = {360, 640};
  image.imageData = std::vector<std::uint8_t>{1, 2, 3};
  image.rotation = KZRotationObc::rotation90;
  image.device_rotation = KZRotationObc::rotation270;
  // An unknown format such as 7 falls back to jpeg here, whereas imageFormatFromRawValue answers
  // nullopt for a number it does not know.
  for (auto [format, expected] : std::vector<std::pair<int, ImageFormat>>{
           {0, ImageFormat::jpeg}, {1, ImageFormat::webP}, {2, ImageFormat::png}, {7, ImageFormat::jpeg}}) {
    image.format = format;
    auto info = SnapshotInfo::fromImage(image, [&](const std::string& line) { printed.push_back(line); });
    EXPECT_EQ(info.options.format, expected) << format;
    EXPECT_EQ(info.options.quality, -1);
    EXPECT_EQ(info.options.size.width, 360);
    EXPECT_EQ(info.options.size.height, 640);
    EXPECT_EQ(info.data, image.imageData);
    // Rotations come out as numbers of quarter turns: 90 degrees is 1 and 270 degrees is 3.
    EXPECT_EQ(info.rotation, 1);
    EXPECT_EQ(info.deviceOrientation, 3);
  }
  EXPECT_EQ(printed.front(), "obj.rotation:1, deviceOrientation:3");
  // An image without bytes must give absent data, not an empty buffer.
  image.imageData.reset();
  EXPECT_EQ(SnapshotInfo::fromImage(image, [](const std::string&) {}).data, std::nullopt);
}

TEST(DeviceConnectionTypes, KickoutReasons) {
  // Only 1 to 4 have a reason of their own. Everything else tried here, including negative
  // numbers, must map to unknown, so an unexpected number from the framework cannot pass as a
  // specific reason.
  const std::vector<std::pair<std::int64_t, TerminatedReason>> table = {
      {0, TerminatedReason::unknown},      {1, TerminatedReason::duplicatedChannel},
      {2, TerminatedReason::invalidAuthorization}, {3, TerminatedReason::restartingUnavailable},
      {4, TerminatedReason::occupied},     {5, TerminatedReason::unknown},
      {-1, TerminatedReason::unknown},     {std::numeric_limits<std::int64_t>::min(), TerminatedReason::unknown}};
  for (const auto& [reason, expected] : table) {
    EXPECT_EQ(terminatedReasonFromKickoutReason(reason), expected) << reason;
  }
}

TEST(DeviceConnectionTypes, ShellLines) {
  // LaunchApp joins package and activity with a slash, and Custom goes through unchanged. Home and
  // KeyEventHome differ on purpose: the first starts the launcher through an intent and waits for
  // it, the second presses key code 3.
  const std::vector<std::pair<ADBCommand, std::string>> table = {
      {{ADBCommand::LaunchApp{"com.example.game", ".MainActivity"}}, "am start com.example.game/.MainActivity"},
      {{ADBCommand::Custom{"ls -l /sdcard"}}, "ls -l /sdcard"},
      {{ADBCommand::Reboot{}}, "reboot"},
      {{ADBCommand::Root{}}, "root"},
      {{ADBCommand::Home{}}, "am start -W -c android.intent.category.HOME -a android.intent.action.MAIN"},
      {{ADBCommand::KeyEventHome{}}, "input keyevent 3"},
      {{ADBCommand::KeyEventBack{}}, "input keyevent 4"},
      {{ADBCommand::KeyEventBrowser{}}, "input keyevent 64"},
      {{ADBCommand::LaunchDocumentApp{}},
       "am start com.google.android.apps.nbu.files/com.google.android.apps.nbu.files.home.HomeActivity"},
  };
  for (const auto& [command, line] : table) {
    EXPECT_EQ(command.shellLine(), line);
  }
}

TEST(DeviceConnectionTypes, DeviceMissingError) {
  // The suffix is appended to a fixed prefix that already ends in a dot, so sendCommand gives
  // CloudPhoneCommunicator.sendCommand. Code and message do not depend on it.
  for (const auto& [suffix, domain] : std::vector<std::pair<std::string, std::string>>{
           {"", "CloudPhoneCommunicator."}, {"sendCommand", "CloudPhoneCommunicator.sendCommand"}}) {
    const auto error = deviceMissingError(suffix);
    EXPECT_EQ(error.domain, domain);
    EXPECT_EQ(error.code, -1);
    EXPECT_EQ(error.userInfo, (nlohmann::json{{"msg", "设备不存在。"}}));
  }
}

}  // namespace
}  // namespace kz
