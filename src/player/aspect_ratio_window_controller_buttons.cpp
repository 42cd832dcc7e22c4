// The control buttons of a player window: the bottom bar with the navigation keys, the right column with the ping
// read-out, volume, rotation, screenshot, key mapping and the neighbour devices; and moving a window to another
// device.
#include "player/aspect_ratio_window_controller.h"

#include "foundation/hex_color.h"
#include "foundation/kz_log.h"
#include "foundation/language_manager.h"
#include "platform/ui/layout_constraint.h"
#include "platform/ui/named_images.h"
#include "platform/ui/text_metrics.h"

#include <algorithm>
#include <array>
#include <sstream>

namespace kz {

namespace {

using platform::ui::Button;
using platform::ui::Color;
using platform::ui::LayoutAttribute;
using platform::ui::LayoutConstraint;
using platform::ui::View;

// Indexed by the numeric value of ControlButtonID, so the order here has to match the enumerators.
// rawValue and controlButtonIDFromRawValue both rely on it, and the same strings are the image
// names looked up for the buttons. Moving an entry would swap names and artwork between buttons
// without a compile error.
constexpr std::array<std::string_view, 12> kControlButtonNames = {
    "back",     "home",     "overview",        "ping",    "volumeUp", "volumeDown",
    "rotation", "snapshot", "keyboardMapping", "install", "previous", "next"};
constexpr double kRightButtonSide = 40;
constexpr double kRightButtonGap = 6;
constexpr double kCaptionFontSize = 10;
// Captions longer than their column shrink down to this size; the host wraps any still too long.
constexpr double kSmallestCaptionFontSize = 8;
// The caption's share of its column: the native button keeps a few points of its own frame on each side.
constexpr double kCaptionWidth = kRightButtonSide - 4;
// The ping caption drops its unit in windows this low or lower.
constexpr double kShortPingTitleHeight = 420;

// A caption as the interface language shows it, looked up again at each retitling.
std::function<std::optional<std::string>()> caption(std::string key) {
  return [key = std::move(key)]() -> std::optional<std::string> { return localizedText(key); };
}

// The caption's font: the usual size where the text fits its column, else the largest smaller size that fits.
platform::ui::Font captionFont(const std::string& text) {
  // The sizes tried are 10, 9.5, 9 and 8.5, each measured against the 36 points left of a 40-point
  // column. A text that is 38 wide at 10 and 36 at 9.5 gets 9.5. Size 8 is never measured: it is
  // the result when none of the others fits.
  for (double size = kCaptionFontSize; size > kSmallestCaptionFontSize; size -= 0.5) {
    const auto font = platform::ui::Font::system(size);
    if (platform::ui::measureText(text, font).width <= kCaptionWidth) {
      return font;
    }
  }
  return platform::ui::Font::system(kSmallestCaptionFontSize);
}

// The button's artwork: its own image, else the stand-in the toolkit would pick, else none.
std::string controlButtonImageName(const ControlButtonDescriptor& descriptor) {
  if (platform::ui::namedImagePath(descriptor.imageName)) {
    return descriptor.imageName;
  }
  const std::string fallback = descriptor.id == ControlButtonID::keyboardMapping ? "keyboard" : "circle";
  return platform::ui::namedImagePath(fallback) ? fallback : std::string();
}

// Text for the log only. It gives the byte count instead of the picture's contents, and writes
// "nil" both for a missing snapshot and for a snapshot that came without data.
std::string describeSnapshot(const std::optional<SnapshotInfo>& info) {
  if (!info) {
    return "nil";
  }
  std::ostringstream text;
  text << "SnapshotInfo(size: " << info->options.size.width << "x" << info->options.size.height
       << ", bytes: " << (info->data ? std::to_string(info->data->size()) : std::string("nil"))
       << ", rotation: " << info->rotation << ")";
  return text.str();
}

}  // namespace

// The lookup is bounds-checked: an ID past the twelfth name throws std::out_of_range instead of
// reading beyond the table.
std::string_view rawValue(ControlButtonID id) { return kControlButtonNames.at(static_cast<std::size_t>(id)); }

// The reverse of rawValue: the position of the match becomes the ID, so "snapshot", at index 7,
// gives the ID whose value is 7. The match is exact and case-sensitive, and an unknown name gives
// nullopt.
std::optional<ControlButtonID> controlButtonIDFromRawValue(std::string_view rawValue) {
  const auto found = std::find(kControlButtonNames.begin(), kControlButtonNames.end(), rawValue);
  if (found == kControlButtonNames.end()) {
    return std::nullopt;
  }
  return static_cast<ControlButtonID>(found - kControlButtonNames.begin());
}

// ---- Building and layout ----

std::vector<ControlButtonDescriptor> AspectRatioWindowController::makeControlButtonDescriptors() {
  using ID = ControlButtonID;
  using Self = AspectRatioWindowController;
  const auto bottom = ControlButtonPlacement::bottom;
  const auto right = ControlButtonPlacement::right;
  // Title and click callbacks hold the window weakly, since the window owns the buttons that hold
  // them and a strong reference would keep it alive for good. weak_from_this is empty until a
  // shared_ptr owns the controller, so descriptors made inside the constructor would have no ping
  // title and buttons that ignore clicks.
  std::weak_ptr<Self> weak = weak_from_this();
  auto pingTitle = [weak]() -> std::optional<std::string> {
    auto self = weak.lock();
    return self ? std::optional(self->pingButtonTitle()) : std::nullopt;
  };
  // Each row stores a member function pointer and gets the window as an argument at click time, so
  // the descriptor itself keeps no reference to it. A null title means a button with artwork only,
  // as in the bottom bar.
  auto row = [](ID id, ControlButtonPlacement placement, std::function<std::optional<std::string>()> title,
                void (Self::*action)()) {
    return ControlButtonDescriptor{id, placement, std::string(rawValue(id)), std::move(title),
                                   [action](Self& self) { (self.*action)(); }};
  };
  return {
      row(ID::back, bottom, nullptr, &Self::backBtnClick),
      row(ID::home, bottom, nullptr, &Self::homeBtnClick),
      row(ID::overview, bottom, nullptr, &Self::switchBtnClick),
      row(ID::ping, right, pingTitle, &Self::pingBtnClick),
      row(ID::volumeUp, right, caption("音量high"), &Self::volumeUpBtnClick),
      row(ID::volumeDown, right, caption("音量low"), &Self::volumeDownBtnClick),
      row(ID::rotation, right, caption("旋转"), &Self::rotationBtnClick),
      row(ID::snapshot, right, caption("截图"), &Self::snapshotBtnClick),
      row(ID::keyboardMapping, right, caption("按键"), &Self::keyboardMappingBtnClick),
      row(ID::install, right, caption("安装"), &Self::installBtnClick),
      row(ID::previous, right, caption("上一台"), &Self::previousBtnClick),
      row(ID::next, right, caption("下一台"), &Self::nextBtnClick),
  };
}

// Replaces every button with a new one. The containers go on showing the old ones until
// layoutControlButtons runs, so a rebuild has to be followed by a layout.
void AspectRatioWindowController::buildControlButtons() {
  buttonRegistry_.clear();
  for (const auto& descriptor : makeControlButtonDescriptors()) {
    buttonRegistry_[descriptor.id] = makeControlButton(descriptor);
  }
}

std::shared_ptr<Button> AspectRatioWindowController::makeControlButton(const ControlButtonDescriptor& descriptor) {
  std::weak_ptr<AspectRatioWindowController> weak = weak_from_this();
  // The action is copied out of the descriptor, which is a temporary of buildControlButtons and
  // gone long before the first click. The lock keeps the window alive for the whole action, even
  // if the action closes it.
  auto button = Button::makeWithImage(controlButtonImageName(descriptor),
                                      [weak, action = descriptor.action](platform::ui::Control&) {
                                        if (auto self = weak.lock()) {
                                          action(*self);
                                        }
                                      });
  if (descriptor.titleProvider) {
    // The provider may exist and still have no text, for example when the window is gone. The
    // button then stays without a caption, and its image position is left as it was.
    if (auto title = descriptor.titleProvider()) {
      button->setFont(captionFont(*title));
      button->setTitle(*title);
      button->setImagePosition(Button::ImagePosition::imageAbove);
    }
  }
  button->setWantsLayer(true);
  button->setBordered(false);
  button->layer()->setBackgroundColor(Color::calibratedWhite(0, 0));
  // Position and size come from the constraints made in layoutButtonBar. Constraints derived from
  // the button's frame would conflict with them.
  button->setTranslatesAutoresizingMaskIntoConstraints(false);
  return button;
}

// Needs the registry filled by buildControlButtons, because IDs without a button are skipped.
// controlButtons_ is rebuilt to hold the right column's buttons only, in display order.
void AspectRatioWindowController::layoutControlButtons() {
  layoutButtonBar(*bottomButtonsContainer_, visibleBottomButtons_, ButtonBarRule::bottom);
  layoutButtonBar(*rightButtonsContainer_, visibleRightButtons_, ButtonBarRule::right);
  controlButtons_.clear();
  for (const auto id : visibleRightButtons_) {
    if (auto button = controlButton(id)) {
      controlButtons_.push_back(button);
    }
  }
}

void AspectRatioWindowController::layoutButtonBar(View& container, const std::vector<ControlButtonID>& visibleIDs,
                                                  ButtonBarRule rule) {
  // Iterates over a copy, since removing a subview changes the container's own list during the
  // loop.
  for (const auto& subview : std::vector(container.subviews())) {
    subview->removeFromSuperview();
  }
  std::vector<std::shared_ptr<Button>> buttons;
  for (const auto id : visibleIDs) {
    if (auto button = controlButton(id)) {
      buttons.push_back(button);
    }
  }
  // Counts the buttons found, not the IDs asked for, so a skipped ID leaves no hole in the bar.
  // With three buttons each gets a third of the width. With none the loop doesn't run and 1/count
  // is never computed.
  const auto count = buttons.size();
  for (std::size_t i = 0; i < count; ++i) {
    auto& button = *buttons[i];
    container.addSubview(buttons[i]);
    // Buttons are reused from one layout to the next, so the constraints a button still holds are
    // switched off first. Otherwise a width or height from an earlier layout could contradict the
    // new one.
    LayoutConstraint::deactivate(std::vector(button.constraints()));
    std::vector<LayoutConstraint::Pointer> constraints;
    if (rule == ButtonBarRule::bottom) {
      // The buttons share the bar's width equally, side by side without a gap.
      constraints = {
          LayoutConstraint::make(button, LayoutAttribute::top, container, LayoutAttribute::top),
          LayoutConstraint::make(button, LayoutAttribute::bottom, container, LayoutAttribute::bottom),
          i == 0 ? LayoutConstraint::make(button, LayoutAttribute::left, container, LayoutAttribute::left)
                 : LayoutConstraint::make(button, LayoutAttribute::left, *buttons[i - 1], LayoutAttribute::right),
          LayoutConstraint::make(button, LayoutAttribute::width, container, LayoutAttribute::width, 0,
                                 1.0 / static_cast<double>(count)),
      };
      // The last button is also tied to the right edge, which agrees with the equal widths: count
      // shares of 1/count end exactly there.
      if (i + 1 == count) {
        constraints.push_back(
            LayoutConstraint::make(button, LayoutAttribute::right, container, LayoutAttribute::right));
      }
    } else {
      // From the top down; the column may be taller than its buttons and the space below the last stays empty.
      constraints = {
          LayoutConstraint::make(button, LayoutAttribute::left, container, LayoutAttribute::left),
          LayoutConstraint::make(button, LayoutAttribute::right, container, LayoutAttribute::right),
          LayoutConstraint::make(button, LayoutAttribute::width, kRightButtonSide),
          LayoutConstraint::make(button, LayoutAttribute::height, kRightButtonSide),
          i == 0 ? LayoutConstraint::make(button, LayoutAttribute::top, container, LayoutAttribute::top)
                 : LayoutConstraint::make(button, LayoutAttribute::top, *buttons[i - 1], LayoutAttribute::bottom,
                                          -kRightButtonGap),
      };
    }
    LayoutConstraint::activate(constraints);
  }
}

// Builds the descriptors again only to read their titles; the buttons, their images and their
// click actions stay the same. A button without a title gets an empty string, which clears any
// default text.
void AspectRatioWindowController::retitleControlButtons() {
  for (const auto& descriptor : makeControlButtonDescriptors()) {
    auto button = controlButton(descriptor.id);
    if (!button) {
      continue;
    }
    std::optional<std::string> title = descriptor.titleProvider ? descriptor.titleProvider() : std::nullopt;
    // Another language's caption may be longer: it gets the size that fits it.
    if (title) {
      button->setFont(captionFont(*title));
    }
    button->setTitle(title.value_or(""));
  }
}

std::shared_ptr<Button> AspectRatioWindowController::controlButton(ControlButtonID id) const {
  const auto found = buttonRegistry_.find(id);
  return found == buttonRegistry_.end() ? nullptr : found->second;
}

// ---- The ping read-out ----

const char* AspectRatioWindowController::pingColorHex(std::int64_t rtt) {
  // The limits are inclusive: 199 still gets the first colour, 200 to 399 the second, and 400 or
  // more the third. A negative value also falls into the first band.
  if (rtt <= 199) {
    return "#37C98C";
  }
  return rtt <= 399 ? "#FE9800" : "#FE3D00";
}

std::string AspectRatioWindowController::pingButtonTitle() const {
  // Keeps the caption to three digits: 1500 reads "999ms" and a negative value "0ms". Without a
  // window the unit is kept. In a window 420 high, 45 reads "45", and at 421 it reads "45ms".
  const auto rtt = std::clamp<std::int64_t>(viewModel_.currentRTT, 0, 999);
  if (window() && window()->frame().size.height <= kShortPingTitleHeight) {
    return std::to_string(rtt);
  }
  return std::to_string(rtt) + "ms";
}

void AspectRatioWindowController::updatePingButtonAppearance() {
  auto button = pingBtn();
  if (!button) {
    return;
  }
  // The colour follows the unclamped round-trip time, while the title shows the clamped one. The
  // font is chosen anew each time because the width changes with the digits and the unit.
  const Color color = colorFromHex(pingColorHex(viewModel_.currentRTT), 1.0);
  const std::string title = pingButtonTitle();
  button->setTitle(title);
  button->setContentTintColor(color);
  button->setAttributedTitle(platform::ui::AttributedString{title, color, captionFont(title)});
}

// ---- Actions ----

bool AspectRatioWindowController::passesActiveDeviceGate() const {
  // Buttons act only while their window's device is the active one, so a click in a window that is
  // not active changes nothing.
  return collaborators_.activeManager.activeDeviceID() == deviceID_;
}

void AspectRatioWindowController::sendDeviceFunctionKey(DeviceTouchName name) {
  // The active-device check comes first, and the idle gate isn't consulted when it fails. Keep
  // that order in the other actions too, so that an inactive window never reaches the idle gate.
  if (!passesActiveDeviceGate() || !passesIdleGate()) {
    return;
  }
  // Press and release go out as one event, so no function key can stay held on the device.
  collaborators_.communicator.sendTouchEvent(name, DeviceTouchEvent::downAndUp, std::to_string(deviceID_));
}

void AspectRatioWindowController::backBtnClick() { sendDeviceFunctionKey(DeviceTouchName::back); }
void AspectRatioWindowController::homeBtnClick() { sendDeviceFunctionKey(DeviceTouchName::home); }
void AspectRatioWindowController::switchBtnClick() { sendDeviceFunctionKey(DeviceTouchName::overview); }
void AspectRatioWindowController::volumeUpBtnClick() { sendDeviceFunctionKey(DeviceTouchName::volumeUp); }
void AspectRatioWindowController::volumeDownBtnClick() { sendDeviceFunctionKey(DeviceTouchName::volumeDown); }

void AspectRatioWindowController::keyboardMappingBtnClick() {
  // The panel edits plans, not the device: an idle-disconnected window may still open it.
  if (!passesActiveDeviceGate()) {
    return;
  }
  // Read before the toggle, because game matching starts only when this click opens the panel and
  // not when it closes it.
  const bool wasVisible = isKeyMappingPanelVisible();
  setKeyMappingPanelVisible(!wasVisible);
  if (!wasVisible) {
    startKeyMappingGameMatching();
  }
}

void AspectRatioWindowController::rotationBtnClick() {
  if (!passesActiveDeviceGate() || !passesIdleGate()) {
    return;
  }
  // Only the local view turns; the device keeps its orientation.
  const bool landscape = !viewModel_.isLandscape;
  // The angle follows the new state: from portrait the view goes to landscape at 90, and the next
  // click brings it back to 0.
  setOrientation(landscape, true, landscape ? 90 : 0);
}

void AspectRatioWindowController::previousBtnClick() { openNeighbourCloudPhone(true); }
void AspectRatioWindowController::nextBtnClick() { openNeighbourCloudPhone(false); }

void AspectRatioWindowController::openNeighbourCloudPhone(bool previous) {
  if (!passesActiveDeviceGate() || !passesIdleGate() || collaborators_.pageMessages == nullptr) {
    return;
  }
  // The window doesn't choose the neighbour itself: it sends its own device and the direction, and
  // the page does the rest. Without a page the click has no effect.
  collaborators_.pageMessages->sendOpenNewCloudphone(deviceID_, previous);
}

void AspectRatioWindowController::snapshotBtnClick() {
  if (!passesActiveDeviceGate() || !passesIdleGate()) {
    return;
  }
  SnapshotOptions options;
  options.size = {720, 1280};
  options.quality = 100;
  options.format = ImageFormat::webP;
  std::weak_ptr<AspectRatioWindowController> weak = weak_from_this();
  // The callback captures the queue by reference and not through the window, which it may not
  // touch on its own thread. The queue therefore has to outlive every pending capture.
  auto& mainQueue = collaborators_.mainQueue;
  // The answer comes on the framework's thread. The window and the file manager are main-thread things, and the
  // picture belongs to the device that took it, whatever device the window shows by then.
  collaborators_.communicator.captureSnapshot(
      std::to_string(deviceID_), options,
      [weak, &mainQueue](std::optional<SnapshotInfo> info, const std::string& deviceID, FrameworkError error) {
        if (error) {
          return;
        }
        KZLog("预览图： deviceID：" + deviceID + " image:" + describeSnapshot(info), LogTag::video, LogLevel::info);
        // An answer without picture data is logged above but goes no further.
        if (!info || !info->data) {
          return;
        }
        // The bytes are moved, not copied, which is why the log line that reads their count has to
        // come first. The window is locked only inside the posted task: if it has gone by then,
        // the picture is dropped.
        mainQueue.post([weak, deviceID, image = std::move(*info->data)]() mutable {
          if (auto self = weak.lock()) {
            self->saveSnapshot(deviceID, std::move(image));
          }
        });
      });
}

void AspectRatioWindowController::saveSnapshot(const std::string& deviceID, std::vector<std::uint8_t> image) {
  if (!collaborators_.saveSnapshot) {
    return;
  }
  std::weak_ptr<AspectRatioWindowController> weak = weak_from_this();
  // The suggested name starts with the device that took the picture, so device 12 gives "12截图". If
  // the window goes away while saving, the result is neither logged nor shown in the file viewer.
  collaborators_.saveSnapshot(image, deviceID + "截图", [weak](platform::Result<std::filesystem::path> result) {
    if (auto self = weak.lock()) {
      self->snapshotSaveCompletion(std::move(result));
    }
  });
}

void AspectRatioWindowController::snapshotSaveCompletion(platform::Result<std::filesystem::path> result) {
  if (!result) {
    KZLog("❌ 保存失败: " + result.error().localizedDescription(), LogTag::video, LogLevel::error);
    return;
  }
  KZLog("✅ 保存成功: " + result->string(), LogTag::video, LogLevel::info);
  // There may be no application object; the picture is saved all the same and just isn't revealed.
  if (auto* application = platform::ui::Application::shared()) {
    application->workspace().activateFileViewerSelecting({*result});
  }
}

// ---- Moving the window to another device ----

void AspectRatioWindowController::switchCloudPhone(std::int64_t newDeviceID, const std::string& name) {
  // Choosing the device already shown must not interrupt its stream, so nothing is stopped or
  // reconnected.
  if (newDeviceID == deviceID_) {
    return;
  }
  const std::int64_t oldDeviceID = deviceID_;
  // Has to be read before clearActiveDevice below. Afterwards the old device would no longer count
  // as active, and the new one might not take over its place.
  const bool oldDeviceWasActive = collaborators_.activeManager.activeDeviceID() == oldDeviceID;
  // Keeps the controller alive to the end, even if one of the calls below drops the last outside
  // reference.
  auto self = shared_from_this();
  // Timers, mouse look and touches are let go while deviceID_ still names the old device and its
  // stream still runs. Done after the switch, the releases could no longer be matched to the
  // device that holds the keys.
  invalidateTapKeyMappingTimers();
  endMouseLook();
  releaseAllKeyMappingTouches();
  collaborators_.communicator.stopRealTimePlay(std::to_string(oldDeviceID));
  collaborators_.activeManager.clearActiveDevice(oldDeviceID);
  if (collaborators_.clearCloudPhoneWindow) {
    collaborators_.clearCloudPhoneWindow(oldDeviceID);
  }
  // From here on, everything that reads deviceID_ means the new device, including the button gates
  // and connectCloudPhone.
  deviceID_ = newDeviceID;
  deviceName_ = name;
  const auto& window = this->window();
  if (window) {
    window->setTitle(name);
  }
  // Idle state belonged to the old device: the new one starts at its chosen quality, watched from now on.
  isCloudPhoneDisconnectedForIdle_ = false;
  isVideoQualityReducedForIdle_ = false;
  shouldSyncRotationAfterReconnect_ = true;
  // Without this reset the new device would inherit the old one's idle time and could be treated
  // as idle soon after connecting.
  lastCloudPhoneInteractionDate_ = collaborators_.mainQueue.clock().now();
  // The new device becomes active if the old one was, or if the window is in front. A window
  // switched in the background leaves the active device of another window alone.
  if (oldDeviceWasActive || (window && (window->isKeyWindow() || window->isMainWindow()))) {
    collaborators_.activeManager.setActiveDevice(newDeviceID);
    if (collaborators_.setCloudPhoneWindow) {
      collaborators_.setCloudPhoneWindow(newDeviceID, name);
    }
  }
  connectCloudPhone();
  // Keys should go to the window again after the switch, whichever view had the focus before.
  if (window) {
    window->makeFirstResponder(this);
  }
}

}  // namespace kz
