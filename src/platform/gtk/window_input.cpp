/*
 * Turns what GTK reports on the canvas (buttons, motion, crossings, scrolls, keys, focus and input
 * method text) into the toolkit's events and hands them to the window model. Event controllers on
 * the canvas call the static callbacks, which pass on to the methods that build each event. Keys
 * go through the host together with the input method, while pointer events go straight to the
 * model. The last pointer position, the held buttons and the held keys are kept between events, to
 * work out deltas, drags and repeats. They are brought up to date before the model is called,
 * because the model may close the window and end this object.
 */
#include "platform/gtk/window_input.h"

#include "platform/gtk/gtk_host.h"
#include "platform/ui/key_codes.h"
#include "platform/ui/window.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <string>

namespace kz::platform::gtk {
namespace {

// GLib's monotonic clock counts microseconds, so 2,500,000 becomes 2.5. Events are stamped with
// the time they are handled here, not the time GDK gives them.
double monotonicSeconds() { return static_cast<double>(g_get_monotonic_time()) / 1e6; }

// The toolkit's private-use characters for keys that type no text, so a key event carries what a user's would.
std::string functionKeyCharacters(std::uint16_t virtualKey) {
  gunichar character = 0;
  switch (virtualKey) {
    case ui::vk::kUpArrow: character = 0xF700; break;
    case ui::vk::kDownArrow: character = 0xF701; break;
    case ui::vk::kLeftArrow: character = 0xF702; break;
    case ui::vk::kRightArrow: character = 0xF703; break;
    case ui::vk::kForwardDelete: character = 0xF728; break;
    case ui::vk::kHome: character = 0xF729; break;
    case ui::vk::kEnd: character = 0xF72B; break;
    case ui::vk::kPageUp: character = 0xF72C; break;
    case ui::vk::kPageDown: character = 0xF72D; break;
    case ui::vk::kDelete: character = 0x7F; break;
    case ui::vk::kReturn: character = '\r'; break;
    case ui::vk::kKeypadEnter: character = 0x03; break;
    case ui::vk::kTab: character = '\t'; break;
    case ui::vk::kEscape: character = 0x1B; break;
    // An empty result tells key() that the key types text, which it then takes from the keyval.
    default: return {};
  }
  // g_unichar_to_utf8 adds no terminator, so the string is built from the length it returns:
  // 0xF700 takes three bytes, a tab one.
  char buffer[8] = {};
  const int length = g_unichar_to_utf8(character, buffer);
  return std::string(buffer, static_cast<size_t>(length));
}

// Gives the keyval's character in UTF-8. A keyval that stands for none gives an empty string;
// encoding the 0 would give a string holding a NUL byte.
std::string keyvalCharacters(unsigned keyval) {
  const gunichar character = gdk_keyval_to_unicode(keyval);
  if (character == 0) {
    return {};
  }
  char buffer[8] = {};
  const int length = g_unichar_to_utf8(character, buffer);
  return std::string(buffer, static_cast<size_t>(length));
}

// Super and Meta both become the one Command flag, so the model can't tell them apart. GDK state
// bits not listed here, such as those for held mouse buttons, are dropped.
std::uint64_t modifierFlagsOf(unsigned state) {
  std::uint64_t flags = 0;
  if (state & GDK_SHIFT_MASK) flags |= ui::kModifierShift;
  if (state & GDK_CONTROL_MASK) flags |= ui::kModifierControl;
  if (state & GDK_ALT_MASK) flags |= ui::kModifierOption;
  if (state & (GDK_SUPER_MASK | GDK_META_MASK)) flags |= ui::kModifierCommand;
  if (state & GDK_LOCK_MASK) flags |= ui::kModifierCapsLock;
  return flags;
}

// The keys listed here are reported through handleModifierKey as state changes and never reach the
// input method as key events.
bool isModifierKey(std::uint16_t virtualKey) {
  switch (virtualKey) {
    case ui::vk::kShift:
    case ui::vk::kRightShift:
    case ui::vk::kControl:
    case ui::vk::kRightControl:
    case ui::vk::kOption:
    case ui::vk::kRightOption:
    case ui::vk::kCommand:
    case ui::vk::kRightCommand:
    case ui::vk::kCapsLock:
    case ui::vk::kFunction:
      return true;
    default:
      return false;
  }
}

}  // namespace

// GTK's callbacks, each handing over to the input. The input may be gone with its window by the time a callback
// returns (the model can close the window from any event), so none touches it after the hand-over.
struct WindowInput::Signals {
  static WindowInput* of(gpointer data) { return static_cast<WindowInput*>(data); }

