#include "platform/gtk/window_dialogs.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

namespace kz::platform::gtk {
namespace {

constexpr const char* kDialogsKey = "kz-window-dialogs";

struct OpenDialog {
  WindowDialogs::Tie tie = 0;
  std::function<void()> cancel;
};

// The dialogs of one window, kept on the window, and what holds the window's content while there are any.
struct Dialogs {
  std::vector<OpenDialog> open;
  GtkWidget* blocked = nullptr;
  GtkEventController* blocker = nullptr;
};

WindowDialogs::Tie lastTie = 0;

Dialogs* dialogsOf(GtkWindow* window) {
  return static_cast<Dialogs*>(g_object_get_data(G_OBJECT(window), kDialogsKey));
}

// What the user does to the window's content: a press, a key, a scroll, a touch. The pointer's moves still pass, so
// nothing under it is left looking hovered.
bool isInput(GdkEventType type) {
  switch (type) {
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_SCROLL:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL:
    case GDK_TOUCHPAD_SWIPE:
    case GDK_TOUCHPAD_PINCH:
    case GDK_TOUCHPAD_HOLD: return true;
    default: return false;
  }
}

gboolean holdInput(GtkEventControllerLegacy*, GdkEvent* event, gpointer) {
  return isInput(gdk_event_get_event_type(event)) ? TRUE : FALSE;
}

void releaseContent(Dialogs& dialogs) {
  if (dialogs.blocker != nullptr) {
    gtk_widget_remove_controller(dialogs.blocked, dialogs.blocker);
    g_object_unref(dialogs.blocked);
    dialogs.blocker = nullptr;
    dialogs.blocked = nullptr;
  }
}

void holdContent(GtkWindow* window, Dialogs& dialogs) {
  GtkWidget* content = gtk_window_get_child(window);
  if (dialogs.blocker != nullptr || content == nullptr) {
    return;
  }
  // Caught on the way down, before any widget of the content (the web view, a native control, the canvas) sees it.
  dialogs.blocker = gtk_event_controller_legacy_new();
  gtk_event_controller_set_propagation_phase(dialogs.blocker, GTK_PHASE_CAPTURE);
  g_signal_connect(dialogs.blocker, "event", G_CALLBACK(holdInput), nullptr);
  dialogs.blocked = GTK_WIDGET(g_object_ref(content));
  gtk_widget_add_controller(content, dialogs.blocker);
}

// The window went: each of its dialogs is answered as cancelled, the newest first.
void windowHidden(GtkWindow* window, gpointer) {
  Dialogs* dialogs = dialogsOf(window);
  if (dialogs == nullptr) {
    return;
  }
  std::vector<OpenDialog> open = std::move(dialogs->open);
  dialogs->open.clear();
  releaseContent(*dialogs);
  std::reverse(open.begin(), open.end());
  for (auto& dialog : open) {
    dialog.cancel();
  }
}

void forget(gpointer data) {
  auto* dialogs = static_cast<Dialogs*>(data);
  releaseContent(*dialogs);
  delete dialogs;
}

}  // namespace

WindowDialogs::Tie WindowDialogs::tie(GtkWindow* window, std::function<void()> cancel) {
  Dialogs* dialogs = dialogsOf(window);
  if (dialogs == nullptr) {
    dialogs = new Dialogs;
    g_object_set_data_full(G_OBJECT(window), kDialogsKey, dialogs, forget);
    g_signal_connect(window, "hide", G_CALLBACK(windowHidden), nullptr);
  }
  const Tie tie = ++lastTie;
  dialogs->open.push_back({tie, std::move(cancel)});
  holdContent(window, *dialogs);
  return tie;
}

void WindowDialogs::untie(GtkWindow* window, Tie tie) {
  Dialogs* dialogs = dialogsOf(window);
  if (dialogs == nullptr) {
    return;
  }
  std::erase_if(dialogs->open, [tie](const OpenDialog& dialog) { return dialog.tie == tie; });
  if (dialogs->open.empty()) {
    releaseContent(*dialogs);
  }
}

int WindowDialogs::count(GtkWindow* window) {
  const Dialogs* dialogs = dialogsOf(window);
  return dialogs ? static_cast<int>(dialogs->open.size()) : 0;
}

}  // namespace kz::platform::gtk
