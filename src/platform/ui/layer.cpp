/*
 * Keeps a layer's geometry and its place in the tree. The frame is the stored state and position
 * is derived from it; parents own sublayers, which point back without owning.
 */
#include "platform/ui/layer.h"

#include <algorithm>
#include <cmath>

namespace kz::platform::ui {

AffineTransform AffineTransform::rotation(double radians) {
  const double cosine = std::cos(radians);
  const double sine = std::sin(radians);
  return AffineTransform{cosine, sine, -sine, cosine, 0, 0};
}

double AffineTransform::rotationAngle() const { return std::atan2(b, a); }

void Layer::setAnchorPoint(Point anchorPoint) {
  const Point keptPosition = position();
  anchorPoint_ = anchorPoint;
  // With width 100 at x 0, moving the anchor from 0.5 to 0 keeps position 50, so the origin
  // becomes 50.
  setPosition(keptPosition);
}

Point Layer::position() const {
  return Point{frame_.origin.x + anchorPoint_.x * frame_.size.width,
               frame_.origin.y + anchorPoint_.y * frame_.size.height};
}

void Layer::setPosition(Point position) {
  frame_.origin = Point{position.x - anchorPoint_.x * frame_.size.width,
                        position.y - anchorPoint_.y * frame_.size.height};
  changed();
}

void Layer::changed() {
  for (Layer* layer = this; layer != nullptr; layer = layer->superlayer_) {
    if (layer->changeHandler_) {
      layer->changeHandler_();
      // Only the nearest handler runs; those further up are not told.
      return;
    }
  }
}

Layer::~Layer() {
  for (const auto& sublayer : sublayers_) {
    sublayer->superlayer_ = nullptr;
  }
}

void Layer::addSublayer(std::shared_ptr<Layer> layer) { insertSublayer(std::move(layer), sublayers_.size()); }

void Layer::insertSublayer(std::shared_ptr<Layer> layer, size_t index) {
  // Detaching first makes the index count the remaining siblings: re-adding A to [A, B, C] passes
  // 3, clamped to 2, giving [B, C, A].
  layer->removeFromSuperlayer();
  layer->superlayer_ = this;
  sublayers_.insert(sublayers_.begin() + static_cast<std::ptrdiff_t>(std::min(index, sublayers_.size())),
                    std::move(layer));
  changed();
}

void Layer::removeFromSuperlayer() {
  if (superlayer_ == nullptr) {
    return;
  }
  Layer* superlayer = superlayer_;
  auto& siblings = superlayer_->sublayers_;
  superlayer_ = nullptr;
  superlayer->changed();
  // Comes last because erasing may destroy this layer.
  std::erase_if(siblings, [this](const std::shared_ptr<Layer>& sibling) { return sibling.get() == this; });
}

}  // namespace kz::platform::ui
