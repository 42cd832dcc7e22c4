#pragma once

#include "device/breadcrumb_recorder.h"
#include "device/cloud_phone_handlers.h"
#include "device/device_leases.h"
#include "device/device_records.h"
#include "device/framework_delegate_slots.h"
#include "device/group_input.h"
#include "device/views/cloud_phone_player_view.h"
#include "foundation/print_line.h"
#include "kzclient/kz_client.h"
#include "platform/main_queue.h"
#include "platform/ui/view.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kz {

// Real-time play: a device's stream, sound and touches in a player window's container view, and the simulated
// touches that key mapping places on a playing device's touch view.
class RealTimePlay : public std::enable_shared_from_this<RealTimePlay> {
 public:
  static constexpr std::int64_t kPlayerViewTag = 101;

  struct Collaborators {
    std::shared_ptr<DeviceRecords> records;
    std::shared_ptr<DeviceLeases> leases;
    // Touches on the player go to the device and its group through it.
    std::shared_ptr<GroupInput> input;
    std::shared_ptr<const FrameworkDelegateSlots> delegates;
    KZFramework& framework;
    platform::MainQueue& mainQueue;
    BreadcrumbRecorder& breadcrumbs;
    PrintLine printLine;
  };

  explicit RealTimePlay(Collaborators collaborators);

  // The outcome reaches the handlers.
  void startRealTimePlay(const std::string& deviceID, const DeviceRealTimeOptions& options,
                         std::shared_ptr<CloudPhoneEventProtocol> eventHandler,
                         std::shared_ptr<CloudPhoneStreamProtocol> streamHandler,
                         const std::shared_ptr<platform::ui::View>& containerView);
  void startReadyDevice(const std::string& deviceID, const DeviceRealTimeOptions& options,
                        std::shared_ptr<CloudPhoneEventProtocol> eventHandler,
                        std::shared_ptr<CloudPhoneStreamProtocol> streamHandler,
                        const std::shared_ptr<platform::ui::View>& containerView);
  void stopRealTimePlay(const std::string& deviceID);
  void setPlayerLandscape(bool landscape, platform::ui::View& containerView);
  void rotatePlayer(platform::ui::View& containerView, double degrees);
  KZDevicePtr realTimeDevice(const std::string& deviceID) const;
  // The player view of a playing device, null when it does not play.
  std::shared_ptr<CloudPhonePlayerView> playerView(const std::string& deviceID) const;

  // Simulated touches on a playing device's touch view; points are in that view's coordinates.
  void simulateTap(const std::string& deviceID, platform::ui::Point point);
  void simulateTouchDown(const std::string& deviceID, platform::ui::Point point, std::int32_t index);
  void simulateTouchMove(const std::string& deviceID, platform::ui::Point point, std::int32_t index);
  void simulateTouchUp(const std::string& deviceID, platform::ui::Point point, std::int32_t index);
  void cancelSimulatedTouches(const std::string& deviceID);

 private:
  void continueRealTimePlay(KZDevicePtr device, FrameworkError error, LeaseRelease release, const std::string& deviceID,
                            const std::string& requestID, const std::weak_ptr<platform::ui::View>& container,
                            std::shared_ptr<CloudPhoneEventProtocol> eventHandler,
                            std::shared_ptr<CloudPhoneStreamProtocol> streamHandler,
                            const DeviceRealTimeOptions& options);
  void handleFirstVideoFrame(const std::optional<std::string>& uuid);
  std::shared_ptr<CloudPhoneTouchView> touchViewFor(const std::string& deviceID, const std::string& operation);
  void print(const std::string& operation, const std::string& rest) const;
  void recordStreamBreadcrumb(const std::string& message, int level, const std::string& deviceID) const;

  Collaborators c_;
  const std::shared_ptr<KZDeviceAudioPlayer> audioPlayer_;
};

}  // namespace kz
