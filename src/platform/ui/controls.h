#pragma once

#include "platform/ui/color.h"
#include "platform/ui/menu.h"
#include "platform/ui/view.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kz::platform::ui {

// A font by point size and weight (the toolkit's weights: regular 0, medium 0.23, semibold 0.3, bold 0.4), the
// system font unless a family is named.
struct Font {
  double pointSize = 13;
  double weight = 0;
  std::string family;
  bool monospacedDigits = false;
  static Font system(double size, double weight = 0) { return Font{size, weight, {}, false}; }
  bool operator==(const Font&) const = default;
};

namespace font_weight {
constexpr double kRegular = 0;
constexpr double kMedium = 0.23;
constexpr double kSemibold = 0.3;
constexpr double kBold = 0.4;
}  // namespace font_weight

enum class TextAlignment { left, right, center, justified, natural };

// Text with one look for the whole string (what the controls' attributed titles use).
struct AttributedString {
  std::string text;
  std::optional<Color> foregroundColor;
  std::optional<Font> font;
  bool operator==(const AttributedString&) const = default;
};

// A view that sends an action when the user works it. The action stands for the toolkit's target and selector: set
// it to a callable that holds its target weakly.
class Control : public View {
 public:
  using Action = std::function<void(Control& sender)>;
  using View::View;

  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled);
  const Action& action() const { return action_; }
  void setAction(Action action) { action_ = std::move(action); }
  int tag() const { return tag_; }
  void setTag(int tag) { tag_ = tag; }
  const Font& font() const { return font_; }
  void setFont(Font font);
  TextAlignment alignment() const { return alignment_; }
  void setAlignment(TextAlignment alignment);
  // Runs the action when enabled; true when there was one.
  bool sendAction();

 protected:
  void changed() { setNeedsDisplay(true); }

 private:
  bool enabled_ = true;
  Action action_;
  int tag_ = 0;
  Font font_;
  TextAlignment alignment_ = TextAlignment::natural;
};

// A push button, toggle, check box or radio button with a title or an image (a named image from the resources).
class Button : public Control {
 public:
  enum class Type { momentaryPushIn, pushOnPushOff, toggle, checkbox, radio, momentaryChange };
  enum class ImagePosition { noImage, imageOnly, imageLeft, imageRight, imageAbove, imageBelow, imageOverlaps };
  // The toolkit's bezel style numbers (1 rounded, 10 small square, 11 textured rounded...).
  static constexpr int kBezelRounded = 1;
  static constexpr int kBezelSmallSquare = 10;
  static constexpr int kBezelTexturedRounded = 11;

  using Control::Control;
  static std::shared_ptr<Button> make(std::string title, Action action = {});
  static std::shared_ptr<Button> makeWithImage(std::string imageName, Action action = {});
  static std::shared_ptr<Button> makeCheckbox(std::string title, Action action = {});

  const std::string& title() const { return title_; }
  void setTitle(std::string title);
  // The title with its look; none when a plain title was set last.
  const std::optional<AttributedString>& attributedTitle() const { return attributedTitle_; }
  void setAttributedTitle(AttributedString title);
  // Empty for no image. The name resolves through namedImagePath; a missing resource shows no image.
  const std::string& imageName() const { return imageName_; }
  void setImageName(std::string name);
  ImagePosition imagePosition() const { return imagePosition_; }
  void setImagePosition(ImagePosition position);
  Type buttonType() const { return type_; }
  void setButtonType(Type type);
  int bezelStyle() const { return bezelStyle_; }
  void setBezelStyle(int style);
  bool isBordered() const { return bordered_; }
  void setBordered(bool bordered);
  // A tint for the image and title; none leaves the default look.
  const std::optional<Color>& contentTintColor() const { return contentTintColor_; }
  void setContentTintColor(std::optional<Color> color);
  ControlState state() const { return state_; }
  void setState(ControlState state);
  const std::string& keyEquivalent() const { return keyEquivalent_; }
  void setKeyEquivalent(std::string keyEquivalent) { keyEquivalent_ = std::move(keyEquivalent); }

