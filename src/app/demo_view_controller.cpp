/*
 * Builds a sample screen from widgets at fixed frames. The first call of view() makes the root
 * view and then fills it, and later calls return the same one. Clicks on the button end in the
 * injected line printer.
 */
#include "app/demo_view_controller.h"

#include "foundation/gradient_view.h"
#include "platform/ui/controls.h"
#include "platform/ui/layer.h"

namespace kz {

namespace {

using platform::ui::Color;
using platform::ui::Font;
using platform::ui::Rect;
using platform::ui::TextField;
using platform::ui::View;

constexpr double kListSpacing = 10;
constexpr const char* kClickedLine = "按钮被点击了！";

std::shared_ptr<View> makeCard() {
  auto card = std::make_shared<View>(Rect::make(50, 200, 500, 150));
  applyGradientBackground(*card, {Color::systemBlue(), Color::systemPurple()}, {0, 0}, {1, 1});
  auto& layer = *card->layer();
  layer.setCornerRadius(12);
  layer.setMasksToBounds(true);
  layer.setShadow(platform::ui::Shadow{Color::calibratedWhite(0, 0.3), 0.5, {0, 2}, 8});
  return card;
}

// Labels stacked from the top of the list down, at its leading edge, each as high as its text.
std::shared_ptr<View> makeList() {
  auto list = std::make_shared<View>(Rect::make(50, 50, 200, 100));
  // Frames are placed by their lower edge, so the cursor starts at the list's height and moves
  // down by the label before placing it and by the gap after. With labels 16 high in the list of
  // 100, they sit at 84, 58 and 32.
  double top = list->bounds().size.height;
  for (const char* text : {"项目 1", "项目 2", "项目 3"}) {
    auto label = TextField::makeLabel(text);
    label->setTextColor(Color::darkGray());
    const auto size = label->intrinsicContentSize();
    top -= size.height;
    label->setFrame(Rect{{0, top}, size});
    top -= kListSpacing;
    list->addSubview(label);
  }
  return list;
}

}  // namespace

const std::shared_ptr<View>& DemoViewController::view() {
  // The null pointer is the only sign that the screen is not yet made; loadView has to come first
  // because viewDidLoad adds to view_.
  if (!view_) {
    loadView();
    viewDidLoad();
  }
  return view_;
}

void DemoViewController::loadView() { view_ = std::make_shared<View>(Rect::make(0, 0, 600, 400)); }

// Needs the root view from loadView. Each call adds a whole new set of widgets, so it should run
// once per root view.
void DemoViewController::viewDidLoad() {
  auto card = makeCard();
  view_->addSubview(card);

  auto title = TextField::makeLabel("欢迎使用 macOS");
  // Title and button are children of the card, so their frames count from the card's corner: y 80
  // here is 280 in the root view.
  title->setFrame(Rect::make(20, 80, 460, 30));
  title->setFont(Font::system(24, platform::ui::font_weight::kBold));
  title->setTextColor(Color::calibratedWhite(1, 1));
  title->setAlignment(platform::ui::TextAlignment::center);
  card->addSubview(title);

  // The button may outlive the controller (whoever shows the view keeps it): it carries what the click needs.
  auto button = platform::ui::Button::make("点击我", [print = collaborators_.printLine](auto&) { print(kClickedLine); });
  button->setFrame(Rect::make(200, 30, 100, 32));
  button->setBezelStyle(platform::ui::Button::kBezelRounded);
  card->addSubview(button);

  view_->addSubview(makeList());

  // The function itself is tested first, since calling an empty std::function throws; without one
  // the star is left out.
  if (collaborators_.hasImage && collaborators_.hasImage("star.fill")) {
    auto star = platform::ui::ImageView::make("star.fill");
    star->setFrame(Rect::make(300, 50, 64, 64));
    star->setImageScaling(platform::ui::ImageView::Scaling::proportionallyUpOrDown);
    view_->addSubview(star);
  }

  auto input = TextField::makeEditable({}, "输入文本...");
  input->setFrame(Rect::make(400, 80, 150, 24));
  input->setFont(Font::system(14));
  view_->addSubview(input);
}

// The button made in viewDidLoad does not come through here: it prints the same line through its
// own copy of the printer.
void DemoViewController::buttonClicked() { collaborators_.printLine(kClickedLine); }

}  // namespace kz
