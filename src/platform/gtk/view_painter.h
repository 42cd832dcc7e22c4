#pragma once

typedef struct _GdkSnapshot GtkSnapshot;

namespace kz::platform::ui {
class View;
}

namespace kz::platform::gtk {

class TextureCache;

// Draws a model view tree with GtkSnapshot. The model counts y upward from the bottom; GTK downward from the top,
// so each view is placed at its superview's height minus its top edge, and rotations turn the other way. Views that
// a native widget shows (controls, embedded widgets) get only their layer drawn here; the widget goes on top.
class ViewPainter {
 public:
  explicit ViewPainter(TextureCache& textures) : textures_(textures) {}

  // Paints the view's tree into the snapshot, whose origin is the view's top-left corner.
  void paint(GtkSnapshot* snapshot, ui::View& view);

 private:
  void paintSubview(GtkSnapshot* snapshot, ui::View& view, double superviewHeight);
  void paintContent(GtkSnapshot* snapshot, ui::View& view);

  TextureCache& textures_;
};

}  // namespace kz::platform::gtk
