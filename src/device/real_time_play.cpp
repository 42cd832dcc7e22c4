// Real-time play: a device's stream, sound and touches in a player window's container view.

#include "device/real_time_play.h"

#include "device/communicator_line.h"
#include "platform/main_thread_bound.h"
#include "platform/uuid.h"

#include <fmt/format.h>

namespace kz {

namespace {

constexpr const char* kStartReadyDeviceOperation =
    "startReadyDevice(deviceID:options:deviceEventHandler:streamEventHandler:containerView:)";

std::string makeRequestID() { return platform::randomUuid(platform::UuidCase::upper); }

// The quality's number is the index into the table, so the table must follow the enum's order from
// 0, and a new quality needs its text here or the read goes past the end. A codec other than H265
// prints as H264, a connection other than tcp as udp.
std::string optionsDump(const DeviceRealTimeOptions& options) {
  static constexpr const char* kQualities[] = {"p240", "p360", "p480", "p540", "p720", "p1080"};
  return fmt::format(
      "DeviceRealTimeOptions(displaySize: {} x {}, videoQuality: {}, codecFormat: {}, fps: {}, streamTimeout: {}, "
      "operationTimeout: {}, connectType: {}, muted: {})",
      options.displaySize.width, options.displaySize.height, kQualities[static_cast<int>(options.videoQuality)],
      options.codecFormat == CodecFormat::H265 ? "H265" : "H264", options.fps, options.streamTimeout,
      options.operationTimeout, options.connectType == DeviceConnectType::tcp ? "tcp" : "udp", options.muted);
}

}  // namespace

// One audio player serves all devices played here. c_ has to be declared before audioPlayer_ in
// the class, because members are initialised in that order and the player is made from c_.
RealTimePlay::RealTimePlay(Collaborators collaborators)
    : c_(std::move(collaborators)), audioPlayer_(c_.framework.makeAudioPlayer()) {}

void RealTimePlay::print(const std::string& operation, const std::string& rest) const {
  c_.printLine(communicatorLine(operation, rest));
}

void RealTimePlay::recordStreamBreadcrumb(const std::string& message, int level, const std::string& deviceID) const {
  c_.breadcrumbs.recordBreadcrumb(BreadcrumbRecorder::kStreamCategory, message, level, deviceID,
                                  nlohmann::json::object());
}

void RealTimePlay::startRealTimePlay(const std::string& deviceID, const DeviceRealTimeOptions& options,
                                     std::shared_ptr<CloudPhoneEventProtocol> eventHandler,
                                     std::shared_ptr<CloudPhoneStreamProtocol> streamHandler,
                                     const std::shared_ptr<platform::ui::View>& containerView) {
  // Supersedes any earlier request for the device: only the latest one's continuation plays.
  const std::string requestID = makeRequestID();
  // Stored before the lease is asked for, as continueRealTimePlay compares against it and may be
  // reached at once.
  c_.records->recordFor(deviceID).playbackRequest = requestID;
  // Held weakly, so a window closed while the device connects is not kept alive by the wait; the
  // continuation then finds no view and starts nothing.
  std::weak_ptr<platform::ui::View> container = containerView;
  c_.leases->withDeviceLease(
      deviceID, [weak = weak_from_this(), deviceID, requestID, container, eventHandler = std::move(eventHandler),
                 streamHandler = std::move(streamHandler),
                 options](KZDevicePtr device, FrameworkError error, LeaseRelease release) mutable {
        auto self = weak.lock();
        // The lease has to be given back even when nobody is left to play.
        if (!self) {
          release();
          return;
        }
        self->continueRealTimePlay(std::move(device), std::move(error), std::move(release), deviceID, requestID,
                                   container, std::move(eventHandler), std::move(streamHandler), options);
      });
}

// Second half of startRealTimePlay, run when the lease has a device or has failed. A request that
// is no longer the current one gets no word to its handler, just its lease released.
void RealTimePlay::continueRealTimePlay(KZDevicePtr device, FrameworkError error, LeaseRelease release,
                                        const std::string& deviceID, const std::string& requestID,
                                        const std::weak_ptr<platform::ui::View>& container,
                                        std::shared_ptr<CloudPhoneEventProtocol> eventHandler,
                                        std::shared_ptr<CloudPhoneStreamProtocol> streamHandler,
                                        const DeviceRealTimeOptions& options) {
  DeviceRecord* record = c_.records->find(deviceID);
  auto containerView = container.lock();
  // Two starts in a row leave the second ID in the record, so the first continuation fails this
  // test. A stop in between clears the ID, with the same effect.
  if (record && record->playbackRequest == requestID && containerView) {
    if (device) {
      startReadyDevice(deviceID, options, std::move(eventHandler), std::move(streamHandler), containerView);
    } else {
      // The request ends with the failure. The handler is told the framework's code, or -1 when no
      // error came along.
      record->playbackRequest.reset();
      if (eventHandler) {
        eventHandler->didEncounterError(deviceID, error ? error->code : -1);
      }
    }
  }
  // Playing keeps the device; otherwise it goes when idle.
  release();
}

// Builds the player, wires touches, sound and stream to it, and starts the framework's playback.
// The early returns come before anything is stored in the record, so a start given up there leaves
// the device's state as it was.
void RealTimePlay::startReadyDevice(const std::string& deviceID, const DeviceRealTimeOptions& options,
                                    std::shared_ptr<CloudPhoneEventProtocol> eventHandler,
                                    std::shared_ptr<CloudPhoneStreamProtocol> streamHandler,
                                    const std::shared_ptr<platform::ui::View>& containerView) {
  const KZDevicePtr device = c_.records->deviceOf(deviceID);
  if (!device) {
    print(kStartReadyDeviceOperation, "设备" + deviceID + "尚未没添加");
    recordStreamBreadcrumb("sdk.startRealTimePlay.device_missing", BreadcrumbRecorder::kWarningLevel, deviceID);
    return;
  }
  // A device that already has a player keeps it together with its handlers; the handlers passed to
  // this second start are dropped without a call.
  if (playerView(deviceID)) {
    print(kStartReadyDeviceOperation, "设备渲染代理已存在。");
    recordStreamBreadcrumb("sdk.startRealTimePlay.player_exists", BreadcrumbRecorder::kWarningLevel, deviceID);
    return;
  }
  // Checked before anything is registered: options that the framework cannot take would otherwise leave a player
  // that never shows a frame.
  auto mediaParams = options.makeMediaParams();
  if (!mediaParams) {
    print(kStartReadyDeviceOperation, "设备" + deviceID + "播放参数无效:" + mediaParams.error().description());
    if (eventHandler) {
      eventHandler->didEncounterError(deviceID, -1);
    }
    return;
  }
  auto& queue = c_.mainQueue;

  // The record is asked for again at each store instead of being held by reference across the view
  // and framework calls in between, which may change the records.
  c_.records->recordFor(deviceID).eventHandler = std::move(eventHandler);
  c_.records->recordFor(deviceID).streamHandler = std::move(streamHandler);

  auto player =
      CloudPhonePlayerView::create(deviceID, platform::ui::Rect{}, c_.framework.makeVideoView(), queue, c_.printLine);
  // The mark by which rotatePlayer() finds this view among the container's subviews.
  player->setIdentifier(std::to_string(kPlayerViewTag));

  // Touches go through sendInput rather than straight to the device, so that those on a group's
  // main device are mirrored. The input object is held weakly, and touches after its end are
  // ignored.
  auto forwarder = platform::makeMainThreadBound<CloudPhoneTouchEventForwarder>(
      queue, [weak = std::weak_ptr(c_.input), deviceID](DeviceAction action) {
        if (auto input = weak.lock()) {
          input->sendInput(deviceID, std::move(action));
        }
      });
  // The record keeps the forwarder until stopRealTimePlay() clears it.
  c_.records->recordFor(deviceID).touchForwarder = forwarder;
  player->touchView()->setDelegate(forwarder);
  player->setTranslatesAutoresizingMaskIntoConstraints(false);
  // Weak, because the records this object holds own the player and the player owns this callback:
  // a strong reference would close a circle and none of them would be freed.
  player->setOnFirstVideoFrameReceived([weak = weak_from_this()](const std::optional<std::string>& uuid) {
    if (auto self = weak.lock()) {
      self->handleFirstVideoFrame(uuid);
    }
  });

  // The view must be in the container before pinToSuperview(), which needs a superview to pin to.
  containerView->addSubview(player);
  player->pinToSuperview();
  player->applyRotation(0);
  c_.records->recordFor(deviceID).player = player;

  // Muted playback gets no audio delegate at all, rather than one turned down.
  if (!options.muted) {
    device->setAudioDelegate(audioPlayer_);
  }
  // Set before playback starts, so that events from the very beginning have somewhere to go. The
  // slot is empty after the teardown at exit.
  device->setPlayDelegate(c_.delegates->stream);
  device->startRealPlay(*mediaParams, player->renderView());
  device->switchIme(0, std::nullopt);
  // From here on the device counts as playing: realTimeDevice() returns it and
  // handleFirstVideoFrame() passes its frame on.
  c_.records->recordFor(deviceID).playingDevice = device;

  print("startRealTimePlay", ",设备:" + deviceID + ",options:" + optionsDump(options));
  recordStreamBreadcrumb("sdk.startRealTimePlay", BreadcrumbRecorder::kInfoLevel, deviceID);
}

void RealTimePlay::stopRealTimePlay(const std::string& deviceID) {
  static const std::string kOperation = "stopRealTimePlay(deviceID:)";
  DeviceRecords& records = *c_.records;
  DeviceRecord* record = records.find(deviceID);
  if (record) {
    // Cleared before the checks below, so that a stop also cancels a start still waiting for its
    // device, when there is no player yet.
    record->playbackRequest.reset();
  }

  if (!record || !record->player) {
    print(kOperation, "设备渲染代理不存在");
    recordStreamBreadcrumb("sdk.stopRealTimePlay.player_missing", BreadcrumbRecorder::kWarningLevel, deviceID);
    // Also needed on this early way out: the cancelled request may have been the last thing that
    // kept the device.
    records.releaseIfIdle(deviceID);
    return;
  }
  if (!record->device) {
    print(kOperation, "设备" + deviceID + "尚未没添加");
    recordStreamBreadcrumb("sdk.stopRealTimePlay.device_missing", BreadcrumbRecorder::kWarningLevel, deviceID);
    records.releaseIfIdle(deviceID);
    return;
  }

  print("stopRealTimePlay", ",设备:" + deviceID);
  recordStreamBreadcrumb("sdk.stopRealTimePlay", BreadcrumbRecorder::kInfoLevel, deviceID);
  // A reference of its own keeps the device alive through the calls below, even if one of them
  // leads to the record letting go of it.
  const KZDevicePtr playingDevice = record->device;
  // Sound is detached before the stream stops, the play delegate after it, so whatever
  // stopRealPlay() reports can still reach that delegate.
  playingDevice->setAudioDelegate({});
  playingDevice->stopRealPlay();
  playingDevice->setPlayDelegate({});
  // The framework calls above may have reached back into the communicator; the record is looked up again.
  record = &records.recordFor(deviceID);
  record->playingDevice.reset();
  // The record is emptied before the view is removed, so code reached by the removal already finds
  // no player.
  if (auto player = std::exchange(record->player, nullptr)) {
    player->removeFromSuperview();
  }
  // Looked up once more, since removing the view may have run other code too.
  record = &records.recordFor(deviceID);
  record->touchForwarder.reset();
  record->eventHandler.reset();
  record->streamHandler.reset();
  // Has to come last: until the playing device, the player and the handlers are gone from the
  // record, the device could still count as in use.
  records.releaseIfIdle(deviceID);
}

void RealTimePlay::handleFirstVideoFrame(const std::optional<std::string>& uuid) {
  if (!uuid) {
    return;
  }
  const DeviceRecord* record = c_.records->find(*uuid);
  // A frame that arrives after the stop finds no playing device and is ignored.
  if (!record || !record->playingDevice) {
    return;
  }
  // Device and handler are copied out of the record, because the handler may stop the playback and
  // thereby clear both.
  const KZDevicePtr device = record->playingDevice;
  const auto handler = record->streamHandler;
  const std::string frameworkID = device->config().deviceID;
  // The framework's own ID is preferred; with an empty one, a player known as "7" is reported as
  // "7".
  const std::string name = frameworkID.empty() ? *uuid : frameworkID;
  c_.printLine("CloudPhoneCommunicator.streamDelegate.onFirstVideoFrameReceived,device:" + name + ")");
  if (handler) {
    handler->didReceiveFirstVideoFrame(name, static_cast<std::int64_t>(device->rotation()));
  }
}

void RealTimePlay::setPlayerLandscape(bool landscape, platform::ui::View& containerView) {
  rotatePlayer(containerView, landscape ? 90 : 0);
}

// Looks at the container's direct subviews and goes by the identifier, not by a device ID, so
// callers need just the view. Without a match nothing happens.
void RealTimePlay::rotatePlayer(platform::ui::View& containerView, double degrees) {
  const std::string tag = std::to_string(kPlayerViewTag);
  for (const auto& subview : containerView.subviews()) {
    if (subview->identifier() != tag) {
      continue;
    }
    // Only the first view with the tag counts, whatever it is.
    if (auto* player = dynamic_cast<CloudPhonePlayerView*>(subview.get())) {
      player->applyRotation(degrees);
    }
    return;
  }
}

// Null also for a device that is connected but not playing, as the record's `device` is not
// consulted.
KZDevicePtr RealTimePlay::realTimeDevice(const std::string& deviceID) const {
  const DeviceRecord* record = c_.records->find(deviceID);
  return record ? record->playingDevice : nullptr;
}

std::shared_ptr<CloudPhonePlayerView> RealTimePlay::playerView(const std::string& deviceID) const {
  const DeviceRecord* record = c_.records->find(deviceID);
  return record ? record->player : nullptr;
}

// Simulated touches: key-mapping input placed on a playing device's touch view, so that it travels the same road
// as mouse touches (forwarder, sendInput, group mirroring).
std::shared_ptr<CloudPhoneTouchView> RealTimePlay::touchViewFor(const std::string& deviceID,
                                                                const std::string& operation) {
  // A player is all that is asked for; `operation` serves to name the caller in the printed line
  // when there is none.
  if (auto player = playerView(deviceID)) {
    return player->touchView();
  }
  print(operation, "设备" + deviceID + "渲染代理不存在");
  return nullptr;
}

void RealTimePlay::simulateTap(const std::string& deviceID, platform::ui::Point point) {
  if (auto touchView = touchViewFor(deviceID, "simulateTap(onDevice:at:)")) {
    touchView->simulateTap(point);
  }
}

// The touch view takes the index before the point, the reverse of the order here. A move or an up
// has to carry the index of its down to continue the same touch.
void RealTimePlay::simulateTouchDown(const std::string& deviceID, platform::ui::Point point, std::int32_t index) {
  if (auto touchView = touchViewFor(deviceID, "simulateTouchDown(onDevice:at:index:)")) {
    touchView->simulateTouchDown(index, point);
  }
}

void RealTimePlay::simulateTouchMove(const std::string& deviceID, platform::ui::Point point, std::int32_t index) {
  if (auto touchView = touchViewFor(deviceID, "simulateTouchMove(onDevice:at:index:)")) {
    touchView->simulateTouchMove(index, point);
  }
}

void RealTimePlay::simulateTouchUp(const std::string& deviceID, platform::ui::Point point, std::int32_t index) {
  if (auto touchView = touchViewFor(deviceID, "simulateTouchUp(onDevice:at:index:)")) {
    touchView->simulateTouchUp(index, point);
  }
}

// Goes to the touch view as the other simulated input does, so with no player left there is
// nothing to release and a line is printed instead.
void RealTimePlay::cancelSimulatedTouches(const std::string& deviceID) {
  if (auto touchView = touchViewFor(deviceID, "cancelSimulatedTouches(onDevice:)")) {
    touchView->releaseSimulatedTouches();
  }
}

}  // namespace kz
