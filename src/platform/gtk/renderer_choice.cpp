#include "platform/gtk/renderer_choice.h"

#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <X11/Xlib.h>

#include <cstdlib>

namespace kz::platform::gtk {
namespace {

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

RendererFacts rendererFactsOfDefaultDisplay() {
  RendererFacts facts;
  facts.rendererNamed = environmentSet("GSK_RENDERER");
  facts.softwareGlForced = environmentSet("LIBGL_ALWAYS_SOFTWARE");
  GdkDisplay* display = gdk_display_get_default();
  facts.x11 = display != nullptr && GDK_IS_X11_DISPLAY(display);
  if (facts.x11) {
    Display* server = gdk_x11_display_get_xdisplay(display);
    facts.directRendering =
        serverHasExtension(server, "DRI3") || serverHasExtension(server, "DRI2") || serverHasExtension(server, "NV-GLX");
  }
  return facts;
}

void choosePreferredRenderer() {
  if (auto renderer = preferredRenderer(rendererFactsOfDefaultDisplay())) {
    g_setenv("GSK_RENDERER", renderer->c_str(), FALSE);
  }
}

}  // namespace kz::platform::gtk