  // The canvas takes the focus on a press of any button, since the key and focus controllers sit
  // on it and hear nothing while the focus is elsewhere.
  static void pressed(GtkGestureClick* gesture, int clickCount, double x, double y, gpointer data) {
    const unsigned button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
    gtk_widget_grab_focus(of(data)->canvas_);
    of(data)->pointerButton(true, button, clickCount, x, y);
  }
  static void released(GtkGestureClick* gesture, int clickCount, double x, double y, gpointer data) {
    const unsigned button = gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture));
    of(data)->pointerButton(false, button, clickCount, x, y);
  }
  // GTK gave up the press without a release: the pointer grab broke or the widget went away.
  static void cancelled(GtkGesture*, GdkEventSequence*, gpointer data) { of(data)->pointerGrabLost(); }
  static void motion(GtkEventControllerMotion*, double x, double y, gpointer data) { of(data)->pointerMotion(x, y); }
  static void enter(GtkEventControllerMotion*, double x, double y, gpointer data) {
    of(data)->pointerCrossing(true, x, y);
  }
  // GTK gives no position with a leave, so the last known one stands in for it.
  static void leave(GtkEventControllerMotion*, gpointer data) {
    of(data)->pointerCrossing(false, of(data)->lastPointer_.x, of(data)->lastPointer_.y);
  }
  static gboolean scroll(GtkEventControllerScroll* controller, double dx, double dy, gpointer data) {
    // Surface units are pixels, as touchpads send; otherwise the amounts are wheel steps. The
    // model is told which, since the same number means very different distances.
    const bool precise = gtk_event_controller_scroll_get_unit(controller) == GDK_SCROLL_UNIT_SURFACE;
    of(data)->scroll(dx, dy, precise);
    return TRUE;
  }
  static gboolean keyPressed(GtkEventControllerKey* controller, guint keyval, guint keycode, GdkModifierType state,
                             gpointer data) {
    // The event is borrowed from the controller and must not be unreferenced here. A false result
    // from key() lets GTK offer the press to other handlers.
    GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(controller));
    return of(data)->key(true, keyval, keycode, state, event);
  }
  static void keyReleased(GtkEventControllerKey* controller, guint keyval, guint keycode, GdkModifierType state,
                          gpointer data) {
    GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(controller));
    of(data)->key(false, keyval, keycode, state, event);
  }
  static void focusIn(GtkEventControllerFocus*, gpointer data) { gtk_im_context_focus_in(of(data)->inputMethod_); }
  // If a held key stayed in the set, its next press would count as a repeat, and a modifier's next
  // press would be taken for auto-repeat and never reach the model.
  static void focusOut(GtkEventControllerFocus*, gpointer data) {
    gtk_im_context_focus_out(of(data)->inputMethod_);
    // Keys let go while the window was elsewhere never report their release here.
    of(data)->pressedKeys_.clear();
  }
  static void commit(GtkIMContext*, const char* text, gpointer data) { of(data)->model_.handleInputMethodCommit(text); }
  static void preeditChanged(GtkIMContext* context, gpointer data) {
    char* text = nullptr;
    int cursor = 0;
    gtk_im_context_get_preedit_string(context, &text, nullptr, &cursor);
    std::string preedit = text ? text : "";
    g_free(text);
    // The model counts UTF-16 units; GTK gives the cursor in characters.
    long units = 0;
    const char* p = preedit.c_str();
    // Characters beyond U+FFFF take two UTF-16 units: with the cursor after U+1F600 and "a", 2
    // characters become 3 units. The check on *p stops the walk at the end of the text should the
    // cursor lie past it.
    for (int i = 0; i < cursor && *p; ++i, p = g_utf8_next_char(p)) {
      units += g_utf8_get_char(p) > 0xFFFF ? 2 : 1;
    }
    of(data)->model_.handleInputMethodPreedit(preedit, ui::TextRange{units, 0});
  }
};

