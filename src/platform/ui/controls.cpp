/*
 * Implements the controls as models that hold state and ask for a redraw, while the host draws
 * them and shows menus and popovers. Most setters go through one helper that ignores unchanged
 * values. User input enters through mouse events or calls from the host, changes the state first
 * and then reaches the owner through an action or handler. Work that needs the host looks up the
 * shared application at the time of the call, and has a defined result when there is none.
 */
#include "platform/ui/controls.h"

#include "platform/ui/application.h"
#include "platform/ui/main_thread_check.h"

#include <algorithm>
#include <cmath>

namespace kz::platform::ui {

namespace {

// Sets a field and asks for a redraw when it changed.
template <typename T>
void update(View& view, T& field, T value) {
  // Checked even when the value turns out to be unchanged, so a call from a wrong thread does not
  // depend on the data to be noticed.
  checkMainThread("control setter");
  // T needs an equality operator; for optional colours and styled text this compares the contents.
  // Setting the same value again costs no redraw.
  if (!(field == value)) {
    field = std::move(value);
    view.setNeedsDisplay(true);
  }
}

}  // namespace

// ---- Control ----

void Control::setEnabled(bool enabled) { update(*this, enabled_, enabled); }

void Control::setFont(Font font) { update(*this, font_, std::move(font)); }

void Control::setAlignment(TextAlignment alignment) { update(*this, alignment_, alignment); }

bool Control::sendAction() {
  if (!enabled_ || !action_) {
    return false;
  }
  // Copied: the action may replace itself or release this control's owner.
  const Action action = action_;
  // Null when no shared pointer owns the control; the action still runs, but then nothing here
  // extends the control's life.
  const auto keepAlive = weak_from_this().lock();
  action(*this);
  return true;
}

// ---- Button ----

std::shared_ptr<Button> Button::make(std::string title, Action action) {
  auto button = std::make_shared<Button>();
  button->setTitle(std::move(title));
  button->setAction(std::move(action));
  return button;
}

std::shared_ptr<Button> Button::makeWithImage(std::string imageName, Action action) {
  auto button = std::make_shared<Button>();
  button->setImageName(std::move(imageName));
  // The default position is noImage, so setting the name alone would leave the button without a
  // place for its image.
  button->setImagePosition(ImagePosition::imageOnly);
  button->setAction(std::move(action));
  return button;
}

std::shared_ptr<Button> Button::makeCheckbox(std::string title, Action action) {
  auto button = make(std::move(title), std::move(action));
  button->setButtonType(Type::checkbox);
  return button;
}

void Button::setTitle(std::string title) {
  // Plain and styled titles exclude each other: the last one set wins. setAttributedTitle copies
  // its text to title_, so title() is right in both cases.
  attributedTitle_.reset();
  update(*this, title_, std::move(title));
}

void Button::setAttributedTitle(AttributedString title) {
  title_ = title.text;
  update(*this, attributedTitle_, std::optional<AttributedString>(std::move(title)));
}

void Button::setImageName(std::string name) { update(*this, imageName_, std::move(name)); }

void Button::setImagePosition(ImagePosition position) { update(*this, imagePosition_, position); }

void Button::setButtonType(Type type) { update(*this, type_, type); }

void Button::setBezelStyle(int style) { update(*this, bezelStyle_, style); }

void Button::setBordered(bool bordered) { update(*this, bordered_, bordered); }

void Button::setContentTintColor(std::optional<Color> color) { update(*this, contentTintColor_, color); }

void Button::setState(ControlState state) { update(*this, state_, state); }

void Button::performClick() {
  if (!isEnabled()) {
    return;
  }
  // The state changes before the action is sent, so the action reads the new one. On/off types
  // turn any state other than on into on. A radio button stays on when clicked again, and its
  // neighbours are not turned off here.
  switch (type_) {
    case Type::pushOnPushOff:
    case Type::toggle:
    case Type::checkbox:
      setState(state_ == ControlState::on ? ControlState::off : ControlState::on);
      break;
    case Type::radio:
      setState(ControlState::on);
      break;
    case Type::momentaryPushIn:
    case Type::momentaryChange:
      break;
  }
  sendAction();
}

void Button::mouseDown(const MouseEvent&) {
  if (isEnabled()) {
    highlighted_ = true;
    setNeedsDisplay(true);
  }
}

void Button::mouseUp(const MouseEvent& event) {
  // The highlight also records that the press began on this button while it was enabled; a release
  // without such a press is ignored.
  if (!highlighted_) {
    return;
  }
  highlighted_ = false;
  setNeedsDisplay(true);
  // A click counts only when the pointer is released over the button.
  if (bounds().contains(convertPoint(event.locationInWindow, nullptr))) {
    // Virtual, so a pop-up button opens its menu here instead. It checks the enabled state again,
    // in case the button was disabled during the press.
    performClick();
  }
}

// ---- TextField ----

std::shared_ptr<TextField> TextField::makeLabel(std::string text) {
  auto label = std::make_shared<TextField>();
  label->setStringValue(std::move(text));
  // A new field is editable, selectable and bezeled and draws its background, so a label has to
  // turn each of these off. Not being editable also keeps it from becoming first responder.
  label->setEditable(false);
  label->setSelectable(false);
  label->setBezeled(false);
  label->setDrawsBackground(false);
  return label;
}

// Adds up estimated advances per UTF-8 character. At 13 points, two ASCII letters and two
// three-byte characters give 14.3 + 26 = 40.3, rounded up to 41, plus 4 for a width of 45; the
// height is 16.25 rounded to 16. A font in the styled text takes precedence over the control's.
Size TextField::intrinsicContentSize() const {
  const std::string& text = attributed_ ? attributed_->text : stringValue_;
  const double em = attributed_ && attributed_->font ? attributed_->font->pointSize : font().pointSize;
  double width = 0;
  for (size_t i = 0; i < text.size();) {
    // Unsigned, because a plain char may be negative for bytes from 0x80 up and would then pass as
    // ASCII.
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // Three- and four-byte sequences start at U+0800: the scripts set in full-width glyphs.
    width += length >= 3 ? em : 0.55 * em;
    // Only lead bytes are read, so a sequence cut off at the end of the text just ends the loop.
    i += length;
  }
  return Size{std::ceil(width) + 4, std::round(em * 1.25)};
}

std::shared_ptr<TextField> TextField::makeEditable(std::string text, std::string placeholder) {
  auto field = std::make_shared<TextField>();
  field->setStringValue(std::move(text));
  field->setPlaceholderString(std::move(placeholder));
  return field;
}

void TextField::setStringValue(std::string value) {
  // As with button titles, plain and styled text replace each other, and stringValue_ holds the
  // text in both cases.
  attributed_.reset();
  update(*this, stringValue_, std::move(value));
}

void TextField::setAttributedStringValue(AttributedString value) {
  stringValue_ = value.text;
  update(*this, attributed_, std::optional<AttributedString>(std::move(value)));
}

void TextField::setPlaceholderString(std::string placeholder) { update(*this, placeholder_, std::move(placeholder)); }

void TextField::setEditable(bool editable) { update(*this, editable_, editable); }

void TextField::setBezeled(bool bezeled) { update(*this, bezeled_, bezeled); }

void TextField::setBordered(bool bordered) { update(*this, bordered_, bordered); }

void TextField::setDrawsBackground(bool draws) { update(*this, drawsBackground_, draws); }

void TextField::setTextColor(std::optional<Color> color) { update(*this, textColor_, color); }

void TextField::setBackgroundColor(std::optional<Color> color) { update(*this, backgroundColor_, color); }

void TextField::setMaximumNumberOfLines(int lines) { update(*this, maximumNumberOfLines_, lines); }

// Only this path calls the change handler; setStringValue does not, so a handler can set the text
// without calling itself again. No redraw is requested, since the edit comes from the host's own
// entry.
void TextField::userEdited(std::string value) {
  checkMainThread("TextField::userEdited");
  if (!editable_ || value == stringValue_) {
    return;
  }
  attributed_.reset();
  stringValue_ = std::move(value);
  if (onTextChange_) {
    onTextChange_(*this);
  }
}

void TextField::endEditing() {
  checkMainThread("TextField::endEditing");
  if (onEndEditing_) {
    onEndEditing_(*this);
  }
  // Sent after the end handler, so the action sees whatever that handler changed. A disabled field
  // still runs the handler but sends no action.
  sendAction();
}

// ---- ImageView ----

std::shared_ptr<ImageView> ImageView::make(std::string imageName) {
  auto view = std::make_shared<ImageView>();
  view->setImageName(std::move(imageName));
  return view;
}

void ImageView::setImageName(std::string name) { update(*this, imageName_, std::move(name)); }

void ImageView::setImageScaling(Scaling scaling) { update(*this, scaling_, scaling); }

void ImageView::setContentTintColor(std::optional<Color> color) { update(*this, contentTintColor_, color); }

// ---- ProgressIndicator ----

std::shared_ptr<ProgressIndicator> ProgressIndicator::makeSpinner() {
  auto spinner = std::make_shared<ProgressIndicator>();
  spinner->setStyle(Style::spinning);
  // Off, so the spinner shows only between startAnimation and stopAnimation.
  spinner->setDisplayedWhenStopped(false);
  return spinner;
}

std::shared_ptr<ProgressIndicator> ProgressIndicator::makeBar(double minimum, double maximum) {
  auto bar = std::make_shared<ProgressIndicator>();
  bar->setIndeterminate(false);
  bar->setMinValue(minimum);
  bar->setMaxValue(maximum);
  // Needed because the value starts at 0 and clamping would keep it there: for a bar from -50 to
  // 50 that would be half full.
  bar->setDoubleValue(minimum);
  return bar;
}

void ProgressIndicator::setStyle(Style style) { update(*this, style_, style); }

void ProgressIndicator::setControlSize(ControlSize size) { update(*this, controlSize_, size); }

void ProgressIndicator::setIndeterminate(bool indeterminate) { update(*this, indeterminate_, indeterminate); }

void ProgressIndicator::setMinValue(double value) {
  update(*this, minValue_, value);
  // Clamps the current value again, as the new limit may have left it outside the range.
  setDoubleValue(value_);
}

void ProgressIndicator::setMaxValue(double value) {
  update(*this, maxValue_, value);
  setDoubleValue(value_);
}

void ProgressIndicator::setDoubleValue(double value) {
  // The upper bound is raised to the minimum because std::clamp needs ordered bounds, and they can
  // be out of order between two setter calls. makeBar(200, 300) first sets the minimum to 200
  // while the maximum is still 100; the value becomes 200 and stays there once the maximum is 300.
  update(*this, value_, std::clamp(value, minValue_, std::max(minValue_, maxValue_)));
}

double ProgressIndicator::fraction() const {
  const double range = maxValue_ - minValue_;
  // An empty or reversed range gives 0 and avoids a division by zero. From 20 to 60, a value of 30
  // gives 0.25.
  return range > 0 ? (value_ - minValue_) / range : 0;
}

void ProgressIndicator::startAnimation() { update(*this, animating_, true); }

void ProgressIndicator::stopAnimation() { update(*this, animating_, false); }

void ProgressIndicator::setDisplayedWhenStopped(bool displayed) { update(*this, displayedWhenStopped_, displayed); }

// ---- PopUpButton ----

PopUpButton::PopUpButton(Rect frame, bool pullsDown)
    : Button(frame), pullsDown_(pullsDown), menu_(std::make_shared<Menu>()) {
  watchMenu();
}

std::shared_ptr<PopUpButton> PopUpButton::make(bool pullsDown) {
  return std::make_shared<PopUpButton>(Rect{}, pullsDown);
}

void PopUpButton::setMenu(std::shared_ptr<Menu> menu) {
  if (menu_) {
    // Detaches from the old menu, which others may still hold, so its later changes no longer
    // reach this button.
    menu_->setChangeHandler({});
  }
  // Null becomes an empty menu, so menu_ is never null and the other methods use it without a
  // check.
  menu_ = menu ? std::move(menu) : std::make_shared<Menu>();
  // A pop-up starts on its first item; a pull-down, or an empty menu, starts with no selection.
  selectedIndex_ = menu_->numberOfItems() > 0 && !pullsDown_ ? 0 : -1;
  watchMenu();
  setNeedsDisplay(true);
}

// Keeps the selected index valid when the menu changes. With three items and index 2 selected,
// removing one moves the selection to 1; an emptied menu gives -1. A pop-up without a selection
// takes item 0 once there is one, a pull-down does not.
void PopUpButton::watchMenu() {
  menu_->setChangeHandler([this] {
    const int count = static_cast<int>(menu_->numberOfItems());
    if (selectedIndex_ >= count) {
      selectedIndex_ = count - 1;
    }
    if (selectedIndex_ < 0 && count > 0 && !pullsDown_) {
      selectedIndex_ = 0;
    }
    setNeedsDisplay(true);
  });
}

void PopUpButton::addItemWithTitle(std::string title) {
  // The toolkit keeps titles unique: an existing item of that title moves to the end.
  if (auto existing = menu_->itemWithTitle(title)) {
    // Removed before the new one is added: adding A, B and A again leaves B, A.
    menu_->removeItemAt(static_cast<size_t>(menu_->indexOfItem(*existing)));
  }
  menu_->addItem(std::move(title));
}

void PopUpButton::addItemsWithTitles(const std::vector<std::string>& titles) {
  for (const auto& title : titles) {
    addItemWithTitle(title);
  }
}

void PopUpButton::removeAllItems() {
  menu_->removeAllItems();
  selectedIndex_ = -1;
}

std::vector<std::string> PopUpButton::itemTitles() const {
  std::vector<std::string> titles;
  for (const auto& item : menu_->items()) {
    titles.push_back(item->title());
  }
  return titles;
}

MenuItem* PopUpButton::selectedItem() const {
  // The sign is tested before the cast, since -1 would turn into a huge index.
  return selectedIndex_ >= 0 ? menu_->itemAt(static_cast<size_t>(selectedIndex_)) : nullptr;
}

std::string PopUpButton::titleOfSelectedItem() const {
  const MenuItem* item = selectedItem();
  return item != nullptr ? item->title() : std::string();
}

void PopUpButton::selectItemAt(int index) {
  checkMainThread("PopUpButton::selectItemAt");
  const int count = static_cast<int>(menu_->numberOfItems());
  // An index out of range clears the selection instead of being clamped.
  selectedIndex_ = index >= 0 && index < count ? index : -1;
  for (int position = 0; position < count; ++position) {
    // Every item is written, so the old mark goes away and at most one item is on. Pull-down menus
    // show no mark.
    menu_->itemAt(static_cast<size_t>(position))
        ->setState(position == selectedIndex_ && !pullsDown_ ? ControlState::on : ControlState::off);
  }
  setNeedsDisplay(true);
}

void PopUpButton::selectItemWithTitle(const std::string& title) {
  auto item = menu_->itemWithTitle(title);
  // An unknown title clears the selection.
  selectItemAt(item ? menu_->indexOfItem(*item) : -1);
}

void PopUpButton::chooseItemAt(int index) {
  MenuItem* item = index >= 0 ? menu_->itemAt(static_cast<size_t>(index)) : nullptr;
  if (item == nullptr || !item->isEnabled()) {
    return;
  }
  // A pull-down only runs actions and leaves its selection alone. For a pop-up the selection is
  // updated first, so both actions below read the new item.
  if (!pullsDown_) {
    selectItemAt(index);
  }
  item->performAction();
  sendAction();
}

void PopUpButton::performClick() {
  if (!isEnabled()) {
    return;
  }
  if (Application* application = Application::shared()) {
    // No action is sent here: opening the menu is not yet a choice. The action follows from
    // chooseItemAt.
    application->host().popUpMenu(menu_, *this, Point{0, 0}, this);
  }
}

// ---- Popover ----

void Popover::show(Rect relativeRect, View& anchor, Edge preferredEdge) {
  checkMainThread("Popover::show");
  Application* application = Application::shared();
  if (application == nullptr) {
    // Without an application there is no host to ask, so only the flag changes; close() still
    // works and runs the handler.
    shown_ = true;
    return;
  }
  auto self = weak_from_this().lock();
  if (!self) {
    return;  // only a shared popover can be shown: the host keeps it while it is up
  }
  // Set before the host call, so a close reported during that call is not ignored.
  shown_ = true;
  application->host().showPopover(self, anchor, relativeRect, preferredEdge);
}

void Popover::close() {
  checkMainThread("Popover::close");
  if (!shown_) {
    return;
  }
  if (Application* application = Application::shared()) {
    application->host().closePopover(*this);
  }
  // If the host already reported the close through handleClosed, this second call finds shown_
  // false and returns, so the handler runs once.
  handleClosed();
}

void Popover::handleClosed() {
  if (!shown_) {
    return;
  }
  // Cleared before the handler runs, so a handler that calls close() does not start another round.
  shown_ = false;
  if (onClose_) {
    onClose_();
  }
}

}  // namespace kz::platform::ui