  // A click by the user or the program: toggles the state of on/off buttons, then sends the action.
  virtual void performClick();
  void mouseDown(const MouseEvent& event) override;
  void mouseUp(const MouseEvent& event) override;
  bool isHighlighted() const { return highlighted_; }

 private:
  std::string title_;
  std::optional<AttributedString> attributedTitle_;
  std::string imageName_;
  ImagePosition imagePosition_ = ImagePosition::noImage;
  Type type_ = Type::momentaryPushIn;
  int bezelStyle_ = kBezelRounded;
  bool bordered_ = true;
  std::optional<Color> contentTintColor_;
  ControlState state_ = ControlState::off;
  std::string keyEquivalent_;
  bool highlighted_ = false;
};

// A label (not editable, no bezel) or an editable text field. The host shows an editable field as a native entry
// and reports the user's edits through userEdited.
class TextField : public Control {
 public:
  using Control::Control;
  static std::shared_ptr<TextField> makeLabel(std::string text);
  static std::shared_ptr<TextField> makeEditable(std::string text = {}, std::string placeholder = {});

  const std::string& stringValue() const { return stringValue_; }
  void setStringValue(std::string value);
  const std::optional<AttributedString>& attributedStringValue() const { return attributed_; }
  void setAttributedStringValue(AttributedString value);
  const std::string& placeholderString() const { return placeholder_; }
  void setPlaceholderString(std::string placeholder);
  bool isEditable() const { return editable_; }
  void setEditable(bool editable);
  bool isSelectable() const { return selectable_; }
  void setSelectable(bool selectable) { selectable_ = selectable; }
  bool isBezeled() const { return bezeled_; }
  void setBezeled(bool bezeled);
  bool isBordered() const { return bordered_; }
  void setBordered(bool bordered);
  bool drawsBackground() const { return drawsBackground_; }
  void setDrawsBackground(bool draws);
  const std::optional<Color>& textColor() const { return textColor_; }
  void setTextColor(std::optional<Color> color);
  const std::optional<Color>& backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::optional<Color> color);
  // 0: as many lines as fit.
  int maximumNumberOfLines() const { return maximumNumberOfLines_; }
  void setMaximumNumberOfLines(int lines);

  // Called on each change the user makes, and when editing ends (Return or focus leaving).
  void setOnTextChange(std::function<void(TextField&)> handler) { onTextChange_ = std::move(handler); }
  void setOnEndEditing(std::function<void(TextField&)> handler) { onEndEditing_ = std::move(handler); }
  // From the host: the user changed the text; from the host or a test: editing ended (sends the action too).
  void userEdited(std::string value);
  void endEditing();

  bool acceptsFirstResponder() const override { return editable_ && isEnabled(); }

  // The size the text needs on one line in the field's font, as the model lays it out: wide (East Asian)
  // characters one em, others 0.55 em, plus the cell's 2-point margins; the host draws the real glyphs.
  Size intrinsicContentSize() const;

 private:
  std::string stringValue_;
  std::optional<AttributedString> attributed_;
  std::string placeholder_;
  bool editable_ = true;
  bool selectable_ = true;
  bool bezeled_ = true;
  bool bordered_ = false;
  bool drawsBackground_ = true;
  std::optional<Color> textColor_;
  std::optional<Color> backgroundColor_;
  int maximumNumberOfLines_ = 1;
  std::function<void(TextField&)> onTextChange_;
  std::function<void(TextField&)> onEndEditing_;
};

// Shows a named image from the resources, scaled to fit its bounds unless told otherwise.
class ImageView : public View {
 public:
  enum class Scaling { proportionallyDown, axesIndependently, none, proportionallyUpOrDown };
  using View::View;
  static std::shared_ptr<ImageView> make(std::string imageName);

  const std::string& imageName() const { return imageName_; }
  void setImageName(std::string name);
  Scaling imageScaling() const { return scaling_; }
  void setImageScaling(Scaling scaling);
  const std::optional<Color>& contentTintColor() const { return contentTintColor_; }
  void setContentTintColor(std::optional<Color> color);

 private:
  std::string imageName_;
  Scaling scaling_ = Scaling::proportionallyDown;
  std::optional<Color> contentTintColor_;
};

