/*
 * Walks a model view tree and records it as GtkSnapshot operations. For each view, paintContent
 * applies the layer's transform and the opacity, then draws the layer body, the video or image,
 * the sublayers, the subviews and last the border. LayerPainter does the same for sublayers, which
 * have no views. Rectangles stay in model coordinates until flipped() converts them against the
 * height of the enclosing box, and every push or save on the snapshot must be matched by a pop or
 * restore in reverse order.
 */
#include "platform/gtk/view_painter.h"

#include "platform/gtk/native_views.h"
#include "platform/gtk/texture_cache.h"
#include "platform/ui/controls.h"
#include "platform/ui/layer.h"
#include "platform/ui/video_view.h"
#include "platform/ui/view.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kz::platform::gtk {
namespace {

GdkRGBA toRgba(const ui::Color& color, double extraAlpha = 1) {
  return GdkRGBA{static_cast<float>(color.red), static_cast<float>(color.green), static_cast<float>(color.blue),
                 static_cast<float>(color.alpha * extraAlpha)};
}

graphene_rect_t toGraphene(ui::Rect rect) {
  return graphene_rect_t{{static_cast<float>(rect.origin.x), static_cast<float>(rect.origin.y)}, {static_cast<float>(rect.size.width), static_cast<float>(rect.size.height)}};
}

// A rectangle given in model coordinates of a box of the given height, in GTK's coordinates of the same box.
ui::Rect flipped(ui::Rect rect, double boxHeight) {
  // The model's top edge becomes GTK's y: in a box 100 high, a rectangle at y 10 with height 20
  // has maxY 30 and lands at y 70.
  return ui::Rect{{rect.origin.x, boxHeight - rect.maxY()}, rect.size};
}

GskRoundedRect roundedBounds(ui::Size size, double radius) {
  GskRoundedRect rounded;
  graphene_rect_t bounds = toGraphene(ui::Rect{{}, size});
  // The radius is capped at half the shorter side, so corners never overlap: a 40 by 20 box with
  // radius 15 gets 10.
  const float r = static_cast<float>(std::min({radius, size.width / 2, size.height / 2}));
  graphene_size_t corner = graphene_size_t{r, r};
  gsk_rounded_rect_init(&rounded, &bounds, &corner, &corner, &corner, &corner);
  return rounded;
}

// The model's transform turns about the anchor point with y up; GTK's y points down, so the matrix is mirrored in y.
// It is applied as translate, rotate and scale steps rather than as a general matrix: every renderer draws those
// (GTK's cairo renderer, used wherever GL is missing, paints a general matrix as a pink placeholder).
void applyTransform(GtkSnapshot* snapshot, const ui::Layer& layer, ui::Size size) {
  const ui::AffineTransform& t = layer.transform();
  if (t.isIdentity()) {
    return;
  }
  const ui::Point anchor = layer.anchorPoint();
  // The anchor is a fraction of the box counted from the bottom, so anchor (0, 0) in a 200 by 100
  // box gives the pivot (0, 100).
  graphene_point_t pivot = graphene_point_t{static_cast<float>(anchor.x * size.width), static_cast<float>((1 - anchor.y) * size.height)};
  gtk_snapshot_translate(snapshot, &pivot);
  // Mirroring y on both sides of the matrix negates b, c and ty only. A quarter turn with a 0, b
  // 1, c -1, d 0 goes in as 0, -1, 1, 0 and comes out as a rotation of -90 degrees with both
  // scales 1.
  const TransformSteps steps = transformSteps(t.a, -t.b, -t.c, t.d, t.tx, -t.ty);
  graphene_point_t offset = graphene_point_t{static_cast<float>(steps.translateX), static_cast<float>(steps.translateY)};
  gtk_snapshot_translate(snapshot, &offset);
  gtk_snapshot_rotate(snapshot, static_cast<float>(steps.rotationDegrees));
  if (steps.shear != 0) {
    // No layer of this client shears; should one, it still draws (with a general matrix).
    graphene_matrix_t shear;
    // The arguments run xx, yx, xy, yy, x0, y0, so this maps x to x + shear·y and leaves y alone.
    // It has to sit between the rotation and the scale, the order transformSteps assumes.
    graphene_matrix_init_from_2d(&shear, 1, 0, steps.shear, 1, 0, 0);
    gtk_snapshot_transform_matrix(snapshot, &shear);
  }
  gtk_snapshot_scale(snapshot, static_cast<float>(steps.scaleX), static_cast<float>(steps.scaleY));
  // Undoes the first translation, so that the rotation and scale happen about the pivot and not
  // about the top-left corner.
  graphene_point_t back = graphene_point_t{-pivot.x, -pivot.y};
  gtk_snapshot_translate(snapshot, &back);
}

void appendShadow(GtkSnapshot* snapshot, const ui::Layer& layer, ui::Size size) {
  const ui::Shadow& shadow = layer.shadow();
  if (shadow.opacity <= 0) {
    return;
  }
  // The shadow follows the layer's rounded box, whatever the layer's contents look like.
  GskRoundedRect outline = roundedBounds(size, layer.cornerRadius());
  GdkRGBA color = toRgba(shadow.color, shadow.opacity);
  // The offset's height is negated because a positive one points up in the model and down in GTK.
  gtk_snapshot_append_outset_shadow(snapshot, &outline, &color, static_cast<float>(shadow.offset.width),
                                    static_cast<float>(-shadow.offset.height), 0,
                                    static_cast<float>(shadow.radius));
}

void appendFill(GtkSnapshot* snapshot, const ui::Layer& layer, ui::Size size, const GdkRGBA& color) {
  graphene_rect_t bounds = toGraphene(ui::Rect{{}, size});
  if (layer.cornerRadius() > 0) {
    GskRoundedRect clip = roundedBounds(size, layer.cornerRadius());
    gtk_snapshot_push_rounded_clip(snapshot, &clip);
    gtk_snapshot_append_color(snapshot, &color, &bounds);
    gtk_snapshot_pop(snapshot);
  } else {
    gtk_snapshot_append_color(snapshot, &color, &bounds);
  }
}

void appendGradient(GtkSnapshot* snapshot, const ui::GradientLayer& gradient, ui::Size size) {
  const auto& colors = gradient.colors();
  if (colors.empty()) {
    return;
  }
  std::vector<GskColorStop> stops;
  for (size_t i = 0; i < colors.size(); ++i) {
    // Colours are spread evenly, so three of them sit at 0, 0.5 and 1. A single colour is handled
    // apart, as the division would be 0 by 0.
    const float offset = colors.size() == 1 ? 0.f : static_cast<float>(i) / static_cast<float>(colors.size() - 1);
    stops.push_back(GskColorStop{offset, toRgba(colors[i])});
  }
  // GTK's linear gradient needs at least two stops, so a lone colour is repeated at the far end
  // and fills the box evenly.
  if (stops.size() == 1) {
    stops.push_back(GskColorStop{1.f, stops[0].color});
  }
  graphene_rect_t bounds = toGraphene(ui::Rect{{}, size});
  // Unit points count y upward from the bottom edge.
  graphene_point_t start = graphene_point_t{static_cast<float>(gradient.startPoint().x * size.width), static_cast<float>((1 - gradient.startPoint().y) * size.height)};
  graphene_point_t end = graphene_point_t{static_cast<float>(gradient.endPoint().x * size.width), static_cast<float>((1 - gradient.endPoint().y) * size.height)};
  if (gradient.cornerRadius() > 0) {
    GskRoundedRect clip = roundedBounds(size, gradient.cornerRadius());
    gtk_snapshot_push_rounded_clip(snapshot, &clip);
  }
  gtk_snapshot_append_linear_gradient(snapshot, &bounds, &start, &end, stops.data(), stops.size());
  // Must test the same condition as the push above, or the snapshot's stack goes out of balance.
  if (gradient.cornerRadius() > 0) {
    gtk_snapshot_pop(snapshot);
  }
}

void appendBorder(GtkSnapshot* snapshot, const ui::Layer& layer, ui::Size size) {
  if (layer.borderWidth() <= 0 || !layer.borderColor()) {
    return;
  }
  GskRoundedRect outline = roundedBounds(size, layer.cornerRadius());
  const float width = static_cast<float>(layer.borderWidth());
  const float widths[4] = {width, width, width, width};
  const GdkRGBA color = toRgba(*layer.borderColor());
  const GdkRGBA colors[4] = {color, color, color, color};
  gtk_snapshot_append_border(snapshot, &outline, widths, colors);
}

void appendTexture(GtkSnapshot* snapshot, GdkTexture* texture, ui::Rect rect) {
  // Callers may pass the result of a texture lookup unchecked; a null texture simply draws
  // nothing.
  if (!texture || rect.isEmpty()) {
    return;
  }
  graphene_rect_t bounds = toGraphene(rect);
  gtk_snapshot_append_texture(snapshot, texture, &bounds);
}

// Where an image view shows its image, in the model's coordinates of the view.
ui::Rect imageRect(const ui::ImageView& view, ui::Size picture) {
  const ui::Rect bounds = view.bounds();
  switch (view.imageScaling()) {
    case ui::ImageView::Scaling::axesIndependently:
      return bounds;
    case ui::ImageView::Scaling::proportionallyUpOrDown:
      return ui::aspectFitRect(picture, bounds);
    case ui::ImageView::Scaling::none:
      return ui::Rect{{bounds.midX() - picture.width / 2, bounds.midY() - picture.height / 2}, picture};
    case ui::ImageView::Scaling::proportionallyDown:
      // Shrinks only when needed: a 40 by 20 picture in a 100 by 100 view keeps its size and is
      // centred at (30, 40), while one that is too large along either axis is fitted.
      if (picture.width <= bounds.size.width && picture.height <= bounds.size.height) {
        return ui::Rect{{bounds.midX() - picture.width / 2, bounds.midY() - picture.height / 2}, picture};
      }
      return ui::aspectFitRect(picture, bounds);
  }
  return bounds;
}

ui::Size textureSize(GdkTexture* texture) {
  return ui::Size{static_cast<double>(gdk_texture_get_width(texture)),
                  static_cast<double>(gdk_texture_get_height(texture))};
}

// The body of a layer in its own box: shadow, fill, contents, sublayers, then the border on top.
class LayerPainter {
 public:
  explicit LayerPainter(TextureCache& textures) : textures_(textures) {}

