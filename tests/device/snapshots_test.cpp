/*
 * Follows a snapshot from the caller's options to the info handed back. captureSnapshot first
 * refuses options that do not fit the framework's number ranges, then takes a lease that connects
 * the device if needed, and sends getPreview with whole numbers. The picture that returns becomes
 * a SnapshotInfo, which reaches the completion with the caller's device ID and the error, on the
 * thread that answered. The scripted framework covers order, leases and errors; the last test
 * takes the same path with the simulated one and reads the header of the picture it delivers.
 */
#include "device/device_request_fixture.h"
#include "kzclient/simulated_framework.h"

#include <gmock/gmock.h>
#include <webp/decode.h>

#include <cmath>
#include <limits>

namespace kz {
namespace {

using testing::AnswerMode;
using testing::DeviceRequestTest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Received;
using testing::ScriptedAnswer;

using SnapshotReceived = Received<std::optional<SnapshotInfo>, std::string, FrameworkError>;

// The size is given as doubles and the quality in 64 bits, so a test can also ask for values that
// a 32-bit field cannot hold.
SnapshotOptions options(double width, double height, std::int64_t quality, ImageFormat format = ImageFormat::webP) {
  SnapshotOptions result;
  result.size = {width, height};
  result.quality = quality;
  result.format = format;
  return result;
}

// A picture unlike the request: half the size, PNG, turned.
KZImageObc deliveredImage() {
  KZImageObc image;
  image.size = {360, 640};
  // The framework's number for PNG; the info is expected to give ImageFormat::png for it.
  image.format = 2;
  image.imageData = std::vector<std::uint8_t>{1, 2, 3};
  image.rotation = KZRotationObc::rotation90;
  image.device_rotation = KZRotationObc::rotation270;
  return image;
}

class Snapshots : public DeviceRequestTest {};

TEST_F(Snapshots, ADeviceThatIsNotConnectedIsConnectedShotAndLeftToTheIdleRelease) {
  registerOnly("7");
  // The answer is held back so the test can look at the request and the open device in between.
  h.framework.script("getPreview", AnswerMode::later, {.image = deliveredImage()});
  SnapshotReceived received;
  h.communicator->captureSnapshot("7", options(720, 1280, 100), received.completion());
  h.loop.runUntilIdle();
  auto device = h.framework.device("7");
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(requestsOn("7", "getPreview"), 0u);

  device->becomeReady();
  h.loop.runUntilIdle();
  // The doubles go out as whole numbers, and webP, the default of options(), as format 1.
  EXPECT_EQ(lastRequest("7", "getPreview"),
            nlohmann::json({{"size", {{"width", 720}, {"height", 1280}}}, {"quality", 100}, {"format", 1}}));
  EXPECT_THAT(h.linesContaining("captureSnapshot"),
              ElementsAre("CloudPhoneCommunicator.captureSnapshot,设备:7,配置:SnapshotOptions(size: (720, 1280), "
                          "quality: 100, format: webP)"));
  // The loop has just run to idle, so only the lease of the unanswered snapshot keeps the device
  // open.
  EXPECT_FALSE(device->isClosed());

  ASSERT_TRUE(h.framework.answerPending("getPreview"));
  ASSERT_EQ(received.calls, 1);
  EXPECT_EQ(received.get<1>(), "7");
  EXPECT_EQ(received.get<2>(), std::nullopt);
  const auto info = received.get<0>();
  ASSERT_TRUE(info.has_value());
  // The options describe the picture that came back, not the request.
  EXPECT_EQ(info->options.size.width, 360);
  EXPECT_EQ(info->options.size.height, 640);
  // The 100 that was asked for is not carried over; a delivered picture is reported with -1.
  EXPECT_EQ(info->options.quality, -1);
  EXPECT_EQ(info->options.format, ImageFormat::png);
  EXPECT_EQ(info->data, (std::vector<std::uint8_t>{1, 2, 3}));
  // Both angles come out as quarter turns: 90 degrees as 1 and 270 degrees as 3.
  EXPECT_EQ(info->rotation, 1);
  EXPECT_EQ(info->deviceOrientation, 3);

  // The completion ran inside answerPending, while the idle release needs this pass of the loop.
  h.loop.runUntilIdle();
  EXPECT_TRUE(device->isClosed());
}

TEST_F(Snapshots, APlayingDeviceStaysOpenWhenTheSnapshotsLeaseEnds) {
  auto device = playingDevice("7");
  SnapshotReceived received;
  h.framework.script("getPreview", AnswerMode::immediately, {.image = deliveredImage()});
  h.communicator->captureSnapshot("7", options(720, 1280, 100), received.completion());
  h.loop.runUntilIdle();
  EXPECT_EQ(received.calls, 1);
  // The lease is back at 0 after the loop has run, so it is playing, and no longer the snapshot,
  // that keeps the device open.
  EXPECT_EQ(leaseCount("7"), 0);
  EXPECT_FALSE(device->isClosed());
}

TEST_F(Snapshots, OnlyAnImageWithoutAnErrorGivesInfo) {
  struct Case {
    const char* name;
    ScriptedAnswer answer;
    bool info;
  };
  // Info appears in the first row alone: an error beside a good picture drops the picture, and an
  // answer with neither gives no info and no error.
  const Case cases[] = {
      {"image", {.image = deliveredImage()}, true},
      {"image and error", {.error = testing::frameworkFailure(), .image = deliveredImage()}, false},
      {"error", {.error = testing::frameworkFailure()}, false},
      {"neither", {}, false},
  };
  // One device serves all four rows. The loop is not run between them, as the idle release could
  // then close the device after the first lease.
  readyDevice("7");
  for (const auto& c : cases) {
    h.framework.script("getPreview", AnswerMode::immediately, c.answer);
    SnapshotReceived received;
    h.communicator->captureSnapshot("7", options(720, 1280, 80), received.completion());
    ASSERT_EQ(received.calls, 1) << c.name;
    EXPECT_EQ(received.get<0>().has_value(), c.info) << c.name;
    EXPECT_EQ(received.get<1>(), "7") << c.name;
    EXPECT_EQ(received.get<2>(), c.answer.error) << c.name;
  }
}

TEST_F(Snapshots, AnUnregisteredDeviceFailsAtOnceWithTheCallersDeviceID) {
  SnapshotReceived received;
  h.communicator->captureSnapshot("9", options(720, 1280, 100), received.completion());
  ASSERT_EQ(received.calls, 1);
  EXPECT_EQ(received.get<0>(), std::nullopt);
  // The ID comes back with a failure too, so a caller with several snapshots under way can tell
  // which one failed.
  EXPECT_EQ(received.get<1>(), "9");
  expectDeviceMissing(received.get<2>(), "CloudPhoneCommunicator.");
  EXPECT_THAT(h.printed, IsEmpty());
  EXPECT_THAT(h.framework.calls(), IsEmpty());
}

TEST_F(Snapshots, ASnapshotWithoutCompletionStillReleasesItsLeaseAfterTheAnswer) {
  auto device = readyDevice("7");
  h.framework.script("getPreview", AnswerMode::later, {.image = deliveredImage()});
  h.communicator->captureSnapshot("7", options(720, 1280, 100));
  EXPECT_EQ(leaseCount("7"), 1);
  h.loop.runUntilIdle();
  // Nobody waits for this snapshot, yet the device has to stay open until the framework has
  // answered.
  EXPECT_FALSE(device->isClosed());

  ASSERT_TRUE(h.framework.answerPending("getPreview"));
  h.loop.runUntilIdle();
  EXPECT_TRUE(device->isClosed());
}

TEST_F(Snapshots, AnAnswerOnAnotherThreadIsHandedOnThere) {
  auto device = readyDevice("7");
  h.framework.script("getPreview", AnswerMode::onAnotherThread, {.image = deliveredImage()});
  SnapshotReceived received;
  h.communicator->captureSnapshot("7", options(720, 1280, 100), received.completion());

  // The completion and the closing happen on different threads, so the test waits for both before
  // it checks either.
  ASSERT_TRUE(h.loop.runUntil([&] { return received.calls == 1 && device->isClosed(); }));
  EXPECT_NE(received.thread, std::this_thread::get_id());
  ASSERT_TRUE(received.get<0>().has_value());
  EXPECT_EQ(received.get<0>()->options.format, ImageFormat::png);
}

TEST_F(Snapshots, OptionsTheFrameworkCannotTakeAreRefusedBeforeAnyDeviceIsAsked) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Both limits are kept in 64 bits so that adding or subtracting 1 below gives a real
  // out-of-range value and not a 32-bit overflow.
  const std::int64_t int32Max = std::numeric_limits<std::int32_t>::max();
  const std::int64_t int32Min = std::numeric_limits<std::int32_t>::min();
  struct Case {
    const char* name;
    SnapshotOptions options;
  };
  // Each row spoils one field and leaves the others valid, so a refusal can be traced to that
  // field. The height 4294967296 is one more than an unsigned 32-bit number can hold.
  const Case refused[] = {
      {"width -1", options(-1, 1280, 100)},
      {"height 2^32", options(720, 4294967296.0, 100)},
      {"width not a number", options(nan, 1280, 100)},
      {"height infinite", options(720, INFINITY, 100)},
      {"quality 2^31", options(720, 1280, int32Max + 1)},
      {"quality below -2^31", options(720, 1280, int32Min - 1)},
      {"format 3", options(720, 1280, 100, static_cast<ImageFormat>(3))},
  };
  // The device is registered but not connected, so a refused call that went on to ask for it would
  // start a connection.
  registerOnly("7");
  for (const auto& c : refused) {
    SnapshotReceived received;
    h.communicator->captureSnapshot("7", c.options, received.completion());
    ASSERT_EQ(received.calls, 1) << c.name;
    EXPECT_EQ(received.get<0>(), std::nullopt) << c.name;
    EXPECT_EQ(received.get<1>(), "7") << c.name;
    ASSERT_TRUE(received.get<2>().has_value()) << c.name;
    EXPECT_EQ(received.get<2>()->domain, "ValueOutOfRange") << c.name;
  }
  // Lets work that a refused call might have queued reach the framework before its call list is
  // checked.
  h.loop.runUntilIdle();
  EXPECT_THAT(h.framework.calls(), IsEmpty());

