/*
 * Exercises the simulated framework on a fake run loop, so its delays elapse only when a test
 * advances the loop. The fixture creates devices through one client, and a shared delegate records
 * the callbacks for the tests to compare. From there the tests follow a device through readiness,
 * play, snapshots, shell commands and closing, and finally read back the log the framework writes.
 */
#include "kzclient/simulated_framework.h"
#include "support/fake_run_loop.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>
#include <webp/decode.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kz {
namespace {

using platform::seconds;
using testing::FakeRunLoop;

// Serves as both the device delegate and the play delegate, so device events and playReady land in
// one list in the order they arrive.
struct RecordingDelegate final : KZDeviceDelegate, KZDeviceRealPlayDelegate {
  void onKickout(const KZDevicePtr&, std::int64_t) override { events.push_back("kickout"); }
  void onReady(const KZDevicePtr& device) override { events.push_back("ready " + device->config().deviceID); }
  void onError(const KZDevicePtr&, const FrameworkError& error) override {
    // -999 marks an error callback that came without an error, so the mismatch shows up in the
    // event list.
    events.push_back("error " + std::to_string(error ? error->code : -999));
  }
  void onRealPlayReady(const KZDevicePtr&) override { events.push_back("playReady"); }
  void onRealPlayNetStat(const KZDevicePtr&, const std::optional<FrameworkDictionary>& stat) override {
    // A report without figures is stored as an empty object, so the list's size still counts every
    // callback.
    statistics.push_back(stat.value_or(FrameworkDictionary::object()));
  }
  std::vector<std::string> events;
  std::vector<FrameworkDictionary> statistics;
};

class SimulatedFrameworkTest : public ::testing::Test {
 protected:
  // Uses EXPECT because GoogleTest's ASSERT macros return without a value and can't be used in a
  // function that returns one. On failure the caller gets a null device.
  KZDevicePtr createDevice(const std::string& deviceID, const std::string& token) {
    KZDeviceParamsObc params;
    params.deviceID = deviceID;
    params.token = token;
    params.transport = 1;
    auto device = client->createDevice(params, delegate);
    EXPECT_TRUE(device.ok());
    return device.ok() ? device.value() : nullptr;
  }

  // The order of these members matters: the framework is constructed with the loop and the client
  // comes from the framework, so each must be declared after what it is built from.
  FakeRunLoop loop;
  SimulatedFramework framework{loop};
  std::shared_ptr<KZClient> client = framework.makeClient({});
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(SimulatedFrameworkTest, DeviceBecomesReadyAfterTheDelayOrIsRefusedWithoutAToken) {
  auto device = createDevice("12", "token");
  // An empty token doesn't make the creation fail. The refusal arrives later through onError,
  // after the same delay as a ready device.
  auto refused = createDevice("13", "");
  EXPECT_EQ(device->config().deviceID, "12");
  EXPECT_EQ(device->config().transport, 1);

  // Stops just short of the delay: nothing may arrive at 0.39 s, and both answers must be there at
  // 0.40 s.
  loop.advance(seconds(0.39));
  EXPECT_TRUE(delegate->events.empty());
  loop.advance(seconds(0.01));
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"ready 12", "error 3"}));

  auto closed = createDevice("14", "token");
  // Closing before the delay has passed must cancel the pending ready event, so the list stays at
  // the two earlier entries.
  closed->close();
  loop.advance(seconds(1));
  EXPECT_EQ(delegate->events.size(), 2u);
  // Parameters left at their defaults are refused at once in the returned result, unlike the
  // missing token above.
  EXPECT_FALSE(client->createDevice(KZDeviceParamsObc{}, delegate).ok());
}

