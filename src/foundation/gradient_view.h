#pragma once

#include "platform/ui/color.h"
#include "platform/ui/layer.h"
#include "platform/ui/view.h"

#include <memory>
#include <vector>

namespace kz {

// A view that paints a linear colour gradient behind its content: its gradient layer sits below every other
// sublayer of its own layer and follows the view's bounds at each layout pass.
class GradientView : public platform::ui::View {
 public:
  explicit GradientView(platform::ui::Rect frame);
  explicit GradientView(const platform::ui::ViewArchive& archive);

  const std::shared_ptr<platform::ui::GradientLayer>& gradientLayer() const { return gradientLayer_; }
  const std::vector<platform::ui::Color>& colors() const { return colors_; }
  void setColors(std::vector<platform::ui::Color> colors);
  platform::ui::Point startPoint() const { return startPoint_; }
  void setStartPoint(platform::ui::Point point);
  platform::ui::Point endPoint() const { return endPoint_; }
  void setEndPoint(platform::ui::Point point);

  // Gives the gradient layer the colours of `colors`, in order.
  virtual void updateColors();
  void layout() override;

 private:
  void setUpLayer();

  std::shared_ptr<platform::ui::GradientLayer> gradientLayer_ = std::make_shared<platform::ui::GradientLayer>();
  std::vector<platform::ui::Color> colors_;
  platform::ui::Point startPoint_{0, 0};
  platform::ui::Point endPoint_{1, 1};
};

// Gives the view a gradient background: its first GradientView subview takes the new colours and points, or a new
// one is placed below all other subviews and resizes with the view.
void applyGradientBackground(platform::ui::View& view, std::vector<platform::ui::Color> colors,
                             platform::ui::Point startPoint, platform::ui::Point endPoint);

}  // namespace kz
