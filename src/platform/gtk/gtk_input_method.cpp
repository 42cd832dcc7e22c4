#include "platform/gtk/gtk_host.h"
#include "platform/gtk/gtk_services.h"
#include "platform/gtk/gtk_window_peer.h"
#include "platform/ui/application.h"
#include "platform/ui/window.h"

#include <gtk/gtk.h>

#include <cmath>

namespace kz::platform::gtk {

namespace {

// The peer of the key window when its first responder owns the context: input methods serve the keyboard focus
// only, and a context not (yet) first responder's has nothing on screen to serve.
GtkWindowPeer* peerOwning(const ui::TextInputContext& context, ui::Window** owner) {
  ui::Application* application = ui::Application::shared();
  ui::Window* window = application != nullptr ? application->keyWindow() : nullptr;
  if (window == nullptr || window->currentInputContext() != &context) {
    return nullptr;
  }
  *owner = window;
  return GtkHost::peerOf(*window);
}

}  // namespace

void GtkInputMethod::activate(ui::TextInputContext& context) {
  ui::Window* window = nullptr;
  if (GtkWindowPeer* peer = peerOwning(context, &window)) {
    gtk_im_context_focus_in(peer->inputMethodContext());
    invalidateCharacterCoordinates(context);
  }
}

void GtkInputMethod::deactivate(ui::TextInputContext& context) {
  ui::Window* window = nullptr;
  if (GtkWindowPeer* peer = peerOwning(context, &window)) {
    // What was being composed for this client must not be committed to the next one.
    gtk_im_context_reset(peer->inputMethodContext());
    gtk_im_context_focus_out(peer->inputMethodContext());
  }
}

void GtkInputMethod::invalidateCharacterCoordinates(ui::TextInputContext& context) {
  ui::Window* window = nullptr;
  GtkWindowPeer* peer = peerOwning(context, &window);
  if (peer == nullptr) {
    return;
  }
  const ui::TextRange caret = context.client().selectedRange();
  const ui::Rect onScreen = context.client().firstRectForCharacterRange(caret, nullptr);
  // The client answers in screen points with the origin at the bottom left; GTK wants the content widget's
  // coordinates with the origin at the top left.
  const ui::Rect content = window->contentRect();
  GdkRectangle area;
  area.x = static_cast<int>(std::lround(onScreen.origin.x - content.origin.x));
  area.y = static_cast<int>(std::lround(content.maxY() - onScreen.maxY()));
  area.width = static_cast<int>(std::lround(onScreen.size.width));
  area.height = static_cast<int>(std::lround(onScreen.size.height));
  gtk_im_context_set_cursor_location(peer->inputMethodContext(), &area);
}

}  // namespace kz::platform::gtk