TEST_F(SimulatedFrameworkTest, PlayShowsATestPatternAndReportsFigures) {
  auto device = createDevice("12", "token");
  loop.advance(seconds(1));
  auto view = framework.makeVideoView();
  int firstFrames = 0;
  view->setFirstFrameCallback([&] { ++firstFrames; });
  device->setPlayDelegate(delegate);

  KZMediaParamsObc media;
  media.fps = 25;
  media.captureSize = {72, 128};
  device->startRealPlay(media, view);
  // Runs the work already due. The play is announced ready at this point, while the first picture
  // still needs time to pass.
  loop.runUntilIdle();
  EXPECT_EQ(delegate->events.back(), "playReady");
  EXPECT_FALSE(view->currentFrame());

  loop.advance(seconds(0.3));
  EXPECT_EQ(firstFrames, 1);
  ASSERT_TRUE(view->currentFrame());
  EXPECT_EQ(view->currentFrame()->width, 72u);
  // Four bytes per pixel with no row padding: 72 × 128 × 4 = 36864 bytes.
  EXPECT_EQ(view->currentFrame()->rgba.size(), 72u * 128u * 4u);
  EXPECT_EQ(view->fps(), 25);

  loop.advance(seconds(2));
  // About 2.3 seconds of play have given two reports, which fits one report per second.
  ASSERT_EQ(delegate->statistics.size(), 2u);
  for (const char* key : {"fps", "netFps", "rtt", "loss"}) {
    EXPECT_TRUE(delegate->statistics.back().contains(key)) << key;
  }

  // Stopping must end the reports and clear the view's picture: five more seconds add nothing to
  // the list.
  device->stopRealPlay();
  loop.advance(seconds(5));
  EXPECT_EQ(delegate->statistics.size(), 2u);
  EXPECT_FALSE(view->currentFrame());
  EXPECT_EQ(firstFrames, 1);
}

TEST_F(SimulatedFrameworkTest, PlayingViewsShareOneFrameAnnouncedOnTheMainQueue) {
  std::vector<KZDevicePtr> devices;
  std::vector<std::shared_ptr<KZDeviceVideoView>> views;
  std::vector<KZVideoFramePtr> announced;
  for (const char* id : {"12", "13"}) {
    devices.push_back(createDevice(id, "token"));
    views.push_back(framework.makeVideoView());
    views.back()->setFrameReadyCallback([&](const KZVideoFramePtr& frame) { announced.push_back(frame); });
  }
  loop.advance(seconds(1));
  KZMediaParamsObc media;
  media.captureSize = {72, 128};
  for (size_t index = 0; index < devices.size(); ++index) {
    devices[index]->startRealPlay(media, views[index]);
  }
  loop.advance(seconds(0.3));
  // One announcement per view, although both carry the same picture.
  ASSERT_EQ(announced.size(), 2u);

  // Two callers, and the two views, hold the very same picture.
  const KZVideoFramePtr first = views[0]->currentFrame();
  const KZVideoFramePtr second = views[0]->currentFrame();
  ASSERT_TRUE(first);
  // Compares addresses and not pixels, since equal copies would hide that the picture had been
  // duplicated.
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(views[1]->currentFrame().get(), first.get());
  EXPECT_EQ(announced[0].get(), first.get());
  EXPECT_EQ(announced[1].get(), first.get());
  // So do the frame sinks the host draws from: no view keeps a copy of the pixels.
  EXPECT_EQ(views[0]->frameSink()->latest().get(), first.get());
  EXPECT_EQ(views[1]->frameSink()->latest().get(), first.get());

  // A caller's frame outlives the stream it came from.
  devices[0]->stopRealPlay();
  devices[1]->stopRealPlay();
  EXPECT_FALSE(views[0]->currentFrame());
  EXPECT_EQ(first->rgba.size(), 72u * 128u * 4u);
  // Byte 3 is the alpha of the first pixel, so the picture is still readable and opaque after both
  // streams have stopped.
  EXPECT_EQ(first->rgba[3], 255);
  // Lets any queued work run, to show that stopping leaves no late announcement behind.
  loop.runUntilIdle();
  EXPECT_EQ(announced.size(), 2u);
}

