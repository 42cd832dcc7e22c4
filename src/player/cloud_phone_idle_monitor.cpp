/*
 * Decides when a player window's device counts as unused and what then happens to its play. Events
 * seen by the application's local monitor reset an idle clock, and a repeating timer compares that
 * clock with the timeout and either lowers the quality or stops the play. Two flags record which
 * of the two has happened; they block a second reaction and tell later input or a settings change
 * what to undo. Disconnecting stays off until refreshCloudPhoneIdleSettings has run once, since
 * its flag starts out false.
 */
#include "player/cloud_phone_idle_monitor.h"

#include <algorithm>
#include <cctype>

namespace kz {

namespace {

constexpr std::int64_t kIdleOperationTimeoutSeconds = 180;
constexpr platform::ui::EventMask kMonitoredEvents = 0xE4014FE;

// "on", "true" or "1", whatever the case and the surrounding white space.
bool isReduceBitrateModeText(const std::optional<std::string>& value) {
  // A setting that was not stored counts as off.
  if (!value) {
    return false;
  }
  const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  auto begin = std::find_if_not(value->begin(), value->end(), isSpace);
  // The backward search stops at begin, so a text of nothing but white space gives an empty range
  // and not a reversed one. " On " is cut to "On", then lowered to "on", which switches the mode
  // on; "yes" leaves it off.
  auto end = std::find_if_not(value->rbegin(), std::string::const_reverse_iterator(begin), isSpace).base();
  std::string text(begin, end);
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text == "on" || text == "true" || text == "1";
}

}  // namespace

CloudPhoneIdleMonitor::CloudPhoneIdleMonitor(Collaborators collaborators)
    : c_(std::move(collaborators)), lastCloudPhoneInteractionDate_(c_.mainQueue.clock().now()) {}

// The monitor's callback holds a plain pointer to this object, so it has to be gone before the
// object is.
CloudPhoneIdleMonitor::~CloudPhoneIdleMonitor() { removeEventMonitor(); }

void CloudPhoneIdleMonitor::installEventMonitor() {
  // A second call keeps the existing monitor; two of them would hand each mouse event to key
  // mapping twice.
  if (eventMonitor_ || c_.application == nullptr) {
    return;
  }
  eventMonitor_ = c_.application->addLocalMonitor(
      kMonitoredEvents, [lifetime = c_.lifetime, this](const platform::ui::Event& event) -> std::optional<platform::ui::Event> {
        // The lock keeps the window alive for the whole callback. Once the window is gone the
        // event passes through untouched.
        const auto hold = lifetime.lock();
        if (!hold) {
          return event;
        }
        // Noted before key mapping gets its turn, so that an event key mapping consumes still
        // counts as use.
        noteCloudPhoneInteraction(event);
        if (c_.hooks.handleKeyMappingMouseEvent(event)) {
          return std::nullopt;
        }
        return event;
      });
}

void CloudPhoneIdleMonitor::removeEventMonitor() {
  if (eventMonitor_ && c_.application != nullptr) {
    c_.application->removeMonitor(*eventMonitor_);
  }
  // Emptying the token lets installEventMonitor add a monitor again.
  eventMonitor_.reset();
}

void CloudPhoneIdleMonitor::restartIdleClock() { lastCloudPhoneInteractionDate_ = c_.mainQueue.clock().now(); }

void CloudPhoneIdleMonitor::noteUserReconnect() {
  isCloudPhoneDisconnectedForIdle_ = false;
  restartIdleClock();
}

void CloudPhoneIdleMonitor::resetForNewDevice() {
  isCloudPhoneDisconnectedForIdle_ = false;
  // Left set, this flag would keep checkCloudPhoneIdle from ever reacting to the new device until
  // its first input. No quality is sent here, as the reduction concerned the old device.
  isVideoQualityReducedForIdle_ = false;
  restartIdleClock();
}

bool CloudPhoneIdleMonitor::isReduceBitrateModeEnabled() const {
  return isReduceBitrateModeText(c_.readSetting(SettingsKey::reduceBitrateMode));
}

bool CloudPhoneIdleMonitor::hasPlayerView() const {
  return c_.device.isPlaying(c_.shownDevice.deviceIDText());
}

void CloudPhoneIdleMonitor::noteCloudPhoneInteraction(const platform::ui::Event& event) {
  // Use of another window (another device, the main window, a panel) says nothing about this device.
  const int ownWindow = c_.window.windowNumber();
  if (event.windowNumber != ownWindow) {
    return;
  }
  // Only a reconnect brings a device back; typing into its overlay does not.
  if (isCloudPhoneDisconnectedForIdle_) {
    return;
  }
  restoreVideoQualityAfterIdle();
  lastCloudPhoneInteractionDate_ = c_.mainQueue.clock().now();
}

void CloudPhoneIdleMonitor::startIdleTimer() {
  // With a check every 15 seconds and a timeout of 180, the reaction comes up to 15 seconds late:
  // input 7 seconds after a tick is answered 188 seconds later, at the tick for second 195.
  idleDisconnectTimer_ = platform::Timer(c_.mainQueue, kCloudPhoneIdleCheckInterval, true,
                                         c_.lifetime.guard([this] { checkCloudPhoneIdle(); }));
}

void CloudPhoneIdleMonitor::stopIdleMonitoring() {
  idleDisconnectTimer_.cancel();
  removeEventMonitor();
}

void CloudPhoneIdleMonitor::checkCloudPhoneIdle() {
  // Either state is already the answer to idleness; input, a reconnect or a settings change ends
  // it.
  if (isCloudPhoneDisconnectedForIdle_ || isVideoQualityReducedForIdle_) {
    return;
  }
  if (c_.mainQueue.clock().now() - lastCloudPhoneInteractionDate_ < kCloudPhoneIdleTimeout) {
    return;
  }
  // The setting is read anew at each expiry, while the disconnect branch also obeys the flag from
  // the last refresh.
  if (isReduceBitrateModeEnabled()) {
    reduceVideoQualityForIdle();
  } else {
    disconnectCloudPhoneForIdle();
  }
}

void CloudPhoneIdleMonitor::reduceVideoQualityForIdle() {
  // A device still connecting has no stream to lower yet: the next tick tries again.
  if (isVideoQualityReducedForIdle_ || isCloudPhoneDisconnectedForIdle_ || !hasPlayerView()) {
    return;
  }
  isVideoQualityReducedForIdle_ = true;
  c_.device.setVideoQuality(VideoQuality::p240, c_.shownDevice.deviceIDText());
}

void CloudPhoneIdleMonitor::restoreVideoQualityAfterIdle() {
  // The exchange clears the flag even where no quality is sent. Without a running play nothing is
  // lost, because the next connect takes the selected quality anyway.
  if (!std::exchange(isVideoQualityReducedForIdle_, false) || isCloudPhoneDisconnectedForIdle_) {
    return;
  }
  if (hasPlayerView()) {
    c_.device.setVideoQuality(c_.shownDevice.selectedVideoQuality, c_.shownDevice.deviceIDText());
  }
}

void CloudPhoneIdleMonitor::disconnectCloudPhoneForIdle() {
  if (!isCloudPhoneIdleDisconnectEnabled_ || isCloudPhoneDisconnectedForIdle_) {
    return;
  }
  isCloudPhoneDisconnectedForIdle_ = true;
  // Held keys and touches are let go before the play stops, while the device can still receive the
  // releases.
  c_.hooks.releaseKeyMappingInput();
  c_.device.stopRealTimePlay(c_.shownDevice.deviceIDText());
  c_.hooks.showReconnectOverlay();
}

void CloudPhoneIdleMonitor::refreshCloudPhoneIdleSettings() {
  const bool reduce = isReduceBitrateModeEnabled();
  // The flag and the timeout have to be set before the reconnect below, whose connect reads the
  // flag to choose its own operation timeout.
  isCloudPhoneIdleDisconnectEnabled_ = !reduce;
  c_.hooks.realTimeOptions().operationTimeout = reduce ? 0 : kIdleOperationTimeoutSeconds;
  restoreVideoQualityAfterIdle();
  // Any change of the mode brings an idle-disconnected device back, whichever way it went.
  if (isCloudPhoneDisconnectedForIdle_) {
    isCloudPhoneDisconnectedForIdle_ = false;
    c_.hooks.reconnectCloudPhone();
  }
  lastCloudPhoneInteractionDate_ = c_.mainQueue.clock().now();
  startIdleTimer();
}

}  // namespace kz
