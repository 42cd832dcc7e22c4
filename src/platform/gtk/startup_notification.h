#pragma once

#include "platform/launch_identity.h"

typedef struct _GtkWindow GtkWindow;

namespace kz::platform::gtk {

// Brings a window to the front for a start the desktop launched, so that the launcher's feedback ends: on X11 the
// window carries the launch's startup id and its user time, and the startup sequence of that id ends; on Wayland
// the activation token lets the compositor give the window the focus. A launch without an id only presents it.
void presentForLaunch(GtkWindow* window, const LaunchIdentity& launch);

}  // namespace kz::platform::gtk