TEST_F(SimulatedFrameworkTest, SnapshotsAreRealWebPPictures) {
  auto device = createDevice("12", "token");
  std::optional<KZImageObc> image;
  device->getPreview({720, 1280}, 80, 0, [&](std::optional<KZImageObc> answer, FrameworkError error) {
    EXPECT_FALSE(error);
    image = std::move(answer);
  });
  loop.advance(seconds(0.05));
  ASSERT_TRUE(image && image->imageData);
  EXPECT_EQ(image->format, 1);
  int width = 0;
  int height = 0;
  // Reads the dimensions from the WebP header itself, so the encoded bytes are checked separately
  // from the size field the answer reports.
  ASSERT_TRUE(WebPGetInfo(image->imageData->data(), image->imageData->size(), &width, &height));
  EXPECT_EQ(width, 720);
  EXPECT_EQ(height, 1280);
  EXPECT_EQ(image->size, (KZSizeObc{720, 1280}));
}

TEST_F(SimulatedFrameworkTest, ShellCommandsTrackTheAppInFront) {
  auto device = createDevice("12", "token");
  std::vector<std::string> outputs;
  // Sends the query and advances the loop until its answer is in, so outputs grows by one entry
  // per call: the first from before the app is started, the second from after.
  auto query = [&] {
    device->sendAdbCommandWithResult("dumpsys window windows | grep -E 'mCurrentFocus|mFocusedApp'",
                                     [&](FrameworkError error, std::optional<std::string> output) {
                                       EXPECT_FALSE(error);
                                       outputs.push_back(output.value_or(""));
                                     });
    loop.advance(seconds(0.05));
  };
  query();
  device->sendAdbCommand("am start com.example.game/.Main", [](FrameworkError error) { EXPECT_FALSE(error); });
  loop.advance(seconds(0.05));
  query();
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_NE(outputs[0].find("u0 com.kzsample.shooter/com.kzsample.shooter.MainActivity}"), std::string::npos);
  // The component given to "am start" must come back unchanged as the focused window.
  EXPECT_NE(outputs[1].find("mCurrentFocus=Window{5f0c2a1 u0 com.example.game/.Main}"), std::string::npos);
}

TEST_F(SimulatedFrameworkTest, RequestsToAClosedDeviceAnswerWithAnError) {
  auto device = createDevice("12", "token");
  device->close();
  // Each request must call back exactly once even though the device is closed: a dropped answer
  // leaves the count below 2, a repeated one pushes it above.
  int answers = 0;
  device->queryDiskDetail([&](std::optional<FrameworkDictionary> detail, FrameworkError error) {
    EXPECT_FALSE(detail);
    EXPECT_TRUE(error);
    ++answers;
  });
  device->installWithUrl("https://example.invalid/app.apk", [&](FrameworkError error) {
    EXPECT_TRUE(error);
    ++answers;
  });
  loop.advance(seconds(0.05));
  EXPECT_EQ(answers, 2);
}

TEST_F(SimulatedFrameworkTest, WritesItsOwnLogIntoTheFolderGivenAtInit) {
  testing::TempHome home;
  const auto folder = home.root() / "Documents" / "videoLogs";
  // Set before sdkInit so that the first log line carries a known stamp: 1700000000 seconds after
  // the epoch is 2023-11-14T22:13:20Z.
  loop.setWallNow(platform::WallTime(std::chrono::seconds(1700000000)));
  framework.sdkInit(folder.string());
  createDevice("12", "token");
  // The log is read only after the cleanup, because the cleanup must leave a line of its own in
  // it.
  framework.sdkCleanup();
  std::ifstream file(framework.logFile());
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(framework.logFile().parent_path(), folder);
  // Stamped in UTC whatever the local zone (the tests run east of UTC).
  EXPECT_EQ(text.str().rfind("2023-11-14T22:13:20Z sdkInit\n", 0), 0u) << text.str();
  EXPECT_NE(text.str().find("createDevice 12"), std::string::npos);
  EXPECT_NE(text.str().find("sdkCleanup"), std::string::npos);
}

}  // namespace
}  // namespace kz
