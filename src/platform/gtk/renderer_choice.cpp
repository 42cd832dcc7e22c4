/*
 * Picks a GTK renderer from facts read out of the environment and, where an X server is to be
 * used, from that server's extension list. The decision itself touches neither, so it can be run
 * on made-up facts.
 */
#include "platform/gtk/renderer_choice.h"

#include <glib.h>

#include <X11/Xlib.h>

#include <cstdlib>

namespace kz::platform::gtk {
namespace {

// An empty value or "0" counts as not set; any other text, "false" included, counts as set.
bool environmentSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' && std::string(value) != "0";
}

bool serverHasExtension(Display* display, const char* name) {
  int opcode = 0;
  int event = 0;
  int error = 0;
  return XQueryExtension(display, name, &opcode, &event, &error) != False;
}

}  // namespace

std::optional<std::string> preferredRenderer(const RendererFacts& facts) {
  if (facts.rendererNamed || !facts.x11) {
    return std::nullopt;
  }
  if (facts.softwareGlForced || !facts.directRendering) {
    return "cairo";
  }
  return std::nullopt;
}

RendererFacts rendererFactsOfDisplay() {
  RendererFacts facts;
  facts.rendererNamed = environmentSet("GSK_RENDERER");
  facts.softwareGlForced = environmentSet("LIBGL_ALWAYS_SOFTWARE");
  // GTK takes Wayland when it is there, unless told to take X11.
  const char* backend = std::getenv("GDK_BACKEND");
  // Only the start is compared: "x11,wayland" counts as asking for X11, "wayland,x11" does not.
  const bool x11Asked = backend != nullptr && std::string(backend).rfind("x11", 0) == 0;
  if (!environmentSet("DISPLAY") || (environmentSet("WAYLAND_DISPLAY") && !x11Asked)) {
    // Leaving here, or when the connection fails, keeps x11 false, which makes the decision keep
    // GTK's own choice.
    return facts;
  }
  Display* server = XOpenDisplay(nullptr);
  if (server == nullptr) {
    return facts;
  }
  facts.x11 = true;
  facts.directRendering =
      serverHasExtension(server, "DRI3") || serverHasExtension(server, "DRI2") || serverHasExtension(server, "NV-GLX");
  XCloseDisplay(server);
  return facts;
}

void choosePreferredRenderer() {
  if (auto renderer = preferredRenderer(rendererFactsOfDisplay())) {
    g_setenv("GSK_RENDERER", renderer->c_str(), FALSE);
  }
}

}  // namespace kz::platform::gtk