// A spinner or a bar, determinate (a value between minimum and maximum) or not.
class ProgressIndicator : public View {
 public:
  enum class Style { bar, spinning };
  enum class ControlSize { regular, small, mini, large };
  using View::View;
  static std::shared_ptr<ProgressIndicator> makeSpinner();
  static std::shared_ptr<ProgressIndicator> makeBar(double minimum = 0, double maximum = 100);

  Style style() const { return style_; }
  void setStyle(Style style);
  ControlSize controlSize() const { return controlSize_; }
  void setControlSize(ControlSize size);
  bool isIndeterminate() const { return indeterminate_; }
  void setIndeterminate(bool indeterminate);
  double minValue() const { return minValue_; }
  void setMinValue(double value);
  double maxValue() const { return maxValue_; }
  void setMaxValue(double value);
  double doubleValue() const { return value_; }
  // Kept within the minimum and maximum.
  void setDoubleValue(double value);
  // The value as a fraction from 0 to 1 (0 when the range is empty).
  double fraction() const;
  bool isAnimating() const { return animating_; }
  void startAnimation();
  void stopAnimation();
  // A stopped indicator stays visible only with this on (the toolkit's default).
  bool isDisplayedWhenStopped() const { return displayedWhenStopped_; }
  void setDisplayedWhenStopped(bool displayed);

 private:
  Style style_ = Style::bar;
  ControlSize controlSize_ = ControlSize::regular;
  bool indeterminate_ = true;
  double minValue_ = 0;
  double maxValue_ = 100;
  double value_ = 0;
  bool animating_ = false;
  bool displayedWhenStopped_ = true;
};

// A button that shows the title of its selected menu item and opens its menu when clicked; choosing an item
// selects it and sends the button's action.
class PopUpButton : public Button {
 public:
  explicit PopUpButton(Rect frame = {}, bool pullsDown = false);
  static std::shared_ptr<PopUpButton> make(bool pullsDown = false);

  bool pullsDown() const { return pullsDown_; }
  const std::shared_ptr<Menu>& menu() const { return menu_; }
  void setMenu(std::shared_ptr<Menu> menu);
  void addItemWithTitle(std::string title);
  void addItemsWithTitles(const std::vector<std::string>& titles);
  void removeAllItems();
  std::vector<std::string> itemTitles() const;
  // -1 when nothing is selected.
  int indexOfSelectedItem() const { return selectedIndex_; }
  MenuItem* selectedItem() const;
  std::string titleOfSelectedItem() const;
  void selectItemAt(int index);
  void selectItemWithTitle(const std::string& title);
  // The user chose the item (from the host's menu or a test): selects it, runs the item's own action if any and
  // the button's action.
  void chooseItemAt(int index);

  // Clicking opens the menu through the host.
  void performClick() override;

 private:
  void watchMenu();

  bool pullsDown_;
  std::shared_ptr<Menu> menu_;
  int selectedIndex_ = -1;
};

// A view holding a content view shown next to an anchor view (the toolkit's popover). Shown and closed through the
// host; transient popovers close when the user clicks elsewhere.
class Popover : public std::enable_shared_from_this<Popover> {
 public:
  enum class Behavior { applicationDefined, transient, semitransient };
  enum class Edge { minX, minY, maxX, maxY };

  const std::shared_ptr<View>& contentView() const { return contentView_; }
  void setContentView(std::shared_ptr<View> view) { contentView_ = std::move(view); }
  Size contentSize() const { return contentSize_; }
  void setContentSize(Size size) { contentSize_ = size; }
  Behavior behavior() const { return behavior_; }
  void setBehavior(Behavior behavior) { behavior_ = behavior; }
  bool isShown() const { return shown_; }
  void setOnClose(std::function<void()> handler) { onClose_ = std::move(handler); }

  // Shows it beside the rectangle (in the anchor view's coordinates) on the preferred edge.
  void show(Rect relativeRect, View& anchor, Edge preferredEdge);
  void close();
  // From the host: the popover went away by itself (a click outside).
  void handleClosed();

 private:
  std::shared_ptr<View> contentView_;
  Size contentSize_;
  Behavior behavior_ = Behavior::applicationDefined;
  bool shown_ = false;
  std::function<void()> onClose_;
};

}  // namespace kz::platform::ui
