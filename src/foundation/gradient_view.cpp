#include "foundation/gradient_view.h"

namespace kz {

using platform::ui::Color;
using platform::ui::Point;
using platform::ui::View;

GradientView::GradientView(platform::ui::Rect frame) : View(frame) { setUpLayer(); }

GradientView::GradientView(const platform::ui::ViewArchive& archive) : View(archive) { setUpLayer(); }

void GradientView::setUpLayer() {
  setWantsLayer(true);
  gradientLayer_->setFrame(bounds());
  layer()->insertSublayer(gradientLayer_, 0);
}

void GradientView::setColors(std::vector<Color> colors) {
  colors_ = std::move(colors);
  updateColors();
}

void GradientView::setStartPoint(Point point) {
  startPoint_ = point;
  gradientLayer_->setStartPoint(point);
}

void GradientView::setEndPoint(Point point) {
  endPoint_ = point;
  gradientLayer_->setEndPoint(point);
}

void GradientView::updateColors() { gradientLayer_->setColors(colors_); }

void GradientView::layout() {
  View::layout();
  gradientLayer_->setFrame(bounds());
}

void applyGradientBackground(View& view, std::vector<Color> colors, Point startPoint, Point endPoint) {
  view.setWantsLayer(true);
  for (const auto& subview : view.subviews()) {
    if (auto* existing = dynamic_cast<GradientView*>(subview.get())) {
      existing->setColors(std::move(colors));
      existing->setStartPoint(startPoint);
      existing->setEndPoint(endPoint);
      existing->setFrame(view.bounds());
      return;
    }
  }
  auto gradient = std::make_shared<GradientView>(view.bounds());
  gradient->setColors(std::move(colors));
  gradient->setStartPoint(startPoint);
  gradient->setEndPoint(endPoint);
  gradient->setAutoresizingMask(platform::ui::kViewWidthSizable | platform::ui::kViewHeightSizable);
  view.addSubview(std::move(gradient), View::Ordering::below, nullptr);
}

}  // namespace kz
