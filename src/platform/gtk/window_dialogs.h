#pragma once

#include <functional>

typedef struct _GtkWindow GtkWindow;

namespace kz::platform::gtk {

// A dialog belongs to one window and blocks that window alone. While it is open, the window's content takes no
// click, key or scroll, and every other window of the client goes on taking the user's input; the window's title bar
// and the window manager still close it. The window manager keeps the dialog above its window. The toolkit's own
// modality is not used for this: it holds every window of the application and swallows the window manager's close of
// the dialog's window.
//
// When the window goes (closed by any way, hidden, destroyed) its dialogs go with it, each answered as cancelled.
class WindowDialogs {
 public:
  using Tie = unsigned;

  // Ties a dialog to its window until untie. `cancel` answers the dialog as cancelled; it runs at most once, and
  // only when the window goes first.
  static Tie tie(GtkWindow* window, std::function<void()> cancel);
  // The dialog was answered: its window takes input again once no other dialog holds it.
  static void untie(GtkWindow* window, Tie tie);
  // How many dialogs hold the window.
  static int count(GtkWindow* window);
};

}  // namespace kz::platform::gtk
