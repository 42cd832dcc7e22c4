/*
 * Keeps the list of open player windows and carries out the operations that change it. Opening
 * looks a device up first and makes, registers, places and shows a window only when none is found.
 * The bulk closing methods pass a predicate to closeWindowsWhere, which ends held input, stops
 * play and closes each match in that order. Closing may change the list through unregisterWindow,
 * so loops that call into windows walk a copy.
 */
#include "player/window_manager.h"

#include "platform/ui/application.h"
#include "platform/ui/screen.h"

#include <algorithm>
#include <cctype>

namespace kz {

namespace {

using platform::ui::Rect;
using platform::ui::Screen;

// Only "off", in any letter case, asks for cascading; a missing value or any other text means
// centring. The lambda takes unsigned char because std::tolower is undefined for negative values.
bool isCascadeSetting(const std::optional<std::string>& value) {
  if (!value) {
    return false;
  }
  std::string lowered = *value;
  std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
  return lowered == "off";
}

// The screen a window is on; none when the host reports no screen at all.
std::optional<Screen> screenOf(const platform::ui::Window* window) {
  const auto screens = platform::ui::currentScreens();
  if (screens.all().empty()) {
    return std::nullopt;
  }
  return window != nullptr ? window->screen() : screens.main();
}

}  // namespace

WindowManager::WindowManager(Collaborators collaborators) : collaborators_(std::move(collaborators)) {}

// Returns the earliest registered match. That matters for device 0, of which newWindow can
// register several.
std::shared_ptr<AspectRatioWindowController> WindowManager::findWindow(std::int64_t deviceID) const {
  const auto found = std::find_if(windows_.begin(), windows_.end(),
                                  [deviceID](const auto& window) { return window->deviceID() == deviceID; });
  return found == windows_.end() ? nullptr : *found;
}

std::shared_ptr<AspectRatioWindowController> WindowManager::makeRegisteredWindow(std::int64_t deviceID,
                                                                                 const std::string& deviceName) {
  // Counts attempts: the number goes up even when makeWindow is unset or returns null.
  ++windowCounter_;
  auto window = collaborators_.makeWindow ? collaborators_.makeWindow(deviceID, deviceName) : nullptr;
  if (window) {
    windows_.push_back(window);
  }
  return window;
}

std::shared_ptr<AspectRatioWindowController> WindowManager::newWindow() {
  // Goes around findWindow on purpose of the contract: device 0 may have several entries at once.
  auto controller = makeRegisteredWindow(0, "null");
  if (controller && controller->window()) {
    controller->window()->center();
    controller->showWindow();
  }
  return controller;
}

std::shared_ptr<AspectRatioWindowController> WindowManager::openWindow(std::int64_t deviceID,
                                                                      const std::string& deviceName) {
  if (auto existing = findWindow(deviceID)) {
    bringToFront(deviceID);
    return existing;
  }
  const platform::ui::Window* reference = nullptr;
  // Walks from the newest entry back, before the new window is registered, so that window cannot
  // become its own reference. With A, B and a hidden C registered, B is chosen.
  for (auto it = windows_.rbegin(); it != windows_.rend(); ++it) {
    const auto& window = (*it)->window();
    if (window && window->isVisible()) {
      reference = window.get();
      break;
    }
  }
  // Held: making the new window must not take the reference away while it is placed.
  const auto referenceLife = reference ? reference->shared_from_this() : nullptr;
  auto controller = makeRegisteredWindow(deviceID, deviceName);
  if (!controller) {
    return nullptr;
  }
  // Placed before it is shown, so the window does not appear in one spot and jump to another.
  place(*controller, reference);
  controller->showWindow();
  return controller;
}

bool WindowManager::bringToFront(std::int64_t deviceID) {
  auto controller = findWindow(deviceID);
  if (!controller) {
    return false;
  }
  const auto& window = controller->window();
  if (!window) {
    return false;
  }
  // Restored ahead of the visibility test, because that test decides between raising the window
  // and closing it.
  if (window->isMiniaturized()) {
    window->deminiaturize();
  }
  if (window->isVisible()) {
    if (auto* application = platform::ui::Application::shared()) {
      application->activate();
    }
    window->makeKeyAndOrderFront();
    return true;
  }
  // A hidden window still holds its device's handlers: left open, it would keep any new window of the device from
  // playing. It goes the way of every closed window.
  stopPlayAndClose(*controller);
  // Does nothing when the close handling has already removed the entry. The local `controller`
  // keeps the window alive up to here.
  unregisterWindow(*controller);
  return false;
}

void WindowManager::stopPlayAndClose(AspectRatioWindowController& window) {
  // What the user holds in the window ends while its device still takes input.
  if (const auto& platformWindow = window.window()) {
    platformWindow->endHeldInput();
  }
  collaborators_.communicator.stopRealTimePlay(std::to_string(window.deviceID()));
  window.close();
}

void WindowManager::closeWindowsWhere(const std::function<bool(const AspectRatioWindowController&)>& matches) {
  // Copied: closing a window unregisters it from the list being walked.
  WindowList closing;
  // Matches are picked once, before anything closes, so a closing window cannot change which
  // others are chosen. The copies also keep each window alive while it is closed.
  std::copy_if(windows_.begin(), windows_.end(), std::back_inserter(closing),
               [&matches](const auto& window) { return matches(*window); });
  for (const auto& window : closing) {
    stopPlayAndClose(*window);
  }
  // Drops whatever the close handling left registered. Comparing pointers spares a window that was
  // registered meanwhile, even one for the same device.
  std::erase_if(windows_, [&closing](const auto& window) {
    return std::find(closing.begin(), closing.end(), window) != closing.end();
  });
}

void WindowManager::closeAll() {
  closeWindowsWhere([](const auto&) { return true; });
  windows_.clear();
}

void WindowManager::closeWindow(std::int64_t deviceID) {
  closeWindowsWhere([deviceID](const auto& window) { return window.deviceID() == deviceID; });
}

void WindowManager::closeWindows(const std::vector<std::int64_t>& deviceIDs) {
  closeWindowsWhere([&deviceIDs](const auto& window) {
    return std::find(deviceIDs.begin(), deviceIDs.end(), window.deviceID()) != deviceIDs.end();
  });
}

void WindowManager::closeOtherWindows(std::int64_t keptDeviceID) {
  closeWindowsWhere([keptDeviceID](const auto& window) { return window.deviceID() != keptDeviceID; });
}

void WindowManager::place(AspectRatioWindowController& controller, const platform::ui::Window* reference) {
  const auto& window = controller.window();
  if (!window) {
    return;
  }
  // Without a reference there is nothing to cascade from, so the setting is not even read.
  if (reference == nullptr || !isCascadeSetting(collaborators_.readSetting(SettingsKey::cloundphonePositionCentre))) {
    window->center();
    return;
  }
  const Rect referenceFrame = reference->frame();
  // The offset applies to the lower left corners: a reference at (100, 500) puts the new window at
  // (136, 444). The new window keeps its own size.
  Rect frame{{referenceFrame.minX() + kCascadeOffset.x, referenceFrame.minY() + kCascadeOffset.y},
             window->frame().size};
  // Pulled back onto the reference's screen, so a long cascade does not walk off it; with no
  // screen the frame is used as computed.
  if (auto screen = screenOf(reference)) {
    frame = window->constrainFrameRect(frame, *screen);
  }
  window->setFrame(frame, false);
}

void WindowManager::arrange(const WindowList& controllers) {
  std::vector<std::shared_ptr<platform::ui::Window>> windows;
  for (const auto& controller : controllers) {
    if (controller && controller->window()) {
      windows.push_back(controller->window());
    }
  }
  if (windows.empty()) {
    return;
  }
  // The first usable window decides the screen for the whole batch; windows on other screens are
  // moved to it.
  const auto screen = screenOf(windows.front().get());
  if (!screen) {
    return;
  }
  const Rect visible = screen->visibleFrame;
  double x = visible.minX();
  double top = visible.maxY();
  double rowHeight = 0;
  for (const auto& window : windows) {
    // On a visible area 1000 wide starting at 0, windows 400 wide go to x = 0 and 400; the third
    // would end at 1200, so it returns to x = 0.
    const auto size = window->frame().size;
    // A window that would stick out on the right starts a new row, unless it is the first of its row.
    if (x > visible.minX() && visible.maxX() < x + size.width) {
      x = visible.minX();
      // The next row hangs below the tallest window of the finished one: heights 600 and 700 lower
      // the top by 700.
      top -= rowHeight;
      rowHeight = 0;
    }
    // An origin is the lower left corner, so the height is taken off the row's top to align upper
    // edges.
    window->setFrameOrigin({x, top - size.height});
    rowHeight = std::max(rowHeight, size.height);
    x += size.width;
  }
}

void WindowManager::unregisterWindow(const AspectRatioWindowController& window) {
  // Compares identity, not device ID, so another window of the same device stays registered.
  std::erase_if(windows_, [&window](const auto& entry) { return entry.get() == &window; });
}

void WindowManager::refreshInputSyncToolbarItems() {
  // Copied so that a refresh that changes the registry cannot upset the loop or free the window
  // being refreshed.
  const auto windows = windows_;
  for (const auto& window : windows) {
    window->refreshInputSyncToolbarItem();
  }
}

}  // namespace kz
