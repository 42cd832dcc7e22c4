/*
 * Builds the launch card, runs the package download behind it and reports when the launch step is
 * over. The first call to view() creates the views, and it has to come before viewDidAppear(),
 * whose delayed step starts the logo animation, the spinner and the download. Progress reports
 * move the bar and step changes replace the status text. Success goes straight to finishLoading(),
 * while a failure first tries the content at hand; either way completeAfterDelay() then calls the
 * completion handler.
 */
#include "app/launch_view_controller.h"

#include "foundation/kz_log.h"
#include "platform/ui/named_images.h"
#include "platform/ui/text_metrics.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace kz {
namespace {

namespace ui = platform::ui;

void logApp(const std::string& text, LogLevel level = LogLevel::info) { KZLog(text, LogTag::app, level); }

constexpr ui::Color kGradientTop = ui::Color::calibratedRGB(1.0, 250.0 / 255, 242.0 / 255, 1);
constexpr ui::Color kGradientBottom = ui::Color::calibratedRGB(1.0, 184.0 / 255, 61.0 / 255, 1);
constexpr platform::Duration kLogoAnimation = std::chrono::milliseconds(800);
constexpr platform::Duration kBarAnimation = std::chrono::milliseconds(300);
constexpr platform::Duration kStatusFade = std::chrono::milliseconds(200);

std::shared_ptr<ui::TextField> makeCentredLabel(const std::string& text, double size, double weight,
                                                ui::Color colour) {
  auto label = ui::TextField::makeLabel(text);
  label->setFont(ui::Font::system(size, weight));
  label->setTextColor(colour);
  label->setAlignment(ui::TextAlignment::center);
  return label;
}

// Room around the column: it starts no higher than this below the card's top, and ends this far above the
// version label.
constexpr double kColumnTopMargin = 20;
constexpr double kColumnClearance = 8;
constexpr double kVersionBottomMargin = 20;
constexpr double kLogoSide = 120;
constexpr double kSpinnerSide = 32;
constexpr double kProgressBarWidth = 300;
constexpr double kProgressBarHeight = 6;
constexpr double kStatusWidth = 400;

// The height one line of the label's font takes, measured with Latin, Chinese and symbol glyphs so that every
// text the label shows fits (the status line holds all of them in turn).
double lineHeight(const ui::TextField& label) {
  return std::ceil(ui::measureText("Ag国✓", label.font()).height);
}

}  // namespace

std::string stepChangeLine(DownloadStep step) {
  return fmt::format("步骤变更: {} [{}/5]", rawValue(step), stepNumber(step));
}

LaunchViewController::LaunchViewController(Collaborators collaborators) : c_(std::move(collaborators)) {}

LaunchViewController::~LaunchViewController() { logApp("🗑️ LaunchViewController 已释放"); }

// The container doubles as the mark that the tree is built, so later calls return the same root.
// The view accessors in the header dereference pointers that stay null until this has run.
const std::shared_ptr<ui::View>& LaunchViewController::view() {
  if (!containerView_) {
    loadView();
    setupGradient();
    setupUI();
    logApp("✅ LaunchViewController 已加载");
  }
  return root_;
}

void LaunchViewController::loadView() {
  containerView_ = std::make_shared<GradientView>(ui::Rect{{0, 0}, kSize});
  containerView_->setWantsLayer(true);
  root_ = containerView_;
}

// The container is the shared gradient view: its gradient layer is the first sublayer and follows its bounds.
void LaunchViewController::setupGradient() {
  containerView_->setStartPoint({0, 0});
  containerView_->setEndPoint({1, 1});
  containerView_->setColors({kGradientTop, kGradientBottom});
}

void LaunchViewController::setupUI() {
  // Without a hasImage callback the icon is taken to exist; the fallback symbol is used only when
  // the callback says no.
  const bool hasIcon = !c_.hasImage || c_.hasImage(kLogoImageName);
  logoImageView_ = ui::ImageView::make(hasIcon ? kLogoImageName : kFallbackLogoImageName);
  if (!hasIcon) logoImageView_->setToolTip("App Icon");
  logoImageView_->setImageScaling(ui::ImageView::Scaling::proportionallyUpOrDown);
  logoImageView_->setWantsLayer(true);
  logoImageView_->layer()->setShadow(ui::Shadow{ui::Color::calibratedWhite(0, 1), 0.3, {0, -5}, 15});

  titleLabel_ = makeCentredLabel("Tessaly", 36, 0.4, ui::Color::calibratedWhite(1, 1));
  subtitleLabel_ = makeCentredLabel("远程设备控制", 14, 0, ui::Color::calibratedWhite(1, 0.8));
  loadingIndicator_ = ui::ProgressIndicator::makeSpinner();
  loadingIndicator_->setDisplayedWhenStopped(false);
  // The range 0 to 1 matches the clamped fraction that handleProgress() feeds the bar.
  progressBar_ = ui::ProgressIndicator::makeBar(0, 1);
  progressBar_->setIndeterminate(false);
  progressBar_->setDoubleValue(0);
  statusLabel_ = makeCentredLabel("正在启动...", 12, 0, ui::Color::calibratedWhite(1, 0.9));
  const std::string version = c_.appVersion.empty() ? "1.0.0" : c_.appVersion;
  versionLabel_ = makeCentredLabel("版本 " + version, 10, 0, ui::Color::calibratedWhite(1, 0.5));
  for (const auto& view : std::initializer_list<std::shared_ptr<ui::View>>{
           logoImageView_, titleLabel_, subtitleLabel_, loadingIndicator_, progressBar_, statusLabel_,
           versionLabel_}) {
    containerView_->addSubview(view);
  }
  // Comes last because the layout measures the labels with the fonts set above.
  layoutViews();
}

