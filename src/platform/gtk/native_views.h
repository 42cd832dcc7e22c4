#pragma once

#include "platform/ui/geometry.h"
#include "platform/ui/view.h"

#include <functional>
#include <map>
#include <memory>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkSnapshot GtkSnapshot;

namespace kz::platform::ui {
class PopUpButton;
}

namespace kz::platform::gtk {

class TextureCache;

// A model view shown by a GTK widget made elsewhere (the web view, for one): the window places the widget at the
// view's frame, above the drawn views, and keeps it there as the model lays out.
class NativeWidgetView : public ui::View {
 public:
  // Takes a reference to the widget (sinking a floating one).
  explicit NativeWidgetView(GtkWidget* widget, ui::Rect frame = {});
  ~NativeWidgetView() override;

  GtkWidget* widget() const { return widget_; }

 private:
  GtkWidget* widget_;
};

// Set (as object data) on a control's widget while a menu it opened is up: its tool tip is held back meanwhile.
inline constexpr const char* kMenuOpenKey = "kz-menu-open";

// Whether the host shows the view as a native widget (a control, or a NativeWidgetView) rather than drawing it.
bool isNativelyShown(const ui::View& view);

// The native widgets of one window's view tree, children of the window's drawing widget. Each sync walks the model,
// makes a widget for each control it finds for the first time, brings every widget up to the model's state and
// drops the widgets of views that left the tree. What the user does with a widget goes straight to the model
// control (its click, its edit, its choice); the model keeps the state.
class NativeChildren {
 public:
  NativeChildren(GtkWidget* parent, TextureCache& textures);
  ~NativeChildren();
  NativeChildren(const NativeChildren&) = delete;
  NativeChildren& operator=(const NativeChildren&) = delete;

  // The root view's frame height gives the flip from the model's y-up to GTK's y-down.
  void sync(ui::View& root);
  void allocate();
  // Draws the children over what the parent drew, in tree order.
  void snapshot(GtkSnapshot* snapshot);
  // The widget that shows the view, or null.
  GtkWidget* widgetFor(const ui::View& view) const;

  struct Entry;

 private:
  void visit(ui::View& view, ui::Point originInRoot, double rootHeight, bool ancestorsVisible);
  Entry& entryFor(ui::View& view);

  GtkWidget* parent_;
  TextureCache& textures_;
  std::map<const ui::View*, std::unique_ptr<Entry>> entries_;
  std::vector<Entry*> order_;
};

}  // namespace kz::platform::gtk
