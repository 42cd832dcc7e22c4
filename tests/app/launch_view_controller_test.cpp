#include "shell_fixture.h"

namespace kz::testing {
namespace {

class LaunchScreenTest : public ShellFixture {
 protected:
  // A shown launch screen whose download has started.
  std::unique_ptr<LaunchViewController> started(std::optional<std::string> version = "0.9") {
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
  // The logo's centre sits 60 points above the card's.
  EXPECT_DOUBLE_EQ(controller.logoImageView().frame().midY(), 200 + 60);
  EXPECT_TRUE(log_.hasLineEndingWith("✅ LaunchViewController 已加载"));
}

TEST_F(LaunchScreenTest, WithoutTheApplicationIconTheLogoShowsTheSystemSymbol) {
  hasIcon_ = false;
  LaunchViewController controller(launchCollaborators());
  controller.view();
  EXPECT_EQ(controller.logoImageView().imageName(), "app.fill");
}

TEST_F(LaunchScreenTest, StartsTheDownloadAfterTheDelayWithTheDefaultVersion) {
  auto controller = std::make_unique<LaunchViewController>(launchCollaborators());
  controller->view();
  controller->viewDidAppear();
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
  auto& completion = store_.downloads[0].completion;
  DownloadProgress progress;
  progress.overallProgress = 0.4;
  progress.currentStep = DownloadStep::downloading;
  completion.onProgress(progress);
  completion.onStepChanged(DownloadStep::extracting);
  settle();
  EXPECT_DOUBLE_EQ(controller->progressBar().doubleValue(), 0.4);
  EXPECT_EQ(controller->statusLabel().stringValue(), "正在解压");
  EXPECT_DOUBLE_EQ(controller->statusLabel().alphaValue(), 1);
  EXPECT_TRUE(log_.hasLineEndingWith("步骤变更: 正在解压 [3/5]"));
  EXPECT_EQ(stepChangeLine(DownloadStep::failed), "步骤变更: 失败 [-1/5]");
  EXPECT_EQ(stepChangeLine(DownloadStep::completed), "步骤变更: 全部完成 [5/5]");
}

TEST_F(LaunchScreenTest, CompletionSavesTheVersionAndCallsTheHandlerOnceHalfASecondLater) {
  auto controller = started();
  store_.downloads[0].completion.onCompleted("/web/0.9/pc/index.html");
  store_.downloads[0].completion.onCompleted("/web/0.9/pc/index.html");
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
    store_ = FakeLaunchStore{};
    store_.bundledEntry = row.bundled ? std::optional<std::filesystem::path>("/web/0.6.87/pc/index.html") : std::nullopt;
    store_.ready = row.ready;
    completions_ = 0;
    settings_.set(std::nullopt, SettingsKey::webVersion);
    auto controller = started();
    DownloadProgress progress;
    progress.overallProgress = 0.7;
    store_.downloads[0].completion.onProgress(progress);
    store_.downloads[0].completion.onFailed(platform::Error("test", 1, "boom"));
    EXPECT_EQ(completions_, 0);
    settle();
    EXPECT_EQ(controller->didFinishLoading(), row.finished);
    EXPECT_EQ(controller->statusLabel().stringValue(), row.status);
    EXPECT_FALSE(controller->loadingIndicator().isAnimating());
    if (row.warning) EXPECT_TRUE(log_.hasLineEndingWith(row.warning));
    if (!row.finished) EXPECT_DOUBLE_EQ(controller->progressBar().doubleValue(), 0);
    // The controller saves nothing on a fallback.
    EXPECT_FALSE(settings_.string(SettingsKey::webVersion));
    EXPECT_EQ(completions_, 1);
  }
}

TEST_F(LaunchScreenTest, NothingRunsAfterTheControllerIsGone) {
  auto controller = started();
  auto completion = std::move(store_.downloads[0].completion);
  completion.onCompleted("/web/0.9/pc/index.html");
  controller.reset();
  settle();
  completion.onFailed(platform::Error("test", 1, "late"));
  settle();
  EXPECT_EQ(completions_, 0);
}

}  // namespace
}  // namespace kz::testing