  // Leaves the clip, sublayers and border to the caller, because the shadow must be drawn before
  // the clip that would cut it off. A gradient covers the background colour, and the contents
  // image is stretched over the whole box.
  void paintBody(GtkSnapshot* snapshot, const ui::Layer& layer, ui::Size size) {
    appendShadow(snapshot, layer, size);
    if (layer.backgroundColor()) {
      appendFill(snapshot, layer, size, toRgba(*layer.backgroundColor()));
    }
    if (const auto* gradient = dynamic_cast<const ui::GradientLayer*>(&layer)) {
      appendGradient(snapshot, *gradient, size);
    }
    if (!layer.contentsImageName().empty()) {
      appendTexture(snapshot, textures_.namedImage(layer.contentsImageName()), ui::Rect{{}, size});
    }
  }

  void paintSublayers(GtkSnapshot* snapshot, const ui::Layer& layer, ui::Size size) {
    for (const auto& sublayer : layer.sublayers()) {
      paintPlaced(snapshot, *sublayer, size.height);
    }
  }

 private:
  void paintPlaced(GtkSnapshot* snapshot, const ui::Layer& layer, double superlayerHeight) {
    // Returning here drops the sublayers as well, since they are reached only through this call.
    if (layer.isHidden() || layer.opacity() <= 0) {
      return;
    }
    const ui::Rect frame = flipped(layer.frame(), superlayerHeight);
    gtk_snapshot_save(snapshot);
    graphene_point_t origin = graphene_point_t{static_cast<float>(frame.origin.x), static_cast<float>(frame.origin.y)};
    gtk_snapshot_translate(snapshot, &origin);
    applyTransform(snapshot, layer, frame.size);
    const bool translucent = layer.opacity() < 1;
    // The group takes in the body, sublayers and border, so they fade as one picture and
    // overlapping parts do not show through each other.
    if (translucent) {
      gtk_snapshot_push_opacity(snapshot, layer.opacity());
    }
    paintBody(snapshot, layer, frame.size);
    const bool clips = layer.masksToBounds();
    if (clips) {
      GskRoundedRect clip = roundedBounds(frame.size, layer.cornerRadius());
      gtk_snapshot_push_rounded_clip(snapshot, &clip);
    }
    paintSublayers(snapshot, layer, frame.size);
    if (clips) {
      gtk_snapshot_pop(snapshot);
    }
    // Drawn after the clip is popped and the sublayers are done, so they cannot cover it, but
    // still inside the opacity group.
    appendBorder(snapshot, layer, frame.size);
    if (translucent) {
      gtk_snapshot_pop(snapshot);
    }
    gtk_snapshot_restore(snapshot);
  }

