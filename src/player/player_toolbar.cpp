// The player window's toolbar: the pin that keeps the window above others, the video-quality selector and, in the
// window of group input's main device only, the button that pauses and resumes mirroring.
#include "foundation/kz_log.h"
#include "foundation/language_manager.h"
#include "player/aspect_ratio_window_controller.h"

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

// A button action that reaches the window only while it lives.
template <typename Sender>
std::function<void(Sender&)> weakAction(std::weak_ptr<AspectRatioWindowController> weak,
                                        void (AspectRatioWindowController::*action)(Sender&)) {
  return [weak, action](Sender& sender) {
    if (auto self = weak.lock()) {
      ((*self).*action)(sender);
    }
  };
}

Button::Action buttonAction(std::weak_ptr<AspectRatioWindowController> weak,
                            void (AspectRatioWindowController::*action)(Button&)) {
  auto call = weakAction<Button>(std::move(weak), action);
  return [call](platform::ui::Control& sender) {
    if (auto* button = dynamic_cast<Button*>(&sender)) {
      call(*button);
    }
  };
}

}  // namespace

std::vector<std::string> AspectRatioWindowController::toolbarDefaultItemIdentifiers(platform::ui::Toolbar&) {
  return {platform::ui::kToolbarFlexibleSpaceItemIdentifier, kQualityItemIdentifier, kPinItemIdentifier};
}

std::vector<std::string> AspectRatioWindowController::toolbarAllowedItemIdentifiers(platform::ui::Toolbar&) {
  return {platform::ui::kToolbarFlexibleSpaceItemIdentifier, kInputSyncItemIdentifier, kQualityItemIdentifier,
          kPinItemIdentifier};
}

