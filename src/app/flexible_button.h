#pragma once

#include "platform/ui/controls.h"

#include <memory>

namespace kz {

// A push button that lays out its own image and title: the image above, below, left or right of the title, at a
// fixed image size and spacing, the whole centred in the button.
class FlexibleButton : public platform::ui::Button {
 public:
  enum class FlexibleImagePosition { top, bottom, left, right };

  explicit FlexibleButton(platform::ui::Rect frame = {});
  explicit FlexibleButton(const platform::ui::ViewArchive& archive);

  FlexibleImagePosition flexibleImagePosition() const { return flexibleImagePosition_; }
  void setFlexibleImagePosition(FlexibleImagePosition position) { flexibleImagePosition_ = position; }
  double spacing() const { return spacing_; }
  void setSpacing(double spacing) { spacing_ = spacing; }
  platform::ui::Size customImageSize() const { return customImageSize_; }
  void setCustomImageSize(platform::ui::Size size) { customImageSize_ = size; }
  const std::shared_ptr<platform::ui::View>& containerView() const { return containerView_; }
  const std::shared_ptr<platform::ui::ImageView>& customImageView() const { return customImageView_; }
  const std::shared_ptr<platform::ui::TextField>& textField() const { return textField_; }

  // Makes the container with the image view and the title field; the base class draws no image of its own.
  virtual void setupViews();
  // Places image and title in the container and centres it; nothing while a part is missing.
  virtual void layoutContent();
  void layout() override;
  // The content's size with 16 points of margin across and 8 above and below.
  platform::ui::Size intrinsicContentSize() const;

 private:
  // The content's size and the image's (zero without an image).
  struct Metrics {
    platform::ui::Size image;
    platform::ui::Size text;
    platform::ui::Size content;
  };
  Metrics metrics() const;

  FlexibleImagePosition flexibleImagePosition_ = FlexibleImagePosition::left;
  double spacing_ = 8;
  platform::ui::Size customImageSize_{20, 20};
  std::shared_ptr<platform::ui::View> containerView_;
  std::shared_ptr<platform::ui::ImageView> customImageView_;
  std::shared_ptr<platform::ui::TextField> textField_;
};

}  // namespace kz
