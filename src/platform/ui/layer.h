#pragma once

#include "platform/ui/color.h"
#include "platform/ui/geometry.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kz::platform::ui {

// A 2-D affine transform (a b c d tx ty), enough for the rotations the views use.
struct AffineTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

  static AffineTransform identity() { return {}; }
  static AffineTransform rotation(double radians);
  static AffineTransform scale(double sx, double sy) { return AffineTransform{sx, 0, 0, sy, 0, 0}; }
  double rotationAngle() const;
  bool isIdentity() const { return *this == AffineTransform{}; }
  bool operator==(const AffineTransform&) const = default;
};

// A shadow drawn behind a layer's shape.
struct Shadow {
  Color color = Color::calibratedWhite(0, 1);
  double opacity = 0;  // 0: no shadow
  Size offset{0, -3};
  double radius = 3;
  bool operator==(const Shadow&) const = default;
};

// A retained layer: geometry, look and ordered sublayers (index 0 is drawn first, below the others). Lives on the
// main thread like the views that own it.
class Layer {
 public:
  Layer() = default;
  virtual ~Layer();
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  Rect frame() const { return frame_; }
  void setFrame(Rect frame) { frame_ = frame; changed(); }
  Rect bounds() const { return Rect{{}, frame_.size}; }
  // The point of the layer, in unit coordinates, that sits at `position` and that transforms turn about. Changing
  // it keeps the position, so the layer moves.
  Point anchorPoint() const { return anchorPoint_; }
  void setAnchorPoint(Point anchorPoint);
  // Where the anchor point sits in the superlayer; moving it moves the frame.
  Point position() const;
  void setPosition(Point position);

  const std::optional<Color>& backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::optional<Color> color) { backgroundColor_ = color; changed(); }
  double cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(double radius) { cornerRadius_ = radius; changed(); }
  bool masksToBounds() const { return masksToBounds_; }
  void setMasksToBounds(bool masks) { masksToBounds_ = masks; changed(); }
  double opacity() const { return opacity_; }
  void setOpacity(double opacity) { opacity_ = opacity; changed(); }
  const AffineTransform& transform() const { return transform_; }
  void setTransform(const AffineTransform& transform) { transform_ = transform; changed(); }
  double borderWidth() const { return borderWidth_; }
  void setBorderWidth(double width) { borderWidth_ = width; changed(); }
  const std::optional<Color>& borderColor() const { return borderColor_; }
  void setBorderColor(std::optional<Color> color) { borderColor_ = color; changed(); }
  const Shadow& shadow() const { return shadow_; }
  void setShadow(const Shadow& shadow) { shadow_ = shadow; changed(); }
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden) { hidden_ = hidden; changed(); }
  // A named image (resolved in the resources folder) drawn scaled into the bounds; empty for none.
  const std::string& contentsImageName() const { return contentsImageName_; }
  void setContentsImageName(std::string name) { contentsImageName_ = std::move(name); changed(); }

  const std::vector<std::shared_ptr<Layer>>& sublayers() const { return sublayers_; }
  Layer* superlayer() const { return superlayer_; }
  void addSublayer(std::shared_ptr<Layer> layer);
  // An index past the end appends.
  void insertSublayer(std::shared_ptr<Layer> layer, size_t index);
  void removeFromSuperlayer();

  // Called on every change of this layer or its sublayers (a view sets it on its backing layer to redraw).
  void setChangeHandler(std::function<void()> handler) { changeHandler_ = std::move(handler); }

 protected:
  // Tells the nearest layer up the tree that has a change handler.
  void changed();

 private:
  Rect frame_;
  Point anchorPoint_{0.5, 0.5};
  std::optional<Color> backgroundColor_;
  double cornerRadius_ = 0;
  bool masksToBounds_ = false;
  double opacity_ = 1;
  AffineTransform transform_;
  double borderWidth_ = 0;
  std::optional<Color> borderColor_;
  Shadow shadow_;
  bool hidden_ = false;
  std::string contentsImageName_;
  std::vector<std::shared_ptr<Layer>> sublayers_;
  Layer* superlayer_ = nullptr;
  std::function<void()> changeHandler_;
};

// Paints a linear gradient through its colours from the start point to the end point, both in unit coordinates
// of the layer.
class GradientLayer : public Layer {
 public:
  const std::vector<Color>& colors() const { return colors_; }
  void setColors(std::vector<Color> colors) { colors_ = std::move(colors); changed(); }
  Point startPoint() const { return startPoint_; }
  void setStartPoint(Point point) { startPoint_ = point; changed(); }
  Point endPoint() const { return endPoint_; }
  void setEndPoint(Point point) { endPoint_ = point; changed(); }

 private:
  std::vector<Color> colors_;
  // A vertical gradient until told otherwise.
  Point startPoint_{0.5, 0};
  Point endPoint_{0.5, 1};
};

}  // namespace kz::platform::ui
