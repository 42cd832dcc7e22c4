#pragma once

#include <string>
#include <string_view>

namespace kz::platform {

// What the desktop's launcher gives one start of the client, so that the window the start shows takes the focus the
// launcher passed on and the launcher's startup feedback (its busy cursor) ends: the X11 startup notification id and
// the Wayland activation token. Either may be empty.
struct LaunchIdentity {
  std::string startupId;        // DESKTOP_STARTUP_ID
  std::string activationToken;  // XDG_ACTIVATION_TOKEN

  // This process's, from the environment it was started with: GTK takes both variables out of the environment as
  // its library loads, before main runs (so that no child inherits them), and keeps them for the display it opens.
  static LaunchIdentity ofThisProcess();
  // From an environment block as the kernel keeps it: NAME=value entries, each ended by a zero byte.
  static LaunchIdentity fromEnvironmentBlock(std::string_view block);
};

}  // namespace kz::platform