  TextureCache& textures_;
};

}  // namespace

// The first column alone fixes the rotation and scaleX. With xx 0, yx 2, xy -3, yy 0 the result is
// a 90 degree turn, scaleX 2 and scaleY 3. scaleX is never negative: a mirror in x (xx -1, yy 1)
// comes out as a half turn with scaleY -1.
TransformSteps transformSteps(double xx, double yx, double xy, double yy, double x0, double y0) {
  TransformSteps steps;
  steps.translateX = x0;
  steps.translateY = y0;
  steps.scaleX = std::hypot(xx, yx);
  // A zero first column has no direction, so the angle is taken as 0.
  const double angle = steps.scaleX > 0 ? std::atan2(yx, xx) : 0.0;
  steps.rotationDegrees = angle * 180.0 / M_PI;
  // The second column, turned back by the rotation, holds the shear and the y scale.
  const double cosine = std::cos(angle);
  const double sine = std::sin(angle);
  steps.scaleY = -sine * xy + cosine * yy;
  const double shearTimesScale = cosine * xy + sine * yy;
  // The tolerance absorbs rounding from the sine and cosine, which would otherwise send a plain
  // rotation through the general matrix in applyTransform. The second test avoids dividing by zero
  // when the y scale has collapsed.
  steps.shear = std::abs(shearTimesScale) < 1e-9 || steps.scaleY == 0 ? 0.0 : shearTimesScale / steps.scaleY;
  return steps;
}

