/*
 * Creates the buttons around the player, places them in a bottom bar and a right column, and
 * carries out their clicks. A table of descriptors joins each id with its image, caption and
 * action; building turns it into a registry, from which layout, retitling and the ping and key
 * mapping displays fetch their buttons. Building therefore has to come before the others, and a
 * layout has to follow a rebuild to bring the new buttons on screen. Clicks pass gates on the
 * active device and mostly on idleness before they reach the device, the page or the window.
 * Snapshots come back on another thread and return to the main queue to be saved.
 */
#include "player/control_buttons.h"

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

// The position in this array is the numeric value of the ControlButtonID, so the names have to
// stand in the enum's order. They serve as image names too: renaming one changes the artwork
// looked up for its button.
constexpr std::array<std::string_view, 12> kControlButtonNames = {
    "back",     "home",     "overview",        "ping",    "volumeUp", "volumeDown",
    "rotation", "snapshot", "keyboardMapping", "install", "previous", "next"};
constexpr double kRightButtonSide = 40;
// Tops in the right column lie 46 points apart, at 0, 46, 92 and so on. All nine right-hand
// buttons need 9 × 40 + 8 × 6 = 408 points.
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
  // The closure owns its key and holds no text, so a change of language shows at the next call.
  return [key = std::move(key)]() -> std::optional<std::string> { return localizedText(key); };
}

// The caption's font: the usual size where the text fits its column, else the largest smaller size that fits.
platform::ui::Font captionFont(const std::string& text) {
  // Tries 10, 9.5, 9 and 8.5 points against a width of 36. The smallest size, 8, is returned
  // unmeasured, so a text may still be too wide at that size.
  for (double size = kCaptionFontSize; size > kSmallestCaptionFontSize; size -= 0.5) {
    const auto font = platform::ui::Font::system(size);
    if (platform::ui::measureText(text, font).width <= kCaptionWidth) {
      return font;
    }
  }
  return platform::ui::Font::system(kSmallestCaptionFontSize);
}

// The button's artwork: its own image, else the stand-in the toolkit would pick, else none.
std::string controlButtonImageName(const ControlButtonDescriptor& descriptor, const std::filesystem::path& resources) {
  // An empty name means that neither image was found; the button is created all the same.
  if (platform::ui::namedImagePath(descriptor.imageName, resources)) {
    return descriptor.imageName;
  }
  const std::string fallback = descriptor.id == ControlButtonID::keyboardMapping ? "keyboard" : "circle";
  return platform::ui::namedImagePath(fallback, resources) ? fallback : std::string();
}

// Text for the log: it gives the number of bytes in place of the picture, and "nil" where the info
// or its data is absent.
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

// A value outside the table makes at() throw instead of reading past the end.
std::string_view rawValue(ControlButtonID id) { return kControlButtonNames.at(static_cast<std::size_t>(id)); }

// The match is exact, including case: "volumeUp" is found, "volumeup" gives nullopt.
std::optional<ControlButtonID> controlButtonIDFromRawValue(std::string_view rawValue) {
  const auto found = std::find(kControlButtonNames.begin(), kControlButtonNames.end(), rawValue);
  if (found == kControlButtonNames.end()) {
    return std::nullopt;
  }
  return static_cast<ControlButtonID>(found - kControlButtonNames.begin());
}

ControlButtons::ControlButtons(Collaborators collaborators) : c_(std::move(collaborators)) {}

// ---- Building and layout ----