// The column from the logo down to the status line, each view centred. The designed spacing puts the logo's centre
// 60 points above the card's, but with real line heights the column then runs past the version label and out of
// the card; so the column rises (never above the top margin) and, when it still does not fit, its gaps shrink
// evenly. Sizes, order and the version label's place stay as designed. Frames are in the container's coordinates
// (y grows upward); positions below are measured from the card's top edge.
void LaunchViewController::layoutViews() {
  const double width = kSize.width;
  const double height = kSize.height;
  // Turns a distance from the top into the container's upward y. The version label, placed at 400
  // - 20 - h from the top, gets y = 20 for any line height h.
  auto place = [width, height](ui::View& view, double viewWidth, double viewHeight, double fromTop) {
    view.setFrame(ui::Rect{{(width - viewWidth) / 2, height - fromTop - viewHeight}, {viewWidth, viewHeight}});
  };
  const double versionHeight = lineHeight(*versionLabel_);
  const double versionTop = height - kVersionBottomMargin - versionHeight;
  place(*versionLabel_, width, versionHeight, versionTop);

  struct Row {
    ui::View& view;
    double width;
    double height;
    double gapAbove;
  };
  // Listed from top to bottom, as the loops below add up heights in this order. The gaps total
  // 100, so the division by them further down is never by zero.
  const Row rows[] = {
      {*logoImageView_, kLogoSide, kLogoSide, 0},
      {*titleLabel_, width, lineHeight(*titleLabel_), 20},
      {*subtitleLabel_, width, lineHeight(*subtitleLabel_), 8},
      {*loadingIndicator_, kSpinnerSide, kSpinnerSide, 40},
      {*progressBar_, kProgressBarWidth, kProgressBarHeight, 20},
      {*statusLabel_, kStatusWidth, lineHeight(*statusLabel_), 12},
  };
  double content = 0;
  double gaps = 0;
  for (const Row& row : rows) {
    content += row.height;
    gaps += row.gapAbove;
  }
  // 400 / 2 - 60 - 120 / 2 = 80: the logo's top edge in the designed place, with its centre at
  // 140.
  const double designedTop = height / 2 - 60 - kLogoSide / 2;
  // The height the column may fill, from the top margin down to the clearance above the version
  // label.
  const double room = versionTop - kColumnClearance - kColumnTopMargin;
  // Spare height moves the column down from the top margin, but no further than the designed
  // place, so top stays between 20 and 80. With room 338 and content 234, the spare is 338 - 234 -
  // 100 = 4 and top is 24.
  const double top = std::clamp(room - content - gaps, 0.0, designedTop - kColumnTopMargin) + kColumnTopMargin;
  // Gaps shrink only once the column already sits at the top margin. With room 338 and content 258
  // the spare is -20, so top is 20 and the scale is 80 / 100 = 0.8: the gap of 40 above the
  // spinner becomes 32.
  const double gapScale = std::clamp((room - content) / gaps, 0.0, 1.0);
  double fromTop = top;
  for (const Row& row : rows) {
    fromTop += row.gapAbove * gapScale;
    place(row.view, row.width, row.height, fromTop);
    fromTop += row.height;
  }
}

void LaunchViewController::viewDidAppear() {
  logApp("✅ LaunchViewController 已显示");
  c_.mainQueue.postAfter(kStartDelay, guard_.wrap([this] {
    logApp("🎬 开始加载动画");
    startLogoAnimation();
    loadingIndicator_->startAnimation();
    startLoading();
  }));
}

void LaunchViewController::startLogoAnimation() {
  // Set at once to the values both animations start from, so the logo is not seen at full size
  // first.
  logoImageView_->layer()->setTransform(ui::AffineTransform::scale(0.5, 0.5));
  logoImageView_->setAlphaValue(0);
  logoScale_ = ui::Animation(c_.mainQueue, logoImageView_, ui::Animation::Property::scale, 0.5, 1, kLogoAnimation);
  logoFade_ = ui::Animation(c_.mainQueue, logoImageView_, ui::Animation::Property::alpha, 0, 1, kLogoAnimation);
}