// The input method context is created here and released in the destructor. No reference is taken
// on the canvas, which must still exist when the destructor walks its controllers.
WindowInput::WindowInput(ui::Window& model, GtkHost& host, GtkWidget* canvas)
    : model_(model), host_(host), canvas_(canvas), inputMethod_(gtk_im_multicontext_new()) {
  gtk_im_context_set_client_widget(inputMethod_, canvas_);
  connectEvents();
}

// The controllers belong to the canvas and may live on after this object, so each handler that
// carries this pointer is disconnected; one left behind would call into freed memory.
WindowInput::~WindowInput() {
  g_signal_handlers_disconnect_by_data(inputMethod_, this);
  GListModel* controllers = gtk_widget_observe_controllers(canvas_);
  for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
    // The list hands out a new reference with each item, hence the unref in each round.
    auto* controller = static_cast<GObject*>(g_list_model_get_item(controllers, i));
    g_signal_handlers_disconnect_by_data(controller, this);
    g_object_unref(controller);
  }
  g_object_unref(controllers);
  gtk_im_context_set_client_widget(inputMethod_, nullptr);
  g_object_unref(inputMethod_);
}

// Meant to run once, from the constructor: a second run would add a second set of controllers and
// report each event twice. The canvas takes ownership of each controller, so none is unreferenced
// here.
void WindowInput::connectEvents() {
  GtkGesture* click = gtk_gesture_click_new();
  // Button 0 makes the gesture listen to any button; by default it hears the primary one alone.
  // The callbacks then ask the gesture which button it was.
  gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), 0);
  g_signal_connect(click, "pressed", G_CALLBACK(Signals::pressed), this);
  g_signal_connect(click, "released", G_CALLBACK(Signals::released), this);
  g_signal_connect(click, "cancel", G_CALLBACK(Signals::cancelled), this);
  gtk_widget_add_controller(canvas_, GTK_EVENT_CONTROLLER(click));

  GtkEventController* motion = gtk_event_controller_motion_new();
  g_signal_connect(motion, "motion", G_CALLBACK(Signals::motion), this);
  g_signal_connect(motion, "enter", G_CALLBACK(Signals::enter), this);
  g_signal_connect(motion, "leave", G_CALLBACK(Signals::leave), this);
  gtk_widget_add_controller(canvas_, motion);

  GtkEventController* scroll = gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_BOTH_AXES);
  g_signal_connect(scroll, "scroll", G_CALLBACK(Signals::scroll), this);
  gtk_widget_add_controller(canvas_, scroll);

  GtkEventController* keys = gtk_event_controller_key_new();
  g_signal_connect(keys, "key-pressed", G_CALLBACK(Signals::keyPressed), this);
  g_signal_connect(keys, "key-released", G_CALLBACK(Signals::keyReleased), this);
  gtk_widget_add_controller(canvas_, keys);

  GtkEventController* focus = gtk_event_controller_focus_new();
  g_signal_connect(focus, "enter", G_CALLBACK(Signals::focusIn), this);
  g_signal_connect(focus, "leave", G_CALLBACK(Signals::focusOut), this);
  gtk_widget_add_controller(canvas_, focus);

  g_signal_connect(inputMethod_, "commit", G_CALLBACK(Signals::commit), this);
  g_signal_connect(inputMethod_, "preedit-changed", G_CALLBACK(Signals::preeditChanged), this);
}

// The capture is made at the first call and kept after unlocking, so pointerMotion goes on
// consulting it.
void WindowInput::setPointerLocked(bool locked) {
  if (!pointerCapture_) {
    pointerCapture_ = std::make_unique<PointerCapture>(canvas_);
  }
  pointerCapture_->setLocked(locked);
  if (locked) {
    // Deltas start from the middle of the canvas: at 800 by 600 that is (400, 300), so a first
    // accepted motion to (410, 300) gives a deltaX of 10.
    lastPointer_ = ui::Point{gtk_widget_get_width(canvas_) / 2.0, gtk_widget_get_height(canvas_) / 2.0};
  }
}

