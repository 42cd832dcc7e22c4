#pragma once

#include "platform/gtk/pointer_capture.h"
#include "platform/ui/geometry.h"

#include <cstdint>
#include <memory>
#include <set>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkIMContext GtkIMContext;
typedef struct _GdkEvent GdkEvent;

namespace kz::platform::ui {
class Window;
}

namespace kz::platform::gtk {

class GtkHost;

// The events of the widget that draws a model window's content: pointer, scroll, key, focus and input-method events
// become the model window's handle* calls, in the model's geometry (y counted up from the bottom of the content).
// Owns the window's input method and, for mouse look, the pointer capture.
class WindowInput {
 public:
  WindowInput(ui::Window& model, GtkHost& host, GtkWidget* canvas);
  // Disconnects from the widget's controllers; the widget must still be alive.
  ~WindowInput();
  WindowInput(const WindowInput&) = delete;
  WindowInput& operator=(const WindowInput&) = delete;

  GtkIMContext* inputMethodContext() const { return inputMethod_; }
  void setPointerLocked(bool locked);

 private:
  struct Signals;
  friend struct Signals;

  void connectEvents();
  double contentHeight() const;
  ui::Point toModel(double x, double y) const;
  std::uint64_t modifierFlags() const;

  void pointerButton(bool pressed, unsigned button, int clickCount, double x, double y);
  void pointerGrabLost();
  void pointerMotion(double x, double y);
  void pointerCrossing(bool entered, double x, double y);
  void scroll(double dx, double dy, bool precise);
  bool key(bool pressed, unsigned keyval, unsigned keycode, unsigned state, GdkEvent* gdkEvent);

  ui::Window& model_;
  GtkHost& host_;
  GtkWidget* canvas_;
  GtkIMContext* inputMethod_;
  ui::Point lastPointer_;
  std::set<unsigned> pressedKeys_;
  unsigned pressedButtons_ = 0;
  // Mouse look: made with the drawing widget.
  std::unique_ptr<PointerCapture> pointerCapture_;
};

}  // namespace kz::platform::gtk
