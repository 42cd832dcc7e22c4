/*
 * Builds a fixed-width window on demand and copies each view model into its controls.
 * bringForward, render and the control accessors go through ensureWindow, so whichever runs first
 * creates it. Later layout changes are confined to the detail line's height, which showDetail
 * adjusts together with the window's height. Clicks reach the owner through two stored callbacks.
 */
#include "update/update_progress_window.h"

#include "platform/ui/application.h"
#include "platform/ui/layout_constraint.h"
#include "platform/ui/text_metrics.h"

#include <algorithm>
#include <cmath>

namespace kz {
namespace {

// Side inset of the rows. showDetail derives its wrapping width from it as well, 440 - 2 * 28 =
// 384, so measurement and layout have to share this value.
constexpr double kMargin = 28;
constexpr double kBarHeight = 6;
constexpr double kButtonHeight = 28;

// The layout gives a view no height of its own, so each line is as tall as its font's glyphs (Latin, Chinese and
// symbols) need; otherwise the status, the detail and the bar would all sit on one line, drawn over each other.
double lineHeight(const platform::ui::TextField& label) {
  // Rounded up so a fractional glyph height is not cut off; the multiples taken in showDetail are
  // then whole numbers too.
  return std::ceil(platform::ui::measureText("Ag国✓", label.font()).height);
}

}  // namespace

using platform::ui::Button;
using platform::ui::LayoutAttribute;
using platform::ui::LayoutConstraint;
using platform::ui::ProgressIndicator;
using platform::ui::TextField;
using platform::ui::View;
using platform::ui::Window;

UpdateProgressWindow::~UpdateProgressWindow() {
  // The window may not have been needed at all. When it exists this is a real close, unlike the
  // hiding done elsewhere.
  if (window_) {
    window_->close();
  }
}

UpdateProgressWindow::Views& UpdateProgressWindow::ensureWindow() {
  if (!window_) {
    makeWindow();
  }
  return views_;
}

void UpdateProgressWindow::makeWindow() {
  window_ = Window::make(platform::ui::Rect::make(0, 0, kWidth, kHeight),
                         platform::ui::kWindowStyleTitled | platform::ui::kWindowStyleClosable);
  window_->setTitle("应用更新");
  window_->setReleasedWhenClosed(false);
  // The delegate is held by a member, so it lives as long as this object whether or not the window
  // keeps a reference of its own.
  window_->setDelegate(hideOnClose_);
  // Kept above the main window, so an offer or a run's end is never hidden behind it.
  window_->setLevel(platform::ui::kWindowLevelFloating);

  views_.statusLabel = TextField::makeLabel("准备更新");
  views_.statusLabel->setFont(platform::ui::Font::system(16, platform::ui::font_weight::kMedium));
  views_.detailLabel = TextField::makeLabel("");
  // The secondary label colour: a mid grey that reads on light and dark backgrounds.
  views_.detailLabel->setTextColor(platform::ui::Color::calibratedWhite(0.5, 0.85));
  views_.detailLabel->setMaximumNumberOfLines(kMaxDetailLines);
  views_.progress = ProgressIndicator::makeBar(0, 1);
  views_.progress->setIndeterminate(false);
  // cancel_ is read at the click, not when the button is made, so setButtonActions may run before
  // or after the window is built. An empty callback makes the click do nothing. The lambda
  // captures this, so the button must not fire once this object is gone; the update button works
  // the same way.
  views_.cancelButton = Button::make("取消", [this](platform::ui::Control&) {
    if (cancel_) {
      cancel_();
    }
  });
  views_.updateButton = Button::make("立即更新", [this](platform::ui::Control&) {
    if (update_) {
      update_();
    }
  });
  // Comes last because layOut dereferences all five views.
  layOut(*window_->contentView());
}

// Constants keep the toolkit's sense: an offset below an upper edge is negative, since y grows upward.
void UpdateProgressWindow::layOut(View& content) {
  // Added in the order their constraints refer to each other: the cancel button leans on the update button.
  std::vector<std::shared_ptr<View>> views = {views_.statusLabel, views_.detailLabel, views_.progress,
                                              views_.updateButton, views_.cancelButton};
  // Autoresizing constraints would conflict with the explicit ones below. Adding the views first
  // gives them the common ancestor that constraints between siblings need when activated.
  for (const auto& view : views) {
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    content.addSubview(view);
  }
  using A = LayoutAttribute;
  // Kept in a member because showDetail later changes its constant; it starts at one line.
  detailHeight_ = LayoutConstraint::make(*views_.detailLabel, A::height, lineHeight(*views_.detailLabel));
  auto& status = *views_.statusLabel;
  auto& detail = *views_.detailLabel;
  auto& bar = *views_.progress;
  auto& update = *views_.updateButton;
  auto& cancel = *views_.cancelButton;
  // The rows hang from the top in a chain, so a taller detail pushes the bar and buttons down.
  // Nothing ties the buttons to the bottom edge, so the window's height has to be set separately.
  // Across, the update button spans 326 to 412 (440 - 28 - 86 onwards) and the cancel button 230
  // to 316.
  LayoutConstraint::activate({
      LayoutConstraint::make(status, A::leading, content, A::leading, kMargin),
      LayoutConstraint::make(status, A::trailing, content, A::trailing, -kMargin),
      LayoutConstraint::make(status, A::top, content, A::top, -25),
      LayoutConstraint::make(status, A::height, lineHeight(status)),
      LayoutConstraint::make(detail, A::leading, status, A::leading),
      LayoutConstraint::make(detail, A::trailing, status, A::trailing),
      LayoutConstraint::make(detail, A::top, status, A::bottom, -9),
      detailHeight_,
      LayoutConstraint::make(bar, A::leading, status, A::leading),
      LayoutConstraint::make(bar, A::trailing, status, A::trailing),
      LayoutConstraint::make(bar, A::top, detail, A::bottom, -18),
      LayoutConstraint::make(bar, A::height, kBarHeight),
      LayoutConstraint::make(update, A::trailing, status, A::trailing),
      LayoutConstraint::make(update, A::top, bar, A::bottom, -18),
      LayoutConstraint::make(update, A::width, 86),
      LayoutConstraint::make(update, A::height, kButtonHeight),
      LayoutConstraint::make(cancel, A::trailing, update, A::leading, -10),
      LayoutConstraint::make(cancel, A::top, update, A::top),
      LayoutConstraint::make(cancel, A::width, 86),
      LayoutConstraint::make(cancel, A::height, kButtonHeight),
  });
}

void UpdateProgressWindow::bringForward() {
  ensureWindow();
  application_.activate();
  // A window already on screen is not made key again, but the centring below applies to it too, so
  // one the user moved returns to the centre.
  if (!window_->isVisible()) {
    window_->makeKeyAndOrderFront();
  }
  window_->center();
}

// Expects the window and its views to exist, since it uses them directly; render calls
// ensureWindow first.
void UpdateProgressWindow::showDetail(const std::string& detail) {
  auto& label = *views_.detailLabel;
  const double line = lineHeight(label);
  const double width = kWidth - 2 * kMargin;
  // Cut before measuring, so the line count below is taken from the text that is really shown.
  const std::string shown = platform::ui::textFittingHeight(detail, label.font(), width, kMaxDetailLines * line);
  label.setStringValue(shown);
  const double textHeight = platform::ui::measureWrappedText(shown, label.font(), width).height;
  const int lines = std::clamp(static_cast<int>(std::ceil(textHeight / line - 0.01)), 1, kMaxDetailLines);
  // Exact comparison works because the constant was set from the same product, or from a single
  // line in layOut. An unchanged count skips the resize and the centring, so progress updates do
  // not move the window.
  if (detailHeight_->constant() == lines * line) {
    return;
  }
  detailHeight_->setConstant(lines * line);
  // kHeight already includes one detail line, hence lines - 1: three lines of 20 give 190 + 40 =
  // 230.
  window_->setContentSize(platform::ui::Size{kWidth, kHeight + (lines - 1) * line});
  if (window_->isVisible()) {
    window_->center();
  }
}

void UpdateProgressWindow::render(const UpdateProgressViewModel& model) {
  Views& views = ensureWindow();
  views.statusLabel->setStringValue(model.status);
  showDetail(model.detail);
  views.progress->setHidden(!model.progressVisible);
  views.progress->setIndeterminate(model.progressIndeterminate);
  if (!model.progressIndeterminate) {
    views.progress->setDoubleValue(model.progressValue);
  }
  if (model.progressAnimating) {
    views.progress->startAnimation();
  } else {
    views.progress->stopAnimation();
  }
  views.updateButton->setHidden(!model.updateButtonVisible);
  views.updateButton->setEnabled(model.updateButtonEnabled);
  views.cancelButton->setTitle(model.cancelTitle);
  views.cancelButton->setHidden(!model.cancelButtonVisible);
  views.cancelButton->setEnabled(model.cancelButtonEnabled);
  // The model has no separate close button: the closable style bit stands for it.
  const unsigned closable = platform::ui::kWindowStyleClosable;
  // Only the closable bit changes; the other style bits are carried over from the current mask.
  window_->setStyleMask(model.closeButtonVisible ? (window_->styleMask() | closable)
                                                 : (window_->styleMask() & ~closable));
}

void UpdateProgressWindow::close() {
  if (window_) {
    window_->orderOut();
  }
}

bool UpdateProgressWindow::HideOnClose::windowShouldClose(Window& window) {
  window.orderOut();
  // False vetoes the close, so the window and its views remain usable for the next render.
  return false;
}

void UpdateProgressWindow::setButtonActions(std::function<void()> cancel, std::function<void()> update) {
  cancel_ = std::move(cancel);
  update_ = std::move(update);
}

}  // namespace kz