double WindowInput::contentHeight() const {
  const auto& content = model_.contentView();
  return content ? content->frame().size.height : model_.contentRect().size.height;
}

// GTK counts y down from the top and the model up from the bottom: with a content height of 600, y
// 100 becomes 500. lastPointer_ stays in GTK's coordinates and is converted only when an event is
// built.
ui::Point WindowInput::toModel(double x, double y) const { return ui::Point{x, contentHeight() - y}; }

// Asks the keyboard for its state at this moment, for pointer events, whose callbacks are given no
// modifiers. Key events use the state GTK passes with them. Without a display, seat or keyboard
// there are no flags.
std::uint64_t WindowInput::modifierFlags() const {
  GdkDisplay* display = gtk_widget_get_display(canvas_);
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* keyboard = seat ? gdk_seat_get_keyboard(seat) : nullptr;
  return keyboard ? modifierFlagsOf(gdk_device_get_modifier_state(keyboard)) : 0;
}

void WindowInput::pointerButton(bool pressed, unsigned button, int clickCount, double x, double y) {
  lastPointer_ = ui::Point{x, y};
  ui::EventType type;
  int number;
  switch (button) {
    case GDK_BUTTON_PRIMARY:
      type = pressed ? ui::EventType::leftMouseDown : ui::EventType::leftMouseUp;
      number = ui::kMouseButtonLeft;
      break;
    case GDK_BUTTON_SECONDARY:
      type = pressed ? ui::EventType::rightMouseDown : ui::EventType::rightMouseUp;
      number = ui::kMouseButtonRight;
      break;
    default:
      type = pressed ? ui::EventType::otherMouseDown : ui::EventType::otherMouseUp;
      // GTK numbers the middle button 2 and the side buttons 8 and 9; the toolkit counts 2, 3, 4...
      number = button == GDK_BUTTON_MIDDLE ? ui::kMouseButtonMiddle : static_cast<int>(button) - 5;
      break;
  }
  // One bit per button number: primary (1) is 2 and secondary (3) is 8, so both held make 10, and
  // letting go of the primary leaves 8, a secondary drag. Numbers above 31 share the top bit,
  // since a shift by 32 or more is undefined.
  const unsigned bit = 1u << std::min(button, 31u);
  pressedButtons_ = pressed ? (pressedButtons_ | bit) : (pressedButtons_ & ~bit);
  ui::Event event = ui::Event::mouse(type, toModel(x, y), modifierFlags(), clickCount);
  event.buttonNumber = number;
  event.timestamp = monotonicSeconds();
  model_.handleMouseEvent(event);
}

// A cancel with no button held is ignored, so the model hears of a lost grab only when a press is
// still open.
void WindowInput::pointerGrabLost() {
  if (pressedButtons_ == 0) {
    return;
  }
  // No release will come for the buttons held: later motion is no drag.
  pressedButtons_ = 0;
  model_.handlePointerGrabLost();
}

void WindowInput::pointerMotion(double x, double y) {
  // A motion the capture turns down leaves lastPointer_ as it was and sends no event.
  if (pointerCapture_ && !pointerCapture_->acceptMotion(x, y)) {
    return;
  }
  ui::EventType type = ui::EventType::mouseMoved;
  int number = ui::kMouseButtonLeft;
  // With several buttons held, one drag is reported: the primary button wins over the secondary,
  // and that over the rest.
  if (pressedButtons_ & (1u << GDK_BUTTON_PRIMARY)) {
    type = ui::EventType::leftMouseDragged;
  } else if (pressedButtons_ & (1u << GDK_BUTTON_SECONDARY)) {
    type = ui::EventType::rightMouseDragged;
    number = ui::kMouseButtonRight;
  } else if (pressedButtons_ != 0) {
    type = ui::EventType::otherMouseDragged;
    number = ui::kMouseButtonMiddle;
  }
  ui::Event event = ui::Event::mouse(type, toModel(x, y), modifierFlags(), 0);
  event.buttonNumber = number;
  // The toolkit's deltas count y downward, as the screen does.
  event.deltaX = x - lastPointer_.x;
  // Both deltas must be taken before lastPointer_ is overwritten, or they would be zero.
  event.deltaY = y - lastPointer_.y;
  event.timestamp = monotonicSeconds();
  lastPointer_ = ui::Point{x, y};
  if (pointerCapture_) {
    pointerCapture_->recentre(lastPointer_);
  }
  model_.handleMouseEvent(event);
}

