#include "platform/gtk/startup_notification.h"

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <charconv>
#include <string>

namespace kz::platform::gtk {
namespace {

// The id that names the launch on this display: the startup id on X11; on Wayland the activation token, or the
// startup id a launcher of the X kind passed on.
std::string launchIdOn(GdkDisplay* display, const LaunchIdentity& launch) {
  if (GDK_IS_X11_DISPLAY(display)) {
    return launch.startupId;
  }
  return launch.activationToken.empty() ? launch.startupId : launch.activationToken;
}

// The time of the user's action that launched, which a startup id carries at its end ("..._TIME<server time>");
// without one, now.
guint32 launchTimeOf(const std::string& startupId) {
  const auto marker = startupId.rfind("_TIME");
  if (marker == std::string::npos) {
    return GDK_CURRENT_TIME;
  }
  const char* first = startupId.data() + marker + 5;
  const char* last = startupId.data() + startupId.size();
  guint32 time = GDK_CURRENT_TIME;
  const auto [end, error] = std::from_chars(first, last, time);
  return error == std::errc() && end == last ? time : GDK_CURRENT_TIME;
}

}  // namespace

void presentForLaunch(GtkWindow* window, const LaunchIdentity& launch) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  const std::string id = launchIdOn(display, launch);
  if (id.empty()) {
    gtk_window_present(window);
    return;
  }
  // GTK ends the id's startup sequence as it takes the id for a window on screen, or when it maps a window that is
  // not; the present then carries the time of the user's action, for the window manager's focus rules.
  gtk_window_set_startup_id(window, id.c_str());
  gtk_window_present_with_time(window, launchTimeOf(id));
}

}  // namespace kz::platform::gtk
