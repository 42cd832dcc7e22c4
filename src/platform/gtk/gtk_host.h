#pragma once

#include "platform/gtk/menu_bar.h"
#include "platform/gtk/texture_cache.h"
#include "platform/ui/host.h"
#include "platform/ui/process_workspace.h"
#include "platform/weak_guard.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

typedef struct _GtkIMContext GtkIMContext;
typedef struct _GdkEvent GdkEvent;
typedef struct _GtkWidget GtkWidget;

namespace kz::platform::gtk {

class GtkWindowPeer;
class GdkPasteboard;
class GtkAlertPresenter;
class GtkOpenPanel;
class GtkInputMethod;
class PopoverPeer;

// The desktop host on GTK 4: one GtkWindow per model window, native dialogs, file choosers, menus and popovers,
// the desktop clipboard and input methods. GTK must be initialised first (gtk_init) and runs on GLib's default
// main context, the one the client's main loop turns.
class GtkHost final : public ui::WindowHost {
 public:
  // terminate() calls quit to leave the main loop. Named images come from the resources folder.
  GtkHost(std::function<void()> quit, std::filesystem::path resources);
  ~GtkHost() override;
  GtkHost(const GtkHost&) = delete;
  GtkHost& operator=(const GtkHost&) = delete;

  // Whether this process can show windows: a display is set and KZ_HEADLESS is not.
  static bool displayAvailable();
  // Starts GTK on the display when one is available; false when there is none or GTK could not open it.
  static bool startOnDisplay();

  const char* name() const override { return "GTK"; }
  std::unique_ptr<ui::WindowPeer> makeWindowPeer(ui::Window& window) override;
  // The monitors as they were when the host started.
  std::vector<ui::Screen> screens() override { return screens_; }
  ui::Size measureText(const std::string& text, const ui::Font& font) override { return textMeasurer_(text, font); }
  ui::Size measureWrappedText(const std::string& text, const ui::Font& font, double width) override {
    return wrappedTextMeasurer_(text, font, width);
  }

  ui::Pasteboard& pasteboard() override;
  ui::AlertPresenter& alerts() override;
  ui::OpenPanel& openPanel() override;
  ui::Workspace& workspace() override { return workspace_; }
  std::shared_ptr<ui::InputMethod> inputMethod() override;

  void popUpMenu(const std::shared_ptr<ui::Menu>& menu, ui::View& view, ui::Point location,
                 ui::PopUpButton* forButton) override;
  void showPopover(const std::shared_ptr<ui::Popover>& popover, ui::View& anchor, ui::Rect relativeRect,
                   ui::Popover::Edge edge) override;
  void closePopover(ui::Popover& popover) override;
  void setMainMenu(const std::shared_ptr<ui::Menu>& menu) override;
  void setCursorHidden(bool hidden) override;
  void activateApplication() override;
  void activateForLaunch(ui::Window& window, const LaunchIdentity& launch) override;
  void terminate() override;

  // What the windows draw with (named images, each video view's newest texture).
  const TextureCache& textures() const { return textures_; }

  // The main menu as the titled windows' menu bars show it.
  const MainMenuBar& mainMenuBar() const { return mainMenuBar_; }

  // The GTK window of a model window shown by this host, or null.
  static GtkWindowPeer* peerOf(const ui::Window& window);

  // From a window peer: a key event goes to the model with the GDK event at hand, so the input method can take it
  // when the first responder hands it over.
  void dispatchKeyEvent(ui::Window& window, GtkIMContext* inputMethod, GdkEvent* gdkEvent, const ui::Event& event);
  // The key event being dispatched now and its window's input method; null outside a dispatch.
  GdkEvent* currentKeyEvent() const { return currentKeyEvent_; }
  GtkIMContext* currentInputMethod() const { return currentInputMethod_; }

 private:
  friend class GtkWindowPeer;
  void peerCreated(GtkWindowPeer* peer);
  void peerDestroyed(GtkWindowPeer* peer);
  // A popover GTK or the model closed: its peer is dropped on a later turn.
  void retirePopover(PopoverPeer& peer);
  // Takes every popover off a window's drawing widget, which is going away.
  void dropPopoversOf(GtkWidget* canvas);
  static std::vector<ui::Screen> readScreens();

  std::function<void()> quit_;
  TextureCache textures_;
  std::unique_ptr<GdkPasteboard> pasteboard_;
  std::unique_ptr<GtkAlertPresenter> alerts_;
  std::unique_ptr<GtkOpenPanel> openPanel_;
  ui::ProcessWorkspace workspace_;
  std::shared_ptr<GtkInputMethod> inputMethod_;
  std::vector<ui::Screen> screens_;
  ui::TextMeasurer textMeasurer_;
  ui::WrappedTextMeasurer wrappedTextMeasurer_;
  MainMenuBar mainMenuBar_;
  std::vector<GtkWindowPeer*> peers_;
  // The shown popovers, by their model; closed ones until the next turn.
  std::map<const ui::Popover*, std::unique_ptr<PopoverPeer>> popovers_;
  std::vector<std::unique_ptr<PopoverPeer>> closedPopovers_;
  bool cursorHidden_ = false;
  GdkEvent* currentKeyEvent_ = nullptr;
  GtkIMContext* currentInputMethod_ = nullptr;
  WeakGuard guard_;
};

}  // namespace kz::platform::gtk
