/*
 * Builds the view tree of a player window in one pass and hands it back as shared pointers.
 * buildPlayerWindowViews makes the containers, adds them to the content view, has
 * buildConnectionOverlay lay the overlay over the video, and then ties the containers to the
 * content view with constraints. The order in which subviews are added matters, as constraints are
 * resolved in that order. The video view gets no constraints here.
 */
#include "player/player_window_views.h"

#include "platform/ui/controls.h"
#include "platform/ui/layout_constraint.h"
#include "player/window_sizing.h"

namespace kz {

namespace {

using platform::ui::Color;
using platform::ui::LayoutAttribute;
using platform::ui::LayoutConstraint;
using platform::ui::View;

constexpr double kColumnWidth = WindowSizing::kColumnWidth;
constexpr double kBarHeight = WindowSizing::kBarHeight;
const Color kWindowBackground = Color::calibratedWhite(0.93, 1);
const Color kReconnectInk = Color::calibratedWhite(0.08, 1);

// Autoresizing translation is off so that explicit constraints alone place the view, and the layer
// is requested up front because callers set a background colour on it straight away.
std::shared_ptr<View> makeLayerView() {
  auto view = std::make_shared<View>();
  view->setWantsLayer(true);
  view->setTranslatesAutoresizingMaskIntoConstraints(false);
  return view;
}

// Needs views.mainViewportContainer and views.mainView to be set, with the video already inside
// the container, because the overlay takes its frame from the one and its stacking position from
// the other.
void buildConnectionOverlay(PlayerWindowViews& views, std::function<void()> reconnect) {
  views.overlay = std::make_shared<View>(views.mainViewportContainer->bounds());
  views.overlay->setHidden(true);
  // The overlay follows its container through the autoresizing mask rather than constraints: it
  // starts at the container's bounds and stretches with it in both directions. The spinner and the
  // button inside it are constrained instead.
  views.overlay->setAutoresizingMask(platform::ui::kViewWidthSizable | platform::ui::kViewHeightSizable);
  views.overlay->setWantsLayer(true);
  views.overlay->layer()->setBackgroundColor(Color::calibratedWhite(0, 1));
  // Ordered above the video explicitly; underneath it the overlay would be covered by the picture.
  views.mainViewportContainer->addSubview(views.overlay, View::Ordering::above, views.mainView.get());

  auto background = platform::ui::ImageView::make("cloudphone_loading_background");
  background->setFrame(views.overlay->bounds());
  background->setAutoresizingMask(platform::ui::kViewWidthSizable | platform::ui::kViewHeightSizable);
  // The picture is stretched on each axis on its own, so it fills the overlay at any window shape
  // without keeping its proportions.
  background->setImageScaling(platform::ui::ImageView::Scaling::axesIndependently);
  background->setWantsLayer(true);
  views.overlay->addSubview(background);

  views.spinner = platform::ui::ProgressIndicator::makeSpinner();
  views.spinner->setControlSize(platform::ui::ProgressIndicator::ControlSize::large);
  // A stopped spinner disappears by itself, so starting and stopping it is enough to show and hide
  // it.
  views.spinner->setDisplayedWhenStopped(false);
  views.spinner->setTranslatesAutoresizingMaskIntoConstraints(false);
  views.overlay->addSubview(views.spinner);

  // The callback moves into the click handler and lives as long as the button does. It is called
  // without a check, so it must not be empty.
  views.reconnectButton =
      platform::ui::Button::make("Reconnect", [reconnect = std::move(reconnect)](auto&) { reconnect(); });
  auto& button = *views.reconnectButton;
  // Hidden separately from the overlay: showing the overlay does not bring the button up, which
  // has to be unhidden on its own.
  button.setHidden(true);
  button.setBordered(false);
  const auto font = platform::ui::Font::system(15, platform::ui::font_weight::kSemibold);
  button.setFont(font);
  button.setContentTintColor(kReconnectInk);
  button.setAttributedTitle(platform::ui::AttributedString{"Reconnect", kReconnectInk, font});
  button.setWantsLayer(true);
  auto& layer = *button.layer();
  layer.setBackgroundColor(Color::calibratedWhite(1, 1));
  layer.setCornerRadius(8);
  layer.setBorderWidth(3);
  layer.setBorderColor(Color::calibratedRGB(0.61, 0.46, 0.93, 1));
  layer.setShadow(platform::ui::Shadow{Color::calibratedRGB(0.22, 0.08, 0.55, 1), 0.28, {0, -2}, 10});
  button.setTranslatesAutoresizingMaskIntoConstraints(false);
  views.overlay->addSubview(views.reconnectButton);

  // The spinner and the button share the overlay's centre, so showing both at once would draw one
  // over the other.
  LayoutConstraint::activate({
      LayoutConstraint::make(*views.spinner, LayoutAttribute::centerX, *views.overlay, LayoutAttribute::centerX),
      LayoutConstraint::make(*views.spinner, LayoutAttribute::centerY, *views.overlay, LayoutAttribute::centerY),
      LayoutConstraint::make(*views.spinner, LayoutAttribute::width, 36),
      LayoutConstraint::make(*views.spinner, LayoutAttribute::height, 36),
      LayoutConstraint::make(button, LayoutAttribute::centerX, *views.overlay, LayoutAttribute::centerX),
      LayoutConstraint::make(button, LayoutAttribute::centerY, *views.overlay, LayoutAttribute::centerY),
      LayoutConstraint::make(button, LayoutAttribute::width, 136),
      LayoutConstraint::make(button, LayoutAttribute::height, 44),
  });
}

}  // namespace

// The caller keeps the returned struct to reach the views later; the content view is only borrowed
// for the call.
PlayerWindowViews buildPlayerWindowViews(View& contentView, std::function<void()> reconnect) {
  PlayerWindowViews views;
  View* content = &contentView;
  content->setWantsLayer(true);
  views.mainViewportContainer = makeLayerView();
  views.mainViewportContainer->layer()->setBackgroundColor(Color::calibratedWhite(0, 1));
  views.mainView = makeLayerView();
  views.rightButtonsContainer = makeLayerView();
  views.bottomButtonsContainer = makeLayerView();
  views.keyMappingPanel = makeLayerView();
  views.keyMappingPanel->layer()->setBackgroundColor(kWindowBackground);
  // The panel starts both hidden and, through its constraint below, zero wide, so opening it means
  // changing both.
  views.keyMappingPanel->setHidden(true);

  content->addSubview(views.mainViewportContainer);
  views.mainViewportContainer->addSubview(views.mainView);
  content->addSubview(views.rightButtonsContainer);
  content->addSubview(views.bottomButtonsContainer);
  content->addSubview(views.keyMappingPanel);
  // Runs after the video has joined its container, since the overlay is inserted relative to it.
  // `reconnect` is moved away here and must not be used afterwards.
  buildConnectionOverlay(views, std::move(reconnect));

  auto& viewport = *views.mainViewportContainer;
  auto& column = *views.rightButtonsContainer;
  auto& bar = *views.bottomButtonsContainer;
  auto& panel = *views.keyMappingPanel;
  // Kept in the result as well as activated below, so that the panel's width can be changed later
  // without building a new constraint. At 0 the panel takes no room although it is pinned to the
  // right edge.
  views.keyMappingPanelWidthConstraint = LayoutConstraint::make(panel, LayoutAttribute::width, 0);
  // Our constraint facility resolves sibling views one after the other in subview order, so an edge that meets a
  // later sibling (the column, the bar, the closed panel) is tied to the content view by that sibling's size.
  LayoutConstraint::activate({
      LayoutConstraint::make(viewport, LayoutAttribute::left, *content, LayoutAttribute::left),
      LayoutConstraint::make(viewport, LayoutAttribute::top, *content, LayoutAttribute::top),
      LayoutConstraint::make(viewport, LayoutAttribute::right, *content, LayoutAttribute::right, -kColumnWidth),
      LayoutConstraint::make(viewport, LayoutAttribute::bottom, *content, LayoutAttribute::bottom, kBarHeight),
      LayoutConstraint::make(column, LayoutAttribute::top, *content, LayoutAttribute::top),
      LayoutConstraint::make(column, LayoutAttribute::right, *content, LayoutAttribute::right),
      LayoutConstraint::make(column, LayoutAttribute::width, kColumnWidth),
      LayoutConstraint::make(column, LayoutAttribute::bottom, *content, LayoutAttribute::bottom, kBarHeight),
      LayoutConstraint::make(bar, LayoutAttribute::left, *content, LayoutAttribute::left),
      LayoutConstraint::make(bar, LayoutAttribute::bottom, *content, LayoutAttribute::bottom),
      LayoutConstraint::make(bar, LayoutAttribute::right, column, LayoutAttribute::right),
      LayoutConstraint::make(bar, LayoutAttribute::height, kBarHeight),
      LayoutConstraint::make(panel, LayoutAttribute::top, *content, LayoutAttribute::top),
      LayoutConstraint::make(panel, LayoutAttribute::bottom, *content, LayoutAttribute::bottom),
      LayoutConstraint::make(panel, LayoutAttribute::right, *content, LayoutAttribute::right),
      views.keyMappingPanelWidthConstraint,
  });
  return views;
}

}  // namespace kz
