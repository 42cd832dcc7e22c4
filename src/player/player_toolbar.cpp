/*
 * Builds the player window's toolbar items when asked for them by identifier, and keeps their look
 * in line with the pin, quality and group-input state. Making the quality or input-sync item
 * stores handles that later refreshes use; a refresh that finds no handle skips that control. A
 * quality choice runs from the menu item to the view model, then to the labels, then to the
 * device. Menu and button actions pass through the lifetime guard, and pinning or choosing a
 * quality also requires this window's device to be the active one.
 */
#include "player/player_toolbar.h"

#include "foundation/kz_log.h"
#include "foundation/language_manager.h"

#include <array>

namespace kz {

namespace {

using platform::ui::Button;
using platform::ui::Color;
using platform::ui::ControlState;
using platform::ui::Menu;
using platform::ui::MenuItem;
using platform::ui::ToolbarItem;

constexpr const char* kPinNormalImage = "pin_normal";
constexpr const char* kPinSelectedImage = "pin_selected";
constexpr const char* kQualityGroupTitle = textKey("清晰度");

// A step's title is its key in the language bundles; the menus show its text in the interface language, and the
// window keeps the key, so the check mark and the choice hold across a change of language.
struct QualityStep {
  const char* title;
  VideoQuality quality;
};
// Menu order; the tag of an item is its index. The idle quality p240 and p540 are never offered.
constexpr std::array<QualityStep, 4> kQualitySteps = {{
    {textKey("超清"), VideoQuality::p1080},
    {textKey("高清"), VideoQuality::p720},
    {textKey("标清"), VideoQuality::p480},
    {textKey("流畅"), VideoQuality::p360},
}};

// The step a menu title (as shown) stands for; any title that is not one of the steps is the lowest step.
const QualityStep& qualityStepForTitle(const std::string& shownTitle) {
  for (const auto& step : kQualitySteps) {
    // The steps are translated afresh for each comparison, so the title must come from a menu
    // built in the interface language now in force.
    if (shownTitle == localizedText(step.title)) {
      return step;
    }
  }
  return kQualitySteps.back();
}

std::shared_ptr<Button> makeToolbarButton(std::string title, Button::Action action) {
  auto button = Button::make(std::move(title), std::move(action));
  button->setBezelStyle(Button::kBezelTexturedRounded);
  button->setBordered(true);
  return button;
}

}  // namespace

PlayerToolbar::PlayerToolbar(Collaborators collaborators) : c_(std::move(collaborators)) {}

// Wraps a member function as a control action. Actions receive a general Control, so the cast
// hands on buttons and ignores any other sender.
Button::Action PlayerToolbar::buttonAction(void (PlayerToolbar::*action)(Button&)) {
  return c_.lifetime.guard([this, action](platform::ui::Control& sender) {
    if (auto* button = dynamic_cast<Button*>(&sender)) {
      (this->*action)(*button);
    }
  });
}

// The input-sync item is left out because it depends on group input;
// setInputSyncToolbarItemVisible inserts it when needed. It is listed among the allowed items
// instead.
std::vector<std::string> PlayerToolbar::toolbarDefaultItemIdentifiers() const {
  return {platform::ui::kToolbarFlexibleSpaceItemIdentifier, kQualityItemIdentifier, kPinItemIdentifier};
}

std::vector<std::string> PlayerToolbar::toolbarAllowedItemIdentifiers() const {
  return {platform::ui::kToolbarFlexibleSpaceItemIdentifier, kInputSyncItemIdentifier, kQualityItemIdentifier,
          kPinItemIdentifier};
}

// Each call makes a new item, and the handles then point to the newest one. An unknown identifier
// gives nullptr.
std::shared_ptr<ToolbarItem> PlayerToolbar::toolbarItemForIdentifier(const std::string& identifier) {
  if (identifier == kPinItemIdentifier) {
    auto item = std::make_shared<ToolbarItem>(identifier);
    auto button = makeToolbarButton({}, buttonAction(&PlayerToolbar::togglePin));
    button->setImageName(kPinNormalImage);
    button->setImagePosition(Button::ImagePosition::imageOnly);
    button->setToolTip(localizedText("固定窗口置顶"));
    item->setView(button);
    item->setLabel(localizedText("固定"));
    item->setToolTip(localizedText("固定窗口置顶"));
    return item;
  }
  if (identifier == kQualityItemIdentifier) {
    auto item = std::make_shared<ToolbarItem>(identifier);
    auto button = makeToolbarButton(localizedText(c_.viewModel.currentQuality),
                                    buttonAction(&PlayerToolbar::showQualityMenu));
    button->setToolTip(localizedText("选择清晰度"));
    // The button is held strongly and the item weakly, so this class does not keep a removed item
    // alive.
    qualityBtn_ = button;
    qualityToolbarItem_ = item;
    item->setView(button);
    item->setLabel(localizedText(c_.viewModel.currentQuality));
    item->setToolTip(localizedText("选择清晰度"));
    item->setMenuFormRepresentation(makeQualityMenuFormRepresentation());
    // Must follow the two handle assignments, since it reaches the button and the item through
    // them. It also sets the palette label, which is set nowhere else.
    refreshQualityLabels();
    return item;
  }
  if (identifier == kInputSyncItemIdentifier) {
    auto item = std::make_shared<ToolbarItem>(identifier);
    // Starts with the look of running mirroring. refreshInputSyncToolbarItem writes the actual
    // state as soon as it has inserted the item.
    auto button = makeToolbarButton("暂停同步", buttonAction(&PlayerToolbar::toggleInputSync));
    button->setImageName("pause.fill");
    button->setImagePosition(Button::ImagePosition::imageLeft);
    button->setContentTintColor(Color::systemOrange());
    inputSyncToolbarButton_ = button;
    inputSyncToolbarItem_ = item;
    item->setView(button);
    item->setToolTip("暂停同步");
    return item;
  }
  return nullptr;
}

bool PlayerToolbar::isActiveDevice() const {
  return c_.activeManager.isActive(c_.shownDevice.deviceID);
}

void PlayerToolbar::togglePin(Button& sender) {
  if (!isActiveDevice()) {
    return;
  }
  // The flag flips before the closed check, so the view model changes even when there is no open
  // window left to raise or lower.
  c_.viewModel.isPinned = !c_.viewModel.isPinned;
  auto* window = &c_.window;
  if (window->isClosed()) {
    return;
  }
  if (c_.viewModel.isPinned) {
    window->setLevel(platform::ui::kWindowLevelFloating);
    sender.setImageName(kPinSelectedImage);
    sender.setContentTintColor(Color::systemBlue());
  } else {
    window->setLevel(platform::ui::kWindowLevelNormal);
    sender.setImageName(kPinNormalImage);
    // An empty tint takes the blue away again; without it the button would look pinned at the
    // normal window level.
    sender.setContentTintColor(std::nullopt);
  }
  // The button's look is drawn by the toolbar's host.
  if (const auto& toolbar = window->toolbar()) {
    toolbar->changed();
  }
}

// Built anew for each use, because the titles and the check mark are fixed at creation and would
// otherwise miss a change of language or quality.
std::shared_ptr<Menu> PlayerToolbar::makeQualityMenu() {
  auto menu = std::make_shared<Menu>(localizedText(kQualityGroupTitle));
  for (size_t tag = 0; tag < kQualitySteps.size(); ++tag) {
    const char* title = kQualitySteps[tag].title;
    auto& item =
        menu->addItem(localizedText(title), c_.lifetime.guard([this](MenuItem& sender) { selectQuality(sender); }));
    item.setKeyEquivalent({});
    // The tag is the step's index, but only the log line reads it; the choice itself is resolved
    // by title.
    item.setTag(static_cast<int>(tag));
    item.setState(c_.viewModel.currentQuality == title ? ControlState::on : ControlState::off);
  }
  return menu;
}

void PlayerToolbar::showQualityMenu(Button& sender) {
  if (c_.application == nullptr) {
    return;
  }
  // The vertical offset is the button's height plus a gap of 5, so a button 24 high gives 29.
  c_.application->host().popUpMenu(makeQualityMenu(), sender, {0, sender.bounds().size.height + 5}, nullptr);
}

// An inactive or idle-disconnected device leaves the quality, the labels and the check mark
// unchanged. Past that test the view model has to be set first, because refreshQualityLabels reads
// the new quality from it.
void PlayerToolbar::selectQuality(MenuItem& sender) {
  if (!isActiveDevice() || c_.idle.isCloudPhoneDisconnectedForIdle()) {
    return;
  }
  const QualityStep& step = qualityStepForTitle(sender.title());
  c_.viewModel.currentQuality = step.title;
  KZLog("切换到清晰度: " + sender.title() + "-" + std::to_string(sender.tag()), LogTag::video, LogLevel::info);
  c_.shownDevice.selectedVideoQuality = step.quality;
  refreshQualityLabels();
  c_.device.setVideoQuality(c_.shownDevice.selectedVideoQuality, std::to_string(c_.shownDevice.deviceID));
}

// Can be called at any time: before the item is made, or after it is gone, the missing parts are
// skipped. The menu form is replaced as a whole so that its check mark moves to the current step.
void PlayerToolbar::refreshQualityLabels() {
  if (qualityBtn_) {
    qualityBtn_->setTitle(localizedText(c_.viewModel.currentQuality));
  }
  if (auto item = qualityToolbarItem_.lock()) {
    item->setLabel(localizedText(c_.viewModel.currentQuality));
    item->setPaletteLabel(localizedText(kQualityGroupTitle));
    item->setMenuFormRepresentation(makeQualityMenuFormRepresentation());
  }
}

std::shared_ptr<MenuItem> PlayerToolbar::makeQualityMenuFormRepresentation() {
  auto item = std::make_shared<MenuItem>(localizedText(c_.viewModel.currentQuality));
  item->setSubmenu(makeQualityMenu());
  return item;
}

// Acts only in the window of the main device; with no main device, or another one, nothing
// changes.
void PlayerToolbar::toggleInputSync(Button&) {
  auto& device = c_.device;
  const auto& mainDeviceID = device.inputSyncMainDeviceID();
  if (!mainDeviceID || *mainDeviceID != std::to_string(c_.shownDevice.deviceID)) {
    return;
  }
  // The new state is worked out once, before the device is changed, so device and page are told
  // the same thing. If mirroring is on, resume is false and the page receives 0; if it is paused,
  // the page receives 1.
  const bool resume = !device.isInputSyncEnabled();
  device.setInputSyncActive(resume);
  if (c_.pageMessages != nullptr) {
    c_.pageMessages->sendBatchControlStatus(resume ? 1 : 0);
  }
  refreshInputSyncToolbarItem();
}

// Brings the button in line with the group-input state. No look means this window should not show
// the button, so the item is removed.
void PlayerToolbar::refreshInputSyncToolbarItem() {
  const auto look = inputSyncToolbarItemLook(c_.shownDevice.deviceID, c_.device);
  if (!look) {
    setInputSyncToolbarItemVisible(false);
    return;
  }
  // Insertion has to come before the handles are locked, since they are filled when the item is
  // made. Without a toolbar they may be empty, and the method stops at the check below.
  setInputSyncToolbarItemVisible(true);
  auto button = inputSyncToolbarButton_.lock();
  auto item = inputSyncToolbarItem_.lock();
  if (!button || !item) {
    return;
  }
  const bool running = look->tint == InputSyncToolbarItemLook::Tint::orange;
  button->setTitle(look->text);
  button->setImageName(look->symbolName);
  button->setImagePosition(Button::ImagePosition::imageLeft);
  button->setContentTintColor(running ? Color::systemOrange() : Color::systemGreen());
  button->setToolTip(look->text);
  item->setLabel(look->text);
  item->setToolTip(look->text);
}

// Repeated calls with the same value change nothing: a present item is not inserted twice, and an
// absent one is not removed.
void PlayerToolbar::setInputSyncToolbarItemVisible(bool visible) {
  const auto toolbar = c_.window.toolbar();
  if (!toolbar) {
    return;
  }
  const auto& items = toolbar->items();
  // Returns the number of items when the identifier is not found, which serves both as the
  // "absent" mark and as an insert position at the end.
  const auto indexOf = [&items](const char* identifier) {
    for (size_t index = 0; index < items.size(); ++index) {
      if (items[index]->itemIdentifier() == identifier) {
        return index;
      }
    }
    return items.size();
  };
  const size_t existing = indexOf(kInputSyncItemIdentifier);
  if (visible) {
    if (existing == items.size()) {
      // Goes just before the quality selector: in the default order of space, quality, pin that is
      // index 1, giving space, sync, quality, pin. If the selector is absent, the button goes
      // last.
      toolbar->insertItem(kInputSyncItemIdentifier, indexOf(kQualityItemIdentifier));
    }
    return;
  }
  if (existing == items.size()) {
    return;
  }
  toolbar->removeItem(existing);
  // The handles are cleared at once, so a later refresh cannot reach the removed item even if
  // something else still keeps it alive.
  inputSyncToolbarItem_.reset();
  inputSyncToolbarButton_.reset();
}

}  // namespace kz
