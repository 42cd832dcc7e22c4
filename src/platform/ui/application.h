#pragma once

#include "platform/notification_center.h"
#include "platform/shared_instance.h"
#include "platform/ui/event.h"
#include "platform/ui/host.h"
#include "platform/ui/menu.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kz::platform::ui {

class Window;

// What the application tells its delegate.
class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  virtual void applicationDidFinishLaunching() {}
  virtual void applicationWillTerminate() {}
  virtual bool applicationShouldTerminateAfterLastWindowClosed() { return false; }
};

// The running application: its windows, the key and main window, app-local event monitors, the main menu and the
// host's services. One exists at a time and it is the shared one while it lives (Application::shared, a
// SharedInstance: the client's root makes it); it lives on the main thread. Windows made while it exists get a peer
// from its host, and post their key, main and close notifications on the centre it was given (none without one).
class Application {
 public:
  // A monitor sees each event of its mask before the window dispatches it, and returns the event to go on with (the
  // same or another) or none to swallow it.
  using EventMonitor = std::function<std::optional<Event>(const Event&)>;
  using MonitorToken = std::uint64_t;

  explicit Application(WindowHost& host, NotificationCenter* notifications = nullptr);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The application set up now; null when there is none.
  static Application* shared();

  WindowHost& host() const { return host_; }
  // What the host reports and measures: the model's geometry and text layout read them here.
  Screens screens() const { return Screens(host_.screens()); }
  Size measureText(const std::string& text, const Font& font) const { return host_.measureText(text, font); }
  Size measureWrappedText(const std::string& text, const Font& font, double width) const {
    return host_.measureWrappedText(text, font, width);
  }
  NotificationCenter* notifications() const { return notifications_; }
  ApplicationDelegate* delegate() const { return delegate_.lock().get(); }
  void setDelegate(std::weak_ptr<ApplicationDelegate> delegate) { delegate_ = std::move(delegate); }

  // The windows not yet closed, front to back as they were last ordered.
  std::vector<std::shared_ptr<Window>> windows() const;
  Window* keyWindow() const;
  Window* mainWindow() const;
  std::shared_ptr<Window> windowWithNumber(int number) const;

  MonitorToken addLocalMonitor(EventMask mask, EventMonitor monitor);
  void removeMonitor(MonitorToken token);
  // Runs the monitors that take the event's type, in the order they were added; none when one swallowed it.
  std::optional<Event> runLocalMonitors(const Event& event);
  // How many monitors are installed: a closed window must leave none behind.
  std::size_t monitorCount() const { return monitors_.size(); }

  bool isActive() const { return active_; }
  void activate();
  // The modifier flags of the last keyboard event any window handled.
  std::uint64_t currentModifierFlags() const { return modifierFlags_; }

  // Tells the delegate (applicationWillTerminate) and then the host to leave the main loop; once only.
  void terminate();
  bool isTerminating() const { return terminating_; }
  // Runs the delegate's hook and ends the run loop when the last window closes, if the delegate asks for it.

  const std::shared_ptr<Menu>& mainMenu() const { return mainMenu_; }
  void setMainMenu(std::shared_ptr<Menu> menu);

  // Hides the pointer while hidden more often than shown (the toolkit's counted hide and unhide).
  void hideCursor();
  void unhideCursor();
  bool isCursorHidden() const { return cursorHideCount_ > 0; }

  Pasteboard& pasteboard() const { return host_.pasteboard(); }
  AlertPresenter& alerts() const { return host_.alerts(); }
  OpenPanel& openPanel() const { return host_.openPanel(); }
  Workspace& workspace() const { return host_.workspace(); }

 private:
  friend class Window;
  friend class KeyRouter;
  friend class WindowFocus;
  void windowOpened(const std::shared_ptr<Window>& window);
  void windowOrderedFront(Window& window);
  void windowClosed(Window& window);
  void windowBecameKey(Window* window);
  void windowBecameMain(Window* window);
  void noteModifierFlags(std::uint64_t flags) { modifierFlags_ = flags; }

  struct Monitor {
    MonitorToken token;
    EventMask mask;
    std::shared_ptr<EventMonitor> handler;
  };

  WindowHost& host_;
  NotificationCenter* notifications_;
  std::weak_ptr<ApplicationDelegate> delegate_;
  std::vector<std::weak_ptr<Window>> windows_;
  std::weak_ptr<Window> keyWindow_;
  std::weak_ptr<Window> mainWindow_;
  std::vector<Monitor> monitors_;
  MonitorToken nextToken_ = 1;
  bool active_ = false;
  bool terminating_ = false;
  std::uint64_t modifierFlags_ = 0;
  std::shared_ptr<Menu> mainMenu_;
  int cursorHideCount_ = 0;
};

// The screens of the application set up now; none (so the headless default is the main one) without one.
Screens currentScreens();

}  // namespace kz::platform::ui
