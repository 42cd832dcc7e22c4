/*
 * Drives the launch screen from its first appearance to its completion handler. The test plays the
 * package store: the controller asks FakeLaunchStore for a download, and the test then calls the
 * stored completion's callbacks for progress, steps, success or failure. Delays pass only when the
 * test advances the fake loop, so both sides of a delay can be checked.
 */
#include "shell_fixture.h"

#include "platform/ui/text_metrics.h"

namespace kz::testing {
namespace {

// Each test gets a new fixture, so settings, store and completion count start fresh; a test that
// loops over rows has to reset them itself.
class LaunchScreenTest : public ShellFixture {
 protected:
  // A shown launch screen whose download has started.
  std::unique_ptr<LaunchViewController> started(std::optional<std::string> version = "0.9") {
    // The address and version are set before the screen appears, and the loop then moves by
    // exactly the start delay, so store_.downloads[0] exists when this returns. Passing nullopt
    // leaves the controller without a version.
    auto controller = std::make_unique<LaunchViewController>(launchCollaborators());
    controller->urlString = "https://x/p.zip";
    controller->webVersion = std::move(version);
    controller->completionHandler = [this] { ++completions_; };
    controller->view();
    controller->viewDidAppear();
    loop_.advance(LaunchViewController::kStartDelay);
    return controller;
  }

  void settle() {
    // One second is more than the finish delay of half a second, so a pending completion handler
    // has run by the end.
    loop_.advance(std::chrono::seconds(1));
    loop_.runUntilIdle();
  }

