#pragma once

#include "platform/launch_identity.h"
#include "platform/ui/controls.h"
#include "platform/ui/geometry.h"
#include "platform/ui/menu.h"
#include "platform/ui/screen.h"
#include "platform/ui/services.h"
#include "platform/ui/text_input.h"
#include "platform/ui/text_metrics.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kz::platform::ui {

class Window;
class Toolbar;

// A model window's counterpart in a toolkit. The window calls it whenever the model changes something the window
// system shows; all calls are on the main thread. Geometry is the model's (screen coordinates, lower-left origin):
// the peer converts. Events go the other way through the window's handle* calls.
class WindowPeer {
 public:
  virtual ~WindowPeer() = default;

  virtual void setTitle(const std::string& title) = 0;
  virtual void setFrame(Rect frame, bool animate) = 0;
  // Frame sizes; a zero maximum means none.
  virtual void setMinSize(Size minSize) = 0;
  virtual void setMaxSize(Size maxSize) = 0;
  virtual void setContentAspectRatio(std::optional<Size> ratio) = 0;
  // The part of the content outside the aspect ratio; comes before the ratio it belongs to.
  virtual void setContentAspectBase(Size) {}
  virtual void setLevel(int level) = 0;
  virtual void setAlpha(double alpha) = 0;
  virtual void setStyleMask(unsigned styleMask) = 0;
  // Shows the window on top of the others, taking the keyboard focus when asked.
  virtual void orderFront(bool makeKey) = 0;
  virtual void orderOut() = 0;
  virtual void setMiniaturized(bool miniaturized) = 0;
  virtual void setFullScreen(bool fullScreen) = 0;
  // The window is gone from the model; the peer destroys its native window. No call follows.
  virtual void close() = 0;
  // The toolbar changed (set, removed, items or their look); null for none.
  virtual void toolbarChanged(Toolbar* toolbar) = 0;
  // Something in the view tree needs drawing: schedule a frame (coalesced).
  virtual void invalidate() = 0;
  virtual void setPointerLocked(bool locked) = 0;
  // A view of the window's tree left it (removed, or the window dropped its content): the peer lets go of what it
  // kept for drawing that view, such as its newest video texture. Called once for the view and each subview.
  virtual void viewLeftWindow(const View&) {}
  // The height the window system adds above the content (title bar and toolbar), when the peer knows it.
  virtual std::optional<double> decorationHeight() const { return std::nullopt; }
  // How far the window system's frame of the window reaches beyond the model's frame to the right and below, the
  // two sharing their top-left corner (a title bar taller than the model's decoration, the window manager's
  // borders); zero where they agree or the peer cannot tell.
  virtual Size frameOutset() const { return {}; }
};

// Makes window peers and gives the application its desktop services. One per run: headless or GTK.
class WindowHost {
 public:
  virtual ~WindowHost() = default;

  virtual const char* name() const = 0;
  virtual std::unique_ptr<WindowPeer> makeWindowPeer(Window& window) = 0;
  virtual std::vector<Screen> screens() = 0;
  // Text as this host's labels lay it out: one line, and wrapped into a width. A host that draws no text estimates.
  virtual Size measureText(const std::string& text, const Font& font) { return estimatedTextSize(text, font); }
  virtual Size measureWrappedText(const std::string& text, const Font& font, double width) {
    return estimatedWrappedTextSize(text, font, width, [this](const std::string& line, const Font& lineFont) {
      return measureText(line, lineFont);
    });
  }

  virtual Pasteboard& pasteboard() = 0;
  virtual AlertPresenter& alerts() = 0;
  virtual OpenPanel& openPanel() = 0;
  virtual Workspace& workspace() = 0;
  // The input method text-input contexts use; null for plain typing.
  virtual std::shared_ptr<InputMethod> inputMethod() = 0;

  // Opens the menu at a point of the view (in its coordinates) as a pop-up; the host runs the chosen item's
  // action (MenuItem::performAction) or a pop-up button's chooseItemAt.
  virtual void popUpMenu(const std::shared_ptr<Menu>& menu, View& view, Point location,
                         PopUpButton* forButton) = 0;
  virtual void showPopover(const std::shared_ptr<Popover>& popover, View& anchor, Rect relativeRect,
                           Popover::Edge edge) = 0;
  virtual void closePopover(Popover& popover) = 0;
  // The application's main menu changed (a host may show it; the headless one records it).
  virtual void setMainMenu(const std::shared_ptr<Menu>& menu) = 0;
  // The pointer's visibility over the application's windows.
  virtual void setCursorHidden(bool hidden) = 0;
  virtual void activateApplication() = 0;
  // Brings the window to the front for a start the desktop launched that this running application answers (a later
  // start handed over): the window takes the focus the launcher passed on, and the launch's startup feedback ends.
  virtual void activateForLaunch(Window& window, const LaunchIdentity& launch) = 0;
  // The application is done: the host leaves its main loop.
  virtual void terminate() = 0;
};

}  // namespace kz::platform::ui