void WindowInput::pointerCrossing(bool entered, double x, double y) {
  // A held pointer measures its moves from the centre; the crossings a window manager's grabs cause are no moves.
  if (!pointerCapture_ || !pointerCapture_->isLocked()) {
    lastPointer_ = ui::Point{x, y};
  }
  // The crossing is reported even while the pointer is locked; only the base for the deltas is
  // kept from changing.
  ui::Event event = ui::Event::mouse(entered ? ui::EventType::mouseEntered : ui::EventType::mouseExited,
                                     toModel(x, y), modifierFlags(), 0);
  event.timestamp = monotonicSeconds();
  model_.handleMouseEvent(event);
}

void WindowInput::scroll(double dx, double dy, bool precise) {
  // GTK counts a downward scroll as positive; the toolkit counts scrolling the content down (wheel up) as positive.
  ui::Event event = ui::Event::scroll(toModel(lastPointer_.x, lastPointer_.y), -dx, -dy, precise);
  event.modifierFlags = modifierFlags();
  event.timestamp = monotonicSeconds();
  model_.handleMouseEvent(event);
}

// Returns whether the key was taken: false only for a key that neither table knows. The hardware
// keycode is tried first, so the physical key decides; the keysym is the fallback, lowercased so
// that "A" and "a" find the same key.
bool WindowInput::key(bool pressed, unsigned keyval, unsigned keycode, unsigned state, GdkEvent* gdkEvent) {
  auto virtualKey = ui::virtualKeyForHardwareKeycode(keycode);
  if (!virtualKey) {
    virtualKey = ui::virtualKeyForKeysym(gdk_keyval_to_lower(keyval));
  }
  if (!virtualKey) {
    return false;
  }
  if (isModifierKey(*virtualKey)) {
    // Also true for a release whose press is not on record, for example after the focus left and
    // cleared the set; it is dropped as well. Keys are recorded by hardware keycode, so the left
    // and right Shift are told apart.
    if (pressed == pressedKeys_.contains(keycode)) {
      return true;  // a modifier's auto-repeat changes nothing
    }
    if (pressed) {
      pressedKeys_.insert(keycode);
    } else {
      pressedKeys_.erase(keycode);
    }
    model_.handleModifierKey(*virtualKey, pressed, monotonicSeconds());
    return true;
  }
  // Must be read before the key is inserted below, or each first press would look like a repeat.
  const bool repeat = pressed && pressedKeys_.contains(keycode);
  if (pressed) {
    pressedKeys_.insert(keycode);
  } else {
    pressedKeys_.erase(keycode);
  }
  std::string characters = functionKeyCharacters(*virtualKey);
  std::string unmodified = characters;
  if (characters.empty()) {
    characters = keyvalCharacters(keyval);
    // Without the modifiers but Shift, as the toolkit reports it.
    guint plainKeyval = keyval;
    // Translates the same physical key again with Shift as the only modifier kept: with Caps Lock
    // on, the A key has "A" as its characters and "a" as its unmodified ones.
    gdk_display_translate_key(gtk_widget_get_display(canvas_), keycode,
                              static_cast<GdkModifierType>(state & GDK_SHIFT_MASK), 0, &plainKeyval, nullptr,
                              nullptr, nullptr);
    unmodified = keyvalCharacters(plainKeyval);
  }
  ui::Event event = ui::Event::key(pressed ? ui::EventType::keyDown : ui::EventType::keyUp, *virtualKey,
                                   std::move(characters), std::move(unmodified), modifierFlagsOf(state), repeat);
  event.timestamp = monotonicSeconds();
  // Comes last because the model may close the window while handling the key; no member is touched
  // afterwards.
  host_.dispatchKeyEvent(model_, inputMethod_, gdkEvent, event);
  return true;
}

}  // namespace kz::platform::gtk
