#pragma once

#include <optional>
#include <string>

namespace kz::platform::gtk {

// What decides how GTK draws the windows.
struct RendererFacts {
  // The user named a renderer (GSK_RENDERER): that choice stands.
  bool rendererNamed = false;
  // Mesa was told to draw in software (LIBGL_ALWAYS_SOFTWARE).
  bool softwareGlForced = false;
  // The display is an X server (on Wayland the compositor's GL is used as it is).
  bool x11 = false;
  // The X server offers direct rendering on a graphics device (DRI3, DRI2 or the vendor's GLX).
  bool directRendering = false;
};

// The renderer this process should ask GTK for, or nothing to keep GTK's own choice.
// Without a graphics device, GTK's GL renderer runs on Mesa's software rasteriser: every frame of a 1400 x 800
// window, a spinner's turn included, costs several threads' worth of CPU and holds up the main loop, and with it
// the web view's page load. Cairo draws the same windows from the CPU directly at a fraction of that cost.
std::optional<std::string> preferredRenderer(const RendererFacts& facts);

// The facts of the display GTK is going to open, asked of that X server over a connection of their own (GTK need
// not be initialised).
RendererFacts rendererFactsOfDisplay();

// Asks GTK for the preferred renderer through its environment. Changing the environment is safe only while no other
// thread reads it, so this runs first thing in the process, before GTK and the client start their threads.
void choosePreferredRenderer();

}  // namespace kz::platform::gtk