std::shared_ptr<ToolbarItem> AspectRatioWindowController::toolbarItemForIdentifier(platform::ui::Toolbar&,
                                                                                  const std::string& identifier,
                                                                                  bool) {
  std::weak_ptr<AspectRatioWindowController> weak = weak_from_this();
  if (identifier == kPinItemIdentifier) {
    auto item = std::make_shared<ToolbarItem>(identifier);
    auto button = makeToolbarButton({}, buttonAction(weak, &AspectRatioWindowController::togglePin));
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
    auto button = makeToolbarButton(localizedText(viewModel_.currentQuality),
                                    buttonAction(weak, &AspectRatioWindowController::showQualityMenu));
    button->setToolTip(localizedText("选择清晰度"));
    qualityBtn_ = button;
    qualityToolbarItem_ = item;
    item->setView(button);
    item->setLabel(localizedText(viewModel_.currentQuality));
    item->setToolTip(localizedText("选择清晰度"));
    item->setMenuFormRepresentation(makeQualityMenuFormRepresentation());
    refreshQualityLabels();
    return item;
  }
  if (identifier == kInputSyncItemIdentifier) {
    auto item = std::make_shared<ToolbarItem>(identifier);
    auto button = makeToolbarButton("暂停同步", buttonAction(weak, &AspectRatioWindowController::toggleInputSync));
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

bool AspectRatioWindowController::isActiveDevice() const {
  return collaborators_.activeManager.isActive(deviceID_);
}

void AspectRatioWindowController::togglePin(Button& sender) {
  if (!isActiveDevice()) {
    return;
  }
  viewModel_.isPinned = !viewModel_.isPinned;
  const auto& window = this->window();
  if (!window || window->isClosed()) {
    return;
  }
  if (viewModel_.isPinned) {
    window->setLevel(platform::ui::kWindowLevelFloating);
    sender.setImageName(kPinSelectedImage);
    sender.setContentTintColor(Color::systemBlue());
  } else {
    window->setLevel(platform::ui::kWindowLevelNormal);
    sender.setImageName(kPinNormalImage);
    sender.setContentTintColor(std::nullopt);
  }
  // The button's look is drawn by the toolbar's host.
  if (const auto& toolbar = window->toolbar()) {
    toolbar->changed();
  }
}

std::shared_ptr<Menu> AspectRatioWindowController::makeQualityMenu() {
  auto menu = std::make_shared<Menu>(localizedText(kQualityGroupTitle));
  std::weak_ptr<AspectRatioWindowController> weak = weak_from_this();
  for (size_t tag = 0; tag < kQualitySteps.size(); ++tag) {
    const char* title = kQualitySteps[tag].title;
    auto& item =
        menu->addItem(localizedText(title), weakAction<MenuItem>(weak, &AspectRatioWindowController::selectQuality));
    item.setKeyEquivalent({});
    item.setTag(static_cast<int>(tag));
    item.setState(viewModel_.currentQuality == title ? ControlState::on : ControlState::off);
  }
  return menu;
}

void AspectRatioWindowController::showQualityMenu(Button& sender) {
  auto* application = platform::ui::Application::shared();
  if (application == nullptr) {
    return;
  }
  application->host().popUpMenu(makeQualityMenu(), sender, {0, sender.bounds().size.height + 5}, nullptr);
}

void AspectRatioWindowController::selectQuality(MenuItem& sender) {
  if (!isActiveDevice() || isCloudPhoneDisconnectedForIdle_) {
    return;
  }
  const QualityStep& step = qualityStepForTitle(sender.title());
  viewModel_.currentQuality = step.title;
  KZLog("切换到清晰度: " + sender.title() + "-" + std::to_string(sender.tag()), LogTag::video, LogLevel::info);
  selectedVideoQuality_ = step.quality;
  refreshQualityLabels();
  collaborators_.communicator.setVideoQuality(selectedVideoQuality_, std::to_string(deviceID_));
}

void AspectRatioWindowController::refreshQualityLabels() {
  if (qualityBtn_) {
    qualityBtn_->setTitle(localizedText(viewModel_.currentQuality));
  }
  if (auto item = qualityToolbarItem_.lock()) {
    item->setLabel(localizedText(viewModel_.currentQuality));
    item->setPaletteLabel(localizedText(kQualityGroupTitle));
    item->setMenuFormRepresentation(makeQualityMenuFormRepresentation());
  }
}

std::shared_ptr<MenuItem> AspectRatioWindowController::makeQualityMenuFormRepresentation() {
  auto item = std::make_shared<MenuItem>(localizedText(viewModel_.currentQuality));
  item->setSubmenu(makeQualityMenu());
  return item;
}

void AspectRatioWindowController::toggleInputSync(Button&) {
  auto& communicator = collaborators_.communicator;
  const auto& mainDeviceID = communicator.inputSyncMainDeviceID();
  if (!mainDeviceID || *mainDeviceID != std::to_string(deviceID_)) {
    return;
  }
  const bool resume = !communicator.isInputSyncEnabled();
  communicator.setInputSyncActive(resume);
  if (collaborators_.pageMessages != nullptr) {
    collaborators_.pageMessages->sendBatchControlStatus(resume ? 1 : 0);
  }
  refreshInputSyncToolbarItem();
}

void AspectRatioWindowController::refreshInputSyncToolbarItem() {
  const auto look = inputSyncToolbarItemLook(deviceID_, collaborators_.communicator);
  if (!look) {
    setInputSyncToolbarItemVisible(false);
    return;
  }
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

void AspectRatioWindowController::setInputSyncToolbarItemVisible(bool visible) {
  const auto& window = this->window();
  const auto toolbar = window ? window->toolbar() : nullptr;
  if (!toolbar) {
    return;
  }
  const auto& items = toolbar->items();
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
      toolbar->insertItem(kInputSyncItemIdentifier, indexOf(kQualityItemIdentifier));
    }
    return;
  }
  if (existing == items.size()) {
    return;
  }
  toolbar->removeItem(existing);
  inputSyncToolbarItem_.reset();
  inputSyncToolbarButton_.reset();
}

}  // namespace kz
