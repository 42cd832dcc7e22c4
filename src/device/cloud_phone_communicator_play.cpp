// Real-time play: a device's stream, sound and touches in a player window's container view.

#include "device/cloud_phone_communicator.h"

#include "platform/uuid.h"

#include <fmt/format.h>

namespace kz {

namespace {

// Starting play runs in three steps: a request ID is stored and a device lease asked for, the
// lease callback drops outdated requests, and the player is then built, wired up and given the
// stream. The device's record is the shared state: it holds the request ID, both handlers, the
// touch forwarder, the player and the playing device. Touches leave the player through the
// forwarder into sendInput, while the first video frame comes back through the player and reaches
// the stream handler. The queries at the end read the same records.
constexpr const char* kStartReadyDeviceOperation =
    "startReadyDevice(deviceID:options:deviceEventHandler:streamEventHandler:containerView:)";

std::string makeRequestID() { return platform::randomUuid(platform::UuidCase::upper); }

std::string optionsDump(const DeviceRealTimeOptions& options) {
  // Indexed by the numeric value of the quality, so the order must follow the enum: value 4 prints
  // "p720". A quality added to the enum needs its entry here, or the lookup runs past the array.
  static constexpr const char* kQualities[] = {"p240", "p360", "p480", "p540", "p720", "p1080"};
  return fmt::format(
      "DeviceRealTimeOptions(displaySize: {} x {}, videoQuality: {}, codecFormat: {}, fps: {}, streamTimeout: {}, "
      "operationTimeout: {}, connectType: {}, muted: {})",
      options.displaySize.width, options.displaySize.height, kQualities[static_cast<int>(options.videoQuality)],
      options.codecFormat == CodecFormat::H265 ? "H265" : "H264", options.fps, options.streamTimeout,
      options.operationTimeout, options.connectType == DeviceConnectType::tcp ? "tcp" : "udp", options.muted);
}

}  // namespace

void CloudPhoneCommunicator::startRealTimePlay(const std::string& deviceID, const DeviceRealTimeOptions& options,
                                               std::shared_ptr<CloudPhoneEventProtocol> eventHandler,
                                               std::shared_ptr<CloudPhoneStreamProtocol> streamHandler,
                                               const std::shared_ptr<platform::ui::View>& containerView) {
  // Supersedes any earlier request for the device: only the latest one's continuation plays.
  const std::string requestID = makeRequestID();
  // Stored before the lease is requested, since the callback may run on the spot and would
  // otherwise compare its ID with an older one and drop this request.
  recordFor(deviceID).playbackRequest = requestID;
  // Held weakly, so a request still waiting for its device does not keep a closed window's view
  // alive.
  std::weak_ptr<platform::ui::View> container = containerView;
  withDeviceLease(deviceID, [weak = weak_from_this(), deviceID, requestID, container,
                             eventHandler = std::move(eventHandler), streamHandler = std::move(streamHandler),
                             options](KZDevicePtr device, FrameworkError error, ReleaseCallback release) mutable {
    auto self = weak.lock();
    if (!self) {
      // The lease is given back on this path too; otherwise it would stay open with nobody left to
      // end it.
      release();
      return;
    }
    self->continueRealTimePlay(std::move(device), std::move(error), std::move(release), deviceID, requestID,
                               container, std::move(eventHandler), std::move(streamHandler), options);
  });
}

// Example: two starts for one device store ID A, then ID B. When A's callback arrives the record
// holds B, so A only releases its lease, and B goes on to play. A superseded request, or one whose
// container has gone, ends without a call to its event handler.
void CloudPhoneCommunicator::continueRealTimePlay(KZDevicePtr device, FrameworkError error, ReleaseCallback release,
                                                  const std::string& deviceID, const std::string& requestID,
                                                  const std::weak_ptr<platform::ui::View>& container,
                                                  std::shared_ptr<CloudPhoneEventProtocol> eventHandler,
                                                  std::shared_ptr<CloudPhoneStreamProtocol> streamHandler,
                                                  const DeviceRealTimeOptions& options) {
  DeviceRecord* record = findRecord(deviceID);
  auto containerView = container.lock();
  if (record && record->playbackRequest == requestID && containerView) {
    if (device) {
      startReadyDevice(deviceID, options, std::move(eventHandler), std::move(streamHandler), containerView);
    } else {
      // Cleared before the handler is called: a handler that retries at once stores a new ID,
      // which a later reset would wipe out. The record is not touched again after the callback
      // either.
      record->playbackRequest.reset();
      if (eventHandler) {
        eventHandler->didEncounterError(deviceID, error ? error->code : -1);
      }
    }
  }
  // Playing keeps the device; otherwise it goes when idle.
  release();
}

void CloudPhoneCommunicator::startReadyDevice(const std::string& deviceID, const DeviceRealTimeOptions& options,
                                              std::shared_ptr<CloudPhoneEventProtocol> eventHandler,
                                              std::shared_ptr<CloudPhoneStreamProtocol> streamHandler,
                                              const std::shared_ptr<platform::ui::View>& containerView) {
  const KZDevicePtr device = deviceOf(deviceID);
  if (!device) {
    print(kStartReadyDeviceOperation, "设备" + deviceID + "尚未没添加");
    recordStreamBreadcrumb("sdk.startRealTimePlay.device_missing", BreadcrumbRecorder::kWarningLevel, deviceID);
    return;
  }
  // One player per device: a second start leaves the running player and its registered handlers as
  // they are, and the new handlers are not stored.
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
  auto& queue = collaborators_.mainQueue;

  // Both handlers are in the record before the stream starts, because the first-frame path reads
  // the stream handler from there.
  recordFor(deviceID).eventHandler = std::move(eventHandler);
  recordFor(deviceID).streamHandler = std::move(streamHandler);

  auto player = CloudPhonePlayerView::create(deviceID, platform::ui::Rect{}, collaborators_.framework.makeVideoView(),
                                             queue, collaborators_.printLine);
  // rotatePlayer finds the player among the container's subviews by this identifier.
  player->setIdentifier(std::to_string(kPlayerViewTag));

  // The record owns the forwarder, so a strong reference back to the communicator would form a
  // cycle. Going through sendInput, not straight to the device, is what gives touches the
  // readiness check and group mirroring.
  auto forwarder = makeMainThreadBound<CloudPhoneTouchEventForwarder>(
      queue, [weak = weak_from_this(), deviceID](DeviceAction action) {
        if (auto self = weak.lock()) {
          self->sendInput(deviceID, std::move(action));
        }
      });
  recordFor(deviceID).touchForwarder = forwarder;
  player->touchView()->setDelegate(forwarder);
  player->setTranslatesAutoresizingMaskIntoConstraints(false);
  player->setOnFirstVideoFrameReceived([weak = weak_from_this()](const std::optional<std::string>& uuid) {
    if (auto self = weak.lock()) {
      self->handleFirstVideoFrame(uuid);
    }
  });

  // The player is created with an empty rectangle and gets its size from the pinning, which needs
  // the superview to be in place first.
  containerView->addSubview(player);
  player->pinToSuperview();
  player->applyRotation(0);
  // From here isNotPlaying returns false and simulated touches find their touch view.
  recordFor(deviceID).player = player;

  if (!options.muted) {
    device->setAudioDelegate(audioPlayer_);
  }
  // Set before the stream starts, so that its earliest events already have a receiver.
  device->setPlayDelegate(streamDelegate_);
  device->startRealPlay(*mediaParams, player->renderView());
  device->switchIme(0, std::nullopt);
  // This entry makes the device count towards the group input limit in enableInputSync, even when
  // it is not a group member.
  recordFor(deviceID).playingDevice = device;

  print("startRealTimePlay", ",设备:" + deviceID + ",options:" + optionsDump(options));
  recordStreamBreadcrumb("sdk.startRealTimePlay", BreadcrumbRecorder::kInfoLevel, deviceID);
}

// The uuid is the key of the record. The handler and the log get the ID from the device's own
// configuration, or the uuid when that ID is empty. A frame for a device without a playing entry
// is ignored.
void CloudPhoneCommunicator::handleFirstVideoFrame(const std::optional<std::string>& uuid) {
  if (!uuid) {
    return;
  }
  const DeviceRecord* record = findRecord(*uuid);
  if (!record || !record->playingDevice) {
    return;
  }
  // Device and handler are copied out of the record, so both stay alive if the handler changes or
  // clears the record during the call.
  const KZDevicePtr device = record->playingDevice;
  const auto handler = record->streamHandler;
  const std::string frameworkID = device->config().deviceID;
  const std::string name = frameworkID.empty() ? *uuid : frameworkID;
  collaborators_.printLine("CloudPhoneCommunicator.streamDelegate.onFirstVideoFrameReceived,device:" + name + ")");
  if (handler) {
    handler->didReceiveFirstVideoFrame(name, static_cast<std::int64_t>(device->rotation()));
  }
}

void CloudPhoneCommunicator::setPlayerLandscape(bool landscape, platform::ui::View& containerView) {
  rotatePlayer(containerView, landscape ? 90 : 0);
}

// Works from the container alone, without a device ID, and does nothing when no subview carries
// the player tag.
void CloudPhoneCommunicator::rotatePlayer(platform::ui::View& containerView, double degrees) {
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

// Judged by the player view, not by playingDevice, which startReadyDevice fills in later than the
// player.
bool CloudPhoneCommunicator::isNotPlaying(const std::string& deviceID) const {
  return playerView(deviceID) == nullptr;
}

// A record alone is not enough, since records also carry play requests and group membership; only
// metadata counts as registration.
bool CloudPhoneCommunicator::isRegistered(const std::string& deviceID) const {
  const DeviceRecord* record = findRecord(deviceID);
  return record && record->metadata;
}

// Null unless play has started, even for a connected device: the connection is kept in a separate
// field, which sendInput uses.
KZDevicePtr CloudPhoneCommunicator::realTimeDevice(const std::string& deviceID) const {
  const DeviceRecord* record = findRecord(deviceID);
  return record ? record->playingDevice : nullptr;
}

// The IDs come in the iteration order of records_; nothing sorts them here.
std::vector<std::string> CloudPhoneCommunicator::realTimeDeviceIDs() const {
  std::vector<std::string> ids;
  for (const auto& [deviceID, record] : records_) {
    if (record.playingDevice) {
      ids.push_back(deviceID);
    }
  }
  return ids;
}

// Null both without a record and without a player, so callers need one check. The returned pointer
// shares ownership and keeps the view alive while it is used.
std::shared_ptr<CloudPhonePlayerView> CloudPhoneCommunicator::playerView(const std::string& deviceID) const {
  const DeviceRecord* record = findRecord(deviceID);
  return record ? record->player : nullptr;
}

}  // namespace kz
