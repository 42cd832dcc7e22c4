#pragma once

#include "device/device_connection_types.h"
#include "platform/ui/controls.h"
#include "platform/ui/layout_constraint.h"
#include "platform/ui/view.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace kz {

// View state of one player window, shared by sizing, toolbar and the device callbacks.
struct CloudPhoneWindowViewModel {
  double currentAspectRatio = 0.5625;
  double currentRotation = 0;
  bool isLandscape = false;
  bool isPinned = false;
  std::string currentQuality = "高清";
  std::int64_t currentRTT = 0;
};

// The views of a player window: the video area with the video and its connection overlay, the button column and
// bar, and the key-mapping panel's container. Empty until the window builds them.
struct PlayerWindowViews {
  std::shared_ptr<platform::ui::View> mainViewportContainer;
  std::shared_ptr<platform::ui::View> mainView;
  std::shared_ptr<platform::ui::View> rightButtonsContainer;
  std::shared_ptr<platform::ui::View> bottomButtonsContainer;
  std::shared_ptr<platform::ui::View> keyMappingPanel;
  std::shared_ptr<platform::ui::LayoutConstraint> keyMappingPanelWidthConstraint;
  std::shared_ptr<platform::ui::View> overlay;
  std::shared_ptr<platform::ui::ProgressIndicator> spinner;
  std::shared_ptr<platform::ui::Button> reconnectButton;
};

// What the parts of one player window read and write in common: the device it shows (which changes when the window
// moves to another device), its view state and views, the chosen quality and the device's input method. Parts that
// only read it take it const.
struct PlayerWindowState {
  std::int64_t deviceID = 0;
  std::string deviceName;
  CloudPhoneWindowViewModel viewModel;
  PlayerWindowViews views;
  VideoQuality selectedVideoQuality = VideoQuality::p720;
  // The device's own input method has the keys: key mapping and key capture stand aside.
  bool isIMEInputActive = false;

  std::string deviceIDText() const { return std::to_string(deviceID); }
  bool isOwnDevice(const std::string& id) const { return id == deviceIDText(); }
};

// Whether the window's device was disconnected for being idle: input to it waits for the user's reconnect. The idle
// monitor answers it.
class IdleDisconnection {
 public:
  virtual ~IdleDisconnection() = default;
  virtual bool isCloudPhoneDisconnectedForIdle() const = 0;
};

// Work a part of the window posts or hands out runs only while the window lives, and holds the window alive while
// it runs: the window's last reference may go inside the call.
class WindowLifetime {
 public:
  explicit WindowLifetime(std::weak_ptr<const void> window) : window_(std::move(window)) {}

  template <typename F>
  auto guard(F work) const {
    return [window = window_, work = std::move(work)](auto&&... arguments) mutable {
      if (const auto hold = window.lock()) {
        work(std::forward<decltype(arguments)>(arguments)...);
      }
    };
  }
  std::shared_ptr<const void> lock() const { return window_.lock(); }

 private:
  std::weak_ptr<const void> window_;
};

}  // namespace kz