  int completions_ = 0;
};

TEST_F(LaunchScreenTest, BuildsTheCardWithItsTextsAndGradient) {
  LaunchViewController controller(launchCollaborators());
  const auto& view = controller.view();
  EXPECT_EQ(view->frame().size, LaunchViewController::kSize);
  EXPECT_EQ(controller.titleLabel().stringValue(), "Tessaly");
  EXPECT_EQ(controller.subtitleLabel().stringValue(), "远程设备控制");
  EXPECT_EQ(controller.statusLabel().stringValue(), "正在启动...");
  EXPECT_EQ(controller.versionLabel().stringValue(), "版本 1.2.0");
  EXPECT_EQ(controller.logoImageView().imageName(), "AppIcon");
  ASSERT_EQ(controller.containerView()->colors().size(), 2u);
  EXPECT_DOUBLE_EQ(controller.containerView()->colors()[1].green, 184.0 / 255);
  EXPECT_DOUBLE_EQ(controller.progressBar().maxValue(), 1);
  EXPECT_EQ(controller.logoImageView().frame().size, (platform::ui::Size{120, 120}));
  EXPECT_DOUBLE_EQ(controller.logoImageView().frame().midX(), 300);
  EXPECT_TRUE(log_.hasLineEndingWith("✅ LaunchViewController 已加载"));
}

TEST_F(LaunchScreenTest, WithoutTheApplicationIconTheLogoShowsTheSystemSymbol) {
  // The fixture's lookup now denies every name that is not empty, "app.fill" included, yet the
  // logo still takes that name.
  hasIcon_ = false;
  LaunchViewController controller(launchCollaborators());
  controller.view();
  EXPECT_EQ(controller.logoImageView().imageName(), "app.fill");
}

TEST_F(LaunchScreenTest, StartsTheDownloadAfterTheDelayWithTheDefaultVersion) {
  // Built by hand because started() sets a version and runs through the whole delay, and this test
  // needs neither.
  auto controller = std::make_unique<LaunchViewController>(launchCollaborators());
  controller->view();
  controller->viewDidAppear();
  // One millisecond short of the delay nothing may have been requested; the next millisecond
  // brings exactly one download.
  loop_.advance(LaunchViewController::kStartDelay - std::chrono::milliseconds(1));
  EXPECT_TRUE(store_.downloads.empty());
  loop_.advance(std::chrono::milliseconds(1));
  ASSERT_EQ(store_.downloads.size(), 1u);
  EXPECT_EQ(store_.downloads[0].version, "1.0");
  EXPECT_TRUE(controller->loadingIndicator().isAnimating());
  EXPECT_TRUE(log_.hasLineEndingWith("🎬 开始加载动画"));
}

TEST_F(LaunchScreenTest, ProgressAndStepsReachTheBarAndTheStatusLine) {
  auto controller = started();
  // A reference into the downloads vector, valid only as long as no further download is added.
  auto& completion = store_.downloads[0].completion;
  DownloadProgress progress;
  progress.overallProgress = 0.4;
  progress.currentStep = DownloadStep::downloading;
  completion.onProgress(progress);
  completion.onStepChanged(DownloadStep::extracting);
  settle();
  EXPECT_DOUBLE_EQ(controller->progressBar().doubleValue(), 0.4);
  EXPECT_EQ(controller->statusLabel().stringValue(), "正在解压");
  // The line has to be fully opaque again once the step change has settled.
  EXPECT_DOUBLE_EQ(controller->statusLabel().alphaValue(), 1);
  EXPECT_TRUE(log_.hasLineEndingWith("步骤变更: 正在解压 [3/5]"));
  // A failure has no place among the five steps and is written as -1.
  EXPECT_EQ(stepChangeLine(DownloadStep::failed), "步骤变更: 失败 [-1/5]");
  EXPECT_EQ(stepChangeLine(DownloadStep::completed), "步骤变更: 全部完成 [5/5]");
}

TEST_F(LaunchScreenTest, CompletionSavesTheVersionAndCallsTheHandlerOnceHalfASecondLater) {
  auto controller = started();
  store_.downloads[0].completion.onCompleted("/web/0.9/pc/index.html");
  // The repeated report must not call the handler a second time; the count of 1 at the end proves
  // it.
  store_.downloads[0].completion.onCompleted("/web/0.9/pc/index.html");
  // Saving the version, finishing and stopping the indicator happen inside onCompleted; only the
  // handler waits for the delay.
  EXPECT_EQ(settings_.string(SettingsKey::webVersion), "0.9");
  EXPECT_TRUE(controller->didFinishLoading());
  EXPECT_FALSE(controller->loadingIndicator().isAnimating());
  loop_.advance(LaunchViewController::kFinishDelay - std::chrono::milliseconds(1));
  EXPECT_EQ(completions_, 0);
  settle();
  EXPECT_EQ(completions_, 1);
  EXPECT_EQ(controller->statusLabel().stringValue(), "启动完成 ✓");
}

TEST_F(LaunchScreenTest, WithoutAVersionTheSavedVersionIsTheFallback) {
  auto controller = started(std::nullopt);
  store_.downloads[0].completion.onCompleted("/web/x/pc/index.html");
  // What is saved here is "0.0.1", not the "1.0" that a download without a version asks for.
  EXPECT_EQ(settings_.string(SettingsKey::webVersion), "0.0.1");
}

// The fallback chain after a failed download: the built-in package, the installed content, else the failure text;
// the completion handler runs in every case.
TEST_F(LaunchScreenTest, FailureFallbackChain) {
  const struct {
    const char* name;
    bool bundled;
    bool ready;
    bool finished;
    const char* status;
    const char* warning;
  } cases[] = {
      {"built-in", true, false, true, "启动完成 ✓", "⚠️ 下载失败，已回退到内置 Web 包 0.6.87"},
      {"installed", false, true, true, "启动完成 ✓", "⚠️ 下载失败，已回退到本地 Web 内容"},
      {"nothing", false, false, false, "Web 资源下载失败：boom", nullptr},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // A new store makes downloads[0] belong to this row. The count and the saved version are
    // cleared too, because the fixture lives through all rows.
    store_ = FakeLaunchStore{};
    store_.bundledEntry = row.bundled ? std::optional<std::filesystem::path>("/web/0.6.87/pc/index.html") : std::nullopt;
    store_.ready = row.ready;
    completions_ = 0;
    settings_.set(std::nullopt, SettingsKey::webVersion);
    auto controller = started();
    DownloadProgress progress;
    progress.overallProgress = 0.7;
    // Moves the bar off zero first, so the check for 0 in the last row shows a reset and not a bar
    // that never moved.
    store_.downloads[0].completion.onProgress(progress);
    store_.downloads[0].completion.onFailed(platform::Error("test", 1, "boom"));
    // The handler is never called from inside onFailed, whichever fallback applies; it comes
    // through the loop.
    EXPECT_EQ(completions_, 0);
    settle();
    EXPECT_EQ(controller->didFinishLoading(), row.finished);
    EXPECT_EQ(controller->statusLabel().stringValue(), row.status);
    EXPECT_FALSE(controller->loadingIndicator().isAnimating());
    if (row.warning) {
      EXPECT_TRUE(log_.hasLineEndingWith(row.warning));
    }
    if (!row.finished) {
      EXPECT_DOUBLE_EQ(controller->progressBar().doubleValue(), 0);
    }
    // The controller saves nothing on a fallback.
    EXPECT_FALSE(settings_.string(SettingsKey::webVersion));
    EXPECT_EQ(completions_, 1);
  }
}

// Line heights as the estimate gives them and as a desktop font at 96 dpi with a Chinese fallback font does: the
// column from the logo to the status line stays inside the card, in its order, above the version label, and the
// status line keeps a line's height when it shows a long failure text.
TEST_F(LaunchScreenTest, EveryViewStaysInsideTheCardWithoutOverlapping) {
  namespace ui = platform::ui;
  const struct {
    const char* name;
    double lineHeightPerPoint;  // 0: the built-in estimate
  } cases[] = {{"estimate", 0}, {"desktop font", 1.95}, {"large fallback font", 2.4}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    if (row.lineHeightPerPoint > 0) {
      // Only the height is replaced, the width stays the estimate: a 12-point line at 1.95 is 23.4
      // high. The factor is copied into the lambda, which therefore does not depend on the row.
      host_.setTextMeasurer([perPoint = row.lineHeightPerPoint](const std::string& text, const ui::Font& font) {
        return ui::Size{ui::estimatedTextSize(text, font).width, font.pointSize * perPoint};
      });
    }
    store_ = FakeLaunchStore{};
    auto controller = started();
    // A run of 300 letters offers no space to break at, and the Chinese text after it adds
    // characters of another width.
    store_.downloads[0].completion.onFailed(
        platform::Error("test", 1, std::string(300, 'x') + " 服务器没有响应，请检查网络连接后重试"));
    settle();
    // Cleared before the ASSERT below can leave the test.
    host_.setTextMeasurer({});
    ASSERT_TRUE(controller->statusLabel().stringValue().starts_with("Web 资源下载失败："));

    // Frames are compared with this rectangle without conversion, so all the views must share the
    // card's coordinate space.
    const ui::Rect card{{0, 0}, LaunchViewController::kSize};
    // Listed from top to bottom; the loop over neighbouring pairs depends on this order.
    const ui::View* column[] = {&controller->logoImageView(),    &controller->titleLabel(),
                                &controller->subtitleLabel(),    &controller->loadingIndicator(),
                                &controller->progressBar(),      &controller->statusLabel(),
                                &controller->versionLabel()};
    for (const ui::View* view : column) {
      const ui::Rect frame = view->frame();
      EXPECT_TRUE(frame.minX() >= card.minX() && frame.maxX() <= card.maxX() && frame.minY() >= card.minY() &&
                  frame.maxY() <= card.maxY())
          << "frame y " << frame.minY() << " to " << frame.maxY();
    }
    // y grows upward: each view ends above the next one's top.
    for (std::size_t index = 1; index < std::size(column); ++index) {
      EXPECT_GE(column[index - 1]->frame().minY(), column[index]->frame().maxY()) << "views " << index - 1 << ", " << index;
    }
    // The estimate gives 1.2 points of height per point of font size, so the 12-point status line
    // needs 14.4 and the 36-point title 43.2. At 2.4 they need 28.8 and 86.4.
    const double perPoint = row.lineHeightPerPoint > 0 ? row.lineHeightPerPoint : 1.2;
    EXPECT_GE(controller->statusLabel().frame().size.height, 12 * perPoint);
    EXPECT_GE(controller->titleLabel().frame().size.height, 36 * perPoint);
  }
}

TEST_F(LaunchScreenTest, NothingRunsAfterTheControllerIsGone) {
  auto controller = started();
  // Moved into a local variable, so the callbacks can still be called after the controller has
  // been destroyed.
  auto completion = std::move(store_.downloads[0].completion);
  completion.onCompleted("/web/0.9/pc/index.html");
  // The completion handler is still waiting for its delay at this point; destroying the controller
  // must cancel it.
  controller.reset();
  settle();
  // A callback that comes late must neither reach the destroyed controller nor count a completion.
  completion.onFailed(platform::Error("test", 1, "late"));
  settle();
  EXPECT_EQ(completions_, 0);
}

}  // namespace
}  // namespace kz::testing