// The root is drawn at the snapshot's origin whatever its frame's origin, and its isHidden() is
// not consulted here.
void ViewPainter::paint(GtkSnapshot* snapshot, ui::View& view) { paintContent(snapshot, view); }

void ViewPainter::paintSubview(GtkSnapshot* snapshot, ui::View& view, double superviewHeight) {
  if (view.isHidden() || view.alphaValue() <= 0) {
    return;
  }
  const ui::Rect frame = flipped(view.frame(), superviewHeight);
  gtk_snapshot_save(snapshot);
  graphene_point_t origin = graphene_point_t{static_cast<float>(frame.origin.x), static_cast<float>(frame.origin.y)};
  gtk_snapshot_translate(snapshot, &origin);
  paintContent(snapshot, view);
  gtk_snapshot_restore(snapshot);
}

void ViewPainter::paintContent(GtkSnapshot* snapshot, ui::View& view) {
  const ui::Size size = view.frame().size;
  const ui::Layer* layer = view.wantsLayer() ? view.layer().get() : nullptr;
  // A hidden layer hides everything the view shows, its subviews included.
  if (layer && layer->isHidden()) {
    return;
  }
  // The two opacities multiply into one group: 0.5 and 0.5 draw the view at 0.25.
  const double opacity = view.alphaValue() * (layer ? layer->opacity() : 1);
  gtk_snapshot_save(snapshot);
  if (layer) {
    applyTransform(snapshot, *layer, size);
  }
  if (opacity < 1) {
    gtk_snapshot_push_opacity(snapshot, opacity);
  }
  LayerPainter layers(textures_);
  if (layer) {
    layers.paintBody(snapshot, *layer, size);
  }
  // Set up after the body, so the clip bounds the contents, sublayers and subviews but not the
  // layer's shadow.
  const bool clips = layer && layer->masksToBounds();
  if (clips) {
    GskRoundedRect clip = roundedBounds(size, layer->cornerRadius());
    gtk_snapshot_push_rounded_clip(snapshot, &clip);
  }

  if (auto* video = dynamic_cast<ui::VideoView*>(&view)) {
    // Black shows wherever the fitted frame leaves bars, and over the whole view while there is no
    // frame.
    const GdkRGBA black{0, 0, 0, 1};
    graphene_rect_t bounds = toGraphene(view.bounds());
    gtk_snapshot_append_color(snapshot, &black, &bounds);
    const auto& sink = video->frameSink();
    if (auto frame = sink->latest()) {
      GdkTexture* texture = textures_.videoFrame(view, frame);
      if (texture) {
        appendTexture(snapshot, texture, flipped(ui::aspectFitRect(textureSize(texture), view.bounds()), size.height));
      }
    }
    // Called on each paint that gets this far, even when there was no frame to draw.
    sink->frameDrawn();
  } else if (auto* image = dynamic_cast<ui::ImageView*>(&view)) {
    if (GdkTexture* texture = textures_.namedImage(image->imageName())) {
      appendTexture(snapshot, texture, flipped(imageRect(*image, textureSize(texture)), size.height));
    }
  }

  if (layer) {
    // Sublayers go over the view's own picture and under its subviews.
    layers.paintSublayers(snapshot, *layer, size);
  }
  // A natively shown view draws its own inside; its model subviews, if any, are the widget's business.
  if (!isNativelyShown(view)) {
    for (const auto& subview : view.subviews()) {
      paintSubview(snapshot, *subview, size.height);
    }
  }
  // The order matters: the clip ends first so that it does not cut the border, and the opacity
  // group ends last so that the border fades with the rest.
  if (clips) {
    gtk_snapshot_pop(snapshot);
  }
  if (layer) {
    appendBorder(snapshot, *layer, size);
  }
  if (opacity < 1) {
    gtk_snapshot_pop(snapshot);
  }
  gtk_snapshot_restore(snapshot);
}

}  // namespace kz::platform::gtk
