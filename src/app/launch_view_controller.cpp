#include "app/launch_view_controller.h"

#include "foundation/kz_log.h"
#include "platform/ui/named_images.h"

#include <fmt/format.h>

#include <algorithm>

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

// The height a one-line label of this point size takes.
double lineHeight(const ui::TextField& label) { return std::ceil(label.font().pointSize * 1.25); }

}  // namespace

std::string stepChangeLine(DownloadStep step) {
  return fmt::format("步骤变更: {} [{}/5]", rawValue(step), stepNumber(step));
}

LaunchViewController::LaunchViewController(Collaborators collaborators) : c_(std::move(collaborators)) {}

LaunchViewController::~LaunchViewController() { logApp("🗑️ LaunchViewController 已释放"); }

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
  layoutViews();
}

// The column below the logo, each view centred, in the container's coordinates (y grows upward).
void LaunchViewController::layoutViews() {
  const double width = kSize.width;
  const double midY = kSize.height / 2;
  auto place = [width](ui::View& view, double viewWidth, double height, double top) {
    view.setFrame(ui::Rect{{(width - viewWidth) / 2, top - height}, {viewWidth, height}});
  };
  const double logoTop = midY + 60 + 60;  // centre 60 above the container's, height 120
  place(*logoImageView_, 120, 120, logoTop);
  double top = logoTop - 120 - 20;
  place(*titleLabel_, width, lineHeight(*titleLabel_), top);
  top -= lineHeight(*titleLabel_) + 8;
  place(*subtitleLabel_, width, lineHeight(*subtitleLabel_), top);
  top -= lineHeight(*subtitleLabel_) + 40;
  place(*loadingIndicator_, 32, 32, top);
  top -= 32 + 20;
  place(*progressBar_, 300, 6, top);
  top -= 6 + 12;
  place(*statusLabel_, 400, lineHeight(*statusLabel_), top);
  place(*versionLabel_, width, lineHeight(*versionLabel_), 20 + lineHeight(*versionLabel_));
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
  logoImageView_->layer()->setTransform(ui::AffineTransform::scale(0.5, 0.5));
  logoImageView_->setAlphaValue(0);
  logoScale_ = ui::Animation(c_.mainQueue, logoImageView_, ui::Animation::Property::scale, 0.5, 1, kLogoAnimation);
  logoFade_ = ui::Animation(c_.mainQueue, logoImageView_, ui::Animation::Property::alpha, 0, 1, kLogoAnimation);
}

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
    queue->post([fallBack, description]() mutable { fallBack(description); });
  };
  c_.store.downloadWebContent(urlString.value_or(""), webVersion.value_or("1.0"), std::move(completion));
}

void LaunchViewController::handleProgress(const DownloadProgress& progress) {
  logApp(fmt::format("总进度: {}%", progress.overallProgress * 100));
  logApp("当前步骤: " + std::string(rawValue(progress.currentStep)));
  logApp("状态: " + progress.statusMessage);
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
  barTween_.stop();
  progressBar_->setDoubleValue(0);
  completeAfterDelay();
}

void LaunchViewController::finishLoading(bool saveVersion) {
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

void LaunchViewController::completeAfterDelay() {
  c_.mainQueue.postAfter(kFinishDelay, guard_.wrap([this] {
    if (completionHandler) completionHandler();
  }));
}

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