  // The edges that still fit go through, the fraction dropped.
  readyDevice("8");
  // 4294967295 is the largest unsigned 32-bit value. The height -0.5 is below zero but becomes 0
  // when its fraction is dropped, so it passes where -1 is refused.
  h.communicator->captureSnapshot("8", options(4294967295.0, -0.5, int32Max, ImageFormat::jpeg));
  EXPECT_EQ(lastRequest("8", "getPreview"),
            nlohmann::json({{"size", {{"width", 4294967295u}, {"height", 0}}}, {"quality", int32Max}, {"format", 0}}));
  // 720.9 goes out as 720 and is not rounded up. The quality is checked only for fitting 32 bits,
  // so even the lowest negative value passes.
  h.communicator->captureSnapshot("8", options(720.9, 1280, int32Min, ImageFormat::png));
  EXPECT_EQ(lastRequest("8", "getPreview"),
            nlohmann::json({{"size", {{"width", 720}, {"height", 1280}}}, {"quality", int32Min}, {"format", 2}}));
}

// With the simulated framework of the running client: the picture is a real WebP image, and the info says so even
// when another format was asked for.
TEST(SimulatedSnapshots, DeliverAWebPPictureThatTheInfoDescribes) {
  testing::FakeRunLoop loop;
  // Serves here only as the call log that the resource monitor asks for; the communicator itself
  // gets the simulated framework.
  testing::ScriptedFramework callLog;
  testing::FakeResourceMonitor resources{callLog};
  testing::RecordingBreadcrumbs breadcrumbs;
  SimulatedFramework framework{loop};
  auto communicator =
      CloudPhoneCommunicator::create({framework, loop, resources, breadcrumbs, [](const std::string&) {}});
  communicator->configClient({}, std::make_shared<testing::FakeIdentityProvider>("42", "token"));
  communicator->registerDevice("7", std::nullopt, std::nullopt, std::nullopt);

  std::optional<SnapshotInfo> info;
  communicator->captureSnapshot("7", options(360, 640, 75, ImageFormat::jpeg),
                                [&](std::optional<SnapshotInfo> delivered, const std::string&, FrameworkError error) {
                                  EXPECT_EQ(error, std::nullopt);
                                  info = std::move(delivered);
                                });
  // The simulated framework works on the loop's clock, and these two seconds must cover both
  // connecting the device and taking the picture.
  loop.advance(platform::seconds(2.0));

  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->options.format, ImageFormat::webP);
  EXPECT_EQ(info->options.quality, -1);
  ASSERT_TRUE(info->data.has_value());
  int width = 0;
  int height = 0;
  // WebPGetInfo reads the size from the picture's header and returns 0 if the bytes are not WebP,
  // so this checks the data itself and not just the format the info claims.
  ASSERT_TRUE(WebPGetInfo(info->data->data(), info->data->size(), &width, &height));
  EXPECT_EQ(width, 360);
  EXPECT_EQ(height, 640);
  EXPECT_EQ(info->options.size.width, 360);
  EXPECT_EQ(info->options.size.height, 640);
  // Called while the loop, the framework and the other helpers above still exist.
  communicator->destory();
}

}  // namespace
}  // namespace kz
