#pragma once

typedef struct _GdkSnapshot GtkSnapshot;

namespace kz::platform::ui {
class View;
}

namespace kz::platform::gtk {

class TextureCache;

// A 2D matrix (x' = xx·x + xy·y + x0, y' = yx·x + yy·y + y0) as the steps translate, rotate, shear and scale, in that
// order: M = T(x0, y0) · R(rotation) · [[1, shear], [0, 1]] · S(scaleX, scaleY). Angles turn from +x towards +y.
struct TransformSteps {
  double translateX = 0;
  double translateY = 0;
  double rotationDegrees = 0;
  double shear = 0;
  double scaleX = 1;
  double scaleY = 1;
};
TransformSteps transformSteps(double xx, double yx, double xy, double yy, double x0, double y0);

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
