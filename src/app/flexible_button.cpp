/*
 * Draws a button's image and title through subviews in a container of its own. The constructors
 * build the subviews; each layout pass then copies the base button's state into them and places
 * them. Layout and preferred size rest on the same measurements, which keeps the two in step. The
 * setters for position, spacing and image size only store their value, so a change shows at the
 * next layout.
 */
#include "app/flexible_button.h"

#include <algorithm>

namespace kz {

using platform::ui::Color;
using platform::ui::Point;
using platform::ui::Rect;
using platform::ui::Size;

// A virtual call from a constructor stops at this class, so a subclass's override of setupViews
// does not run here.
FlexibleButton::FlexibleButton(Rect frame) : Button(frame) { setupViews(); }

FlexibleButton::FlexibleButton(const platform::ui::ViewArchive& archive) : Button(archive) { setupViews(); }

void FlexibleButton::setupViews() {
  setBordered(true);
  setBezelStyle(kBezelRounded);
  // The image view below shows the image; the base class would draw it a second time.
  setImagePosition(ImagePosition::noImage);
  containerView_ = std::make_shared<platform::ui::View>(bounds());
  containerView_->setWantsLayer(true);
  customImageView_ = std::make_shared<platform::ui::ImageView>();
  customImageView_->setImageScaling(platform::ui::ImageView::Scaling::proportionallyUpOrDown);
  textField_ = platform::ui::TextField::makeLabel({});
  textField_->setAlignment(platform::ui::TextAlignment::center);
  textField_->setFont(platform::ui::Font::system(13));
  containerView_->addSubview(customImageView_);
  containerView_->addSubview(textField_);
  addSubview(containerView_);
}

FlexibleButton::Metrics FlexibleButton::metrics() const {
  Metrics m;
  // The image's size is the configured one, whatever the picture's own dimensions.
  m.image = imageName().empty() ? Size{} : customImageSize_;
  m.text = textField_->intrinsicContentSize();
  // The spacing counts even without an image.
  if (flexibleImagePosition_ == FlexibleImagePosition::top || flexibleImagePosition_ == FlexibleImagePosition::bottom) {
    // With a 20 × 20 image, 40 × 16 text and spacing 8, stacking gives 40 × 44; side by side the
    // same parts give 68 × 20.
    m.content = {std::max(m.image.width, m.text.width), m.text.height + m.image.height + spacing_};
  } else {
    m.content = {m.text.width + m.image.width + spacing_, std::max(m.image.height, m.text.height)};
  }
  return m;
}

void FlexibleButton::layoutContent() {
  if (!containerView_ || !customImageView_ || !textField_) {
    return;
  }
  // Name and title are copied before metrics() runs, because the text is measured from the field
  // and not from the button's title.
  customImageView_->setImageName(imageName());
  textField_->setStringValue(title());
  textField_->setTextColor(isEnabled() ? Color::controlText() : Color::disabledControlText());

  const Metrics m = metrics();
  const double s = spacing_;
  const double W = m.content.width;
  const double H = m.content.height;
  const Size image = m.image;
  const Size text = m.text;
  Point imageOrigin;
  Point textOrigin;
  switch (flexibleImagePosition_) {
    // The y axis points up, so the upper part gets the larger y. In the stacked example the image
    // goes to (10, 24) and the text to (0, 0).
    case FlexibleImagePosition::top:
      imageOrigin = {(W - image.width) / 2, text.height + s};
      textOrigin = {(W - text.width) / 2, 0};
      break;
    case FlexibleImagePosition::bottom:
      imageOrigin = {(W - image.width) / 2, 0};
      textOrigin = {(W - text.width) / 2, image.height + s};
      break;
    case FlexibleImagePosition::left:
      imageOrigin = {0, (H - image.height) / 2};
      textOrigin = {image.width + s, (H - text.height) / 2};
      break;
    case FlexibleImagePosition::right:
      imageOrigin = {text.width + s, (H - image.height) / 2};
      textOrigin = {0, (H - text.height) / 2};
      break;
  }
  customImageView_->setFrame(Rect{imageOrigin, image});
  textField_->setFrame(Rect{textOrigin, text});
  const Size button = bounds().size;
  // Content of 68 × 20 in a button of 100 × 36 starts at (16, 8). In a button smaller than the
  // content the origin turns negative and the overflow is even on both sides.
  containerView_->setFrame(Rect{{(button.width - W) / 2, (button.height - H) / 2}, {W, H}});
}

void FlexibleButton::layout() {
  // The base class goes first, so that the frames set afterwards are the ones that stand.
  Button::layout();
  layoutContent();
}

Size FlexibleButton::intrinsicContentSize() const {
  if (!textField_) {
    return {};
  }
  const Metrics m = metrics();
  return {m.content.width + 32, m.content.height + 16};
}

}  // namespace kz