// Only the failure is moved to the main queue here. The other three callbacks go straight into the
// controller and its views, so the store has to deliver them on the main thread.
void LaunchViewController::startLoading() {
  DownloadCompletion completion;
  completion.onProgress = guard_.wrap([this](const DownloadProgress& progress) { handleProgress(progress); });
  completion.onStepChanged = guard_.wrap([this](DownloadStep step) { handleStep(step); });
  completion.onCompleted = guard_.wrap([this](const std::filesystem::path& entry) {
    logApp("✅ 完成！文件位置: " + entry.string());
    finishLoading(true);
  });
  // The failure may come from the store's queue: the fallback runs on the main queue.
  completion.onFailed = [queue = &c_.mainQueue, fallBack = guard_.wrap([this](const std::string& description) {
                           fallBackAfterFailure(description);
                         })](const platform::Error& error) {
    const std::string description = error.localizedDescription();
    logApp("❌ 失败: " + description, LogLevel::error);
    // Uses the captured queue pointer and the guarded fallback, not the controller itself, which
    // may be gone by the time the store reports.
    queue->post([fallBack, description]() mutable { fallBack(description); });
  };
  c_.store.downloadWebContent(urlString.value_or(""), webVersion.value_or("1.0"), std::move(completion));
}

void LaunchViewController::handleProgress(const DownloadProgress& progress) {
  logApp(fmt::format("总进度: {}%", progress.overallProgress * 100));
  logApp("当前步骤: " + std::string(rawValue(progress.currentStep)));
  logApp("状态: " + progress.statusMessage);
  // The tween starts from what the bar shows now, not from the last target, so reports that come
  // faster than 300 ms do not make it jump. If the bar is at 0.3 on its way to 0.4 and 0.6 is
  // reported, it runs from 0.3 to 0.6 and passes 0.45 at t = 0.5.
  const double from = progressBar_->doubleValue();
  const double to = std::clamp(progress.overallProgress, 0.0, 1.0);
  barTween_ = Tween(c_.mainQueue, kBarAnimation, [bar = progressBar_, from, to](double t) {
    bar->setDoubleValue(from + (to - from) * t);
  });
}

void LaunchViewController::handleStep(DownloadStep step) {
  logApp(stepChangeLine(step));
  updateStatusText(std::string(rawValue(step)));
}

// The built-in package is tried first, then whatever is already installed. Both count as a
// finished launch but save no version, as the requested one was not fetched. With neither, the
// error stays in the status line and the completion handler is still called, but
// didFinishLoading() remains false, which is how the two endings can be told apart.
void LaunchViewController::fallBackAfterFailure(const std::string& description) {
  if (c_.store.useBundledWebContent()) {
    logApp(std::string("⚠️ 下载失败，已回退到内置 Web 包 ") + kBundledVersion, LogLevel::warning);
    finishLoading(false);
    return;
  }
  if (c_.store.checkWebContentReady()) {
    logApp("⚠️ 下载失败，已回退到本地 Web 内容", LogLevel::warning);
    finishLoading(false);
    return;
  }
  updateStatusText("Web 资源下载失败：" + description);
  loadingIndicator_->stopAnimation();
  // Stopped before the reset, or a running tween's next step would overwrite the zero.
  barTween_.stop();
  progressBar_->setDoubleValue(0);
  completeAfterDelay();
}

void LaunchViewController::finishLoading(bool saveVersion) {
  // A repeated call does nothing, so the version is saved and the handler scheduled at most once
  // from here.
  if (didFinishLoading_) return;
  didFinishLoading_ = true;
  logApp("✅ 加载完成");
  updateStatusText("启动完成 ✓");
  loadingIndicator_->stopAnimation();
  if (saveVersion) {
    c_.settings.set(webVersion.value_or("0.0.1"), SettingsKey::webVersion);
  }
  completeAfterDelay();
}

// The 500 ms leave time for the last status text: 200 ms fading out and 200 ms fading in end at
// 400 ms. The handler is looked up when the delay ends, so one set in the meantime is still
// called.
void LaunchViewController::completeAfterDelay() {
  c_.mainQueue.postAfter(kFinishDelay, guard_.wrap([this] {
    if (completionHandler) completionHandler();
  }));
}

// Fades the old text out, swaps it while invisible, then fades the new one in; the label therefore
// holds the old text until the first fade ends. A fade-in still running is stopped first, as two
// animations would otherwise drive the same alpha. The fade-out begins at the current alpha, so an
// interrupted label at 0.4 goes from 0.4 to 0 without a flash.
void LaunchViewController::updateStatusText(const std::string& text) {
  statusFadeIn_.stop();
  statusFade_ = ui::Animation(c_.mainQueue, statusLabel_, ui::Animation::Property::alpha, statusLabel_->alphaValue(), 0,
                              kStatusFade, guard_.wrap([this, text] {
                                statusLabel_->setStringValue(text);
                                statusFadeIn_ = ui::Animation(c_.mainQueue, statusLabel_,
                                                            ui::Animation::Property::alpha, 0, 1, kStatusFade);
                              }));
}

}  // namespace kz