std::vector<ControlButtonDescriptor> ControlButtons::makeControlButtonDescriptors() {
  using ID = ControlButtonID;
  using Self = ControlButtons;
  const auto bottom = ControlButtonPlacement::bottom;
  const auto right = ControlButtonPlacement::right;
  // Captures this without a lifetime guard. That holds because descriptors are used up within the
  // build or retitle call that made them; a button keeps just the action.
  auto pingTitle = [this]() -> std::optional<std::string> { return pingButtonTitle(); };
  // Wraps a member function as an action that takes its object as an argument, so the descriptor's
  // action stores no pointer to this object.
  auto row = [](ID id, ControlButtonPlacement placement, std::function<std::optional<std::string>()> title,
                void (Self::*action)()) {
    return ControlButtonDescriptor{id, placement, std::string(rawValue(id)), std::move(title),
                                   [action](Self& self) { (self.*action)(); }};
  };
  // Bottom buttons have no title provider and stay pure images. Each id should appear once: the
  // registry keeps the last button made for an id.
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

void ControlButtons::buildControlButtons() {
  // Buttons of an earlier build remain in their containers until layoutControlButtons empties
  // these.
  buttonRegistry_.clear();
  for (const auto& descriptor : makeControlButtonDescriptors()) {
    buttonRegistry_[descriptor.id] = makeControlButton(descriptor);
  }
}

std::shared_ptr<Button> ControlButtons::makeControlButton(const ControlButtonDescriptor& descriptor) {
  // A click can arrive while the window is going away; the guard ties the action to the window's
  // lifetime. The action is copied, since the descriptor is gone by then.
  auto button = Button::makeWithImage(
      controlButtonImageName(descriptor, c_.resources),
      c_.lifetime.guard([this, action = descriptor.action](platform::ui::Control&) { action(*this); }));
  if (descriptor.titleProvider) {
    if (auto title = descriptor.titleProvider()) {
      // The font is chosen from the very text that is shown, so the two are set together.
      button->setFont(captionFont(*title));
      button->setTitle(*title);
      button->setImagePosition(Button::ImagePosition::imageAbove);
    }
  }
  // The layer has to exist before its background colour can be set below.
  button->setWantsLayer(true);
  button->setBordered(false);
  button->layer()->setBackgroundColor(Color::calibratedWhite(0, 0));
  // Otherwise constraints derived from the button's frame would conflict with those
  // layoutButtonBar adds.
  button->setTranslatesAutoresizingMaskIntoConstraints(false);
  return button;
}

void ControlButtons::layoutControlButtons() {
  layoutButtonBar(*c_.views.bottomButtonsContainer, visibleBottomButtons_, ButtonBarRule::bottom);
  layoutButtonBar(*c_.views.rightButtonsContainer, visibleRightButtons_, ButtonBarRule::right);
  // This list holds the right column alone, in visible order; ids without a button are left out.
  controlButtons_.clear();
  for (const auto id : visibleRightButtons_) {
    if (auto button = controlButton(id)) {
      controlButtons_.push_back(button);
    }
  }
}

void ControlButtons::layoutButtonBar(View& container, const std::vector<ControlButtonID>& visibleIDs,
                                                  ButtonBarRule rule) {
  // Runs over a copy, because removing a subview changes the container's own list.
  for (const auto& subview : std::vector(container.subviews())) {
    subview->removeFromSuperview();
  }
  std::vector<std::shared_ptr<Button>> buttons;
  // Ids without a button are dropped before counting, so that they leave no hole: with three
  // buttons found, each bottom button gets a third of the width.
  for (const auto id : visibleIDs) {
    if (auto button = controlButton(id)) {
      buttons.push_back(button);
    }
  }
  const auto count = buttons.size();
  for (std::size_t i = 0; i < count; ++i) {
    auto& button = *buttons[i];
    // The button has to be in the container before constraints between the two can be activated.
    container.addSubview(buttons[i]);
    // Removal from the container leaves the constraints a button holds on itself, such as the
    // fixed width and height of an earlier layout. They are cleared so that repeated layouts do
    // not pile them up.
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
      // The last button is tied to the right edge as well, which closes the row; a lone button is
      // first and last and gets both edges.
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

// Changes the buttons in place, so their position, state and action survive a change of language.
void ControlButtons::retitleControlButtons() {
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
    // Buttons without a caption get an empty title, which leaves the image.
    button->setTitle(title.value_or(""));
  }
}

// Gives null for an id that has not been built; callers have to check.
std::shared_ptr<Button> ControlButtons::controlButton(ControlButtonID id) const {
  const auto found = buttonRegistry_.find(id);
  return found == buttonRegistry_.end() ? nullptr : found->second;
}

// ---- The ping read-out ----

const char* ControlButtons::pingColorHex(std::int64_t rtt) {
  // Up to 199 is the first colour, 200 to 399 the second, 400 and above the third. A negative time
  // falls into the first.
  if (rtt <= 199) {
    return "#37C98C";
  }
  return rtt <= 399 ? "#FE9800" : "#FE3D00";
}

std::string ControlButtons::pingButtonTitle() const {
  // Limits the text to three digits: 1500 reads "999ms" and -5 reads "0ms". In a window 420 points
  // high or lower, the first becomes "999".
  const auto rtt = std::clamp<std::int64_t>(c_.viewModel.currentRTT, 0, 999);
  if (c_.window.frame().size.height <= kShortPingTitleHeight) {
    return std::to_string(rtt);
  }
  return std::to_string(rtt) + "ms";
}

void ControlButtons::updatePingButtonAppearance() {
  auto button = controlButton(ControlButtonID::ping);
  if (!button) {
    return;
  }
  // The colour follows the raw time, not the clamped one in the title; both land in the same band,
  // as the clamp's limits lie within the outer bands.
  const Color color = colorFromHex(pingColorHex(c_.viewModel.currentRTT), 1.0);
  const std::string title = pingButtonTitle();
  button->setTitle(title);
  button->setContentTintColor(color);
  // The attributed title carries its own colour and font, so the size is fitted again: "1000"
  // milliseconds and "45" may need different sizes.
  button->setAttributedTitle(platform::ui::AttributedString{title, color, captionFont(title)});
}

void ControlButtons::showKeyMappingButtonState(bool on) {
  auto button = controlButton(ControlButtonID::keyboardMapping);
  if (!button) {
    return;
  }
  button->setState(on ? platform::ui::ControlState::on : platform::ui::ControlState::off);
  button->setWantsLayer(true);
  // Off brings back the transparent background that the button was built with.
  button->layer()->setBackgroundColor(on ? Color::calibratedRGB(0, 0.478, 1, 0.22) : Color::calibratedWhite(0, 0));
}

// ---- Actions ----

bool ControlButtons::passesActiveDeviceGate() const {
  // Compares ids at the time of the click, so a window that has since moved to another device is
  // judged by its new one.
  return c_.activeManager.activeDeviceID() == c_.shownDevice.deviceID;
}

void ControlButtons::sendDeviceFunctionKey(DeviceTouchName name) {
  if (!passesActiveDeviceGate() || !passesIdleGate()) {
    return;
  }
  // Press and release travel as one event, so no key can stay down if the window closes or
  // switches right after the click.
  c_.device.sendTouchEvent(name, DeviceTouchEvent::downAndUp, std::to_string(c_.shownDevice.deviceID));
}

void ControlButtons::backBtnClick() { sendDeviceFunctionKey(DeviceTouchName::back); }
void ControlButtons::homeBtnClick() { sendDeviceFunctionKey(DeviceTouchName::home); }
void ControlButtons::switchBtnClick() { sendDeviceFunctionKey(DeviceTouchName::overview); }
void ControlButtons::volumeUpBtnClick() { sendDeviceFunctionKey(DeviceTouchName::volumeUp); }
void ControlButtons::volumeDownBtnClick() { sendDeviceFunctionKey(DeviceTouchName::volumeDown); }

void ControlButtons::keyboardMappingBtnClick() {
  // The panel edits plans, not the device: an idle-disconnected window may still open it.
  if (!passesActiveDeviceGate()) {
    return;
  }
  // Read before the toggle, because game matching should start when the panel opens and not when
  // it closes.
  const bool wasVisible = c_.hooks.isKeyMappingPanelVisible();
  c_.hooks.setKeyMappingPanelVisible(!wasVisible);
  if (!wasVisible) {
    c_.hooks.startKeyMappingGameMatching();
  }
}

void ControlButtons::rotationBtnClick() {
  if (!passesActiveDeviceGate() || !passesIdleGate()) {
    return;
  }
  // Only the local view turns; the device keeps its orientation.
  const bool landscape = !c_.viewModel.isLandscape;
  // The angle goes with the new orientation: 90 degrees for landscape, 0 for portrait.
  c_.hooks.setOrientation(landscape, true, landscape ? 90 : 0);
}

void ControlButtons::previousBtnClick() { openNeighbourCloudPhone(true); }
void ControlButtons::nextBtnClick() { openNeighbourCloudPhone(false); }

void ControlButtons::openNeighbourCloudPhone(bool previous) {
  // Without a page to send the message to, the click does nothing.
  if (!passesActiveDeviceGate() || !passesIdleGate() || c_.pageMessages == nullptr) {
    return;
  }
  // The page gets this window's device id as the starting point and finds the neighbour itself.
  c_.pageMessages->sendOpenNewCloudphone(c_.shownDevice.deviceID, previous);
}

void ControlButtons::snapshotBtnClick() {
  if (!passesActiveDeviceGate() || !passesIdleGate()) {
    return;
  }
  SnapshotOptions options;
  options.size = {720, 1280};
  options.quality = 100;
  options.format = ImageFormat::webP;
  // The reply runs on another thread, perhaps after this object is gone, so it captures the queue
  // directly and does not reach it through this object. The queue has to outlive the request.
  auto& mainQueue = c_.mainQueue;
  // Takes the picture by non-const reference so that it can be moved on into saveSnapshot without
  // copying its bytes.
  auto saveOnMain = c_.lifetime.guard(
      [this](const std::string& deviceID, std::vector<std::uint8_t>& image) { saveSnapshot(deviceID, std::move(image)); });
  // The answer comes on the framework's thread. The window and the file manager are main-thread things, and the
  // picture belongs to the device that took it, whatever device the window shows by then.
  c_.device.captureSnapshot(
      std::to_string(c_.shownDevice.deviceID), options,
      [saveOnMain, &mainQueue](std::optional<SnapshotInfo> info, const std::string& deviceID, FrameworkError error) {
        if (error) {
          return;
        }
        KZLog("预览图： deviceID：" + deviceID + " image:" + describeSnapshot(info), LogTag::video, LogLevel::info);
        // Checked after the log line, so that a reply without a picture still leaves a trace.
        if (!info || !info->data) {
          return;
        }
        // The closure is mutable because the picture it owns is moved out when it runs; it can
        // deliver that picture once.
        mainQueue.post([saveOnMain, deviceID, image = std::move(*info->data)]() mutable {
          saveOnMain(deviceID, image);
        });
      });
}

void ControlButtons::saveSnapshot(const std::string& deviceID, std::vector<std::uint8_t> image) {
  if (!c_.saveSnapshot) {
    return;
  }
  // The file name is built from the id that came with the reply, for example "42截图" for device 42.
  // The local picture ends with this method, so a saver that works on afterwards needs its own
  // copy.
  c_.saveSnapshot(image, deviceID + "截图", c_.lifetime.guard([this](platform::Result<std::filesystem::path> result) {
    snapshotSaveCompletion(std::move(result));
  }));
}

void ControlButtons::snapshotSaveCompletion(platform::Result<std::filesystem::path> result) {
  if (!result) {
    KZLog("❌ 保存失败: " + result.error().localizedDescription(), LogTag::video, LogLevel::error);
    return;
  }
  KZLog("✅ 保存成功: " + result->string(), LogTag::video, LogLevel::info);
  // Without an application the file is saved and logged, but not shown in the file viewer.
  if (c_.application != nullptr) {
    c_.application->workspace().activateFileViewerSelecting({*result});
  }
}

}  // namespace kz
