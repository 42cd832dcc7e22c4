#pragma once

#include "app/tween.h"
#include "foundation/gradient_view.h"
#include "foundation/settings_manager.h"
#include "platform/main_queue.h"
#include "platform/ui/animation.h"
#include "platform/ui/controls.h"
#include "platform/weak_guard.h"
#include "webcontent/web_content_manager.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kz {

// What the launch screen asks of the web package store.
class LaunchPackageStore {
 public:
  virtual ~LaunchPackageStore() = default;
  virtual void downloadWebContent(const std::string& address, const std::string& version,
                                  DownloadCompletion completion) = 0;
  // The built-in package's entry page once it is installed and in use, or none.
  virtual std::optional<std::filesystem::path> useBundledWebContent() = 0;
  // Looks at the installed content again and answers whether it is ready.
  virtual bool checkWebContentReady() = 0;
};

// The store of the running client.
class WebContentLaunchStore final : public LaunchPackageStore {
 public:
  explicit WebContentLaunchStore(WebContentManager& manager) : manager_(manager) {}
  void downloadWebContent(const std::string& address, const std::string& version,
                          DownloadCompletion completion) override {
    manager_.downloadWebContent(address, version, std::move(completion));
  }
  std::optional<std::filesystem::path> useBundledWebContent() override { return manager_.useBundledWebContent(); }
  bool checkWebContentReady() override {
    manager_.checkWebContentReady();
    return manager_.isReady().value();
  }

 private:
  WebContentManager& manager_;
};

// The launch window's content: a card with the logo, the product name, a spinner, a progress bar and a status line,
// shown while the web package the main window needs is fetched. Falls back to the built-in package or to the
// installed content when the download fails, and always ends by calling the completion handler. Main thread only.
class LaunchViewController {
 public:
  static constexpr platform::ui::Size kSize{600, 400};
  static constexpr const char* kLogoImageName = "AppIcon";
  static constexpr const char* kFallbackLogoImageName = "app.fill";
  static constexpr const char* kBundledVersion = "0.6.87";
  static constexpr platform::Duration kStartDelay = std::chrono::milliseconds(300);
  static constexpr platform::Duration kFinishDelay = std::chrono::milliseconds(500);

  struct Collaborators {
    platform::MainQueue& mainQueue;
    LaunchPackageStore& store;
    SettingsManager& settings;
    // The running version shown at the bottom ("1.0.0" when unknown).
    std::string appVersion;
    // Whether the application has its icon; without it the logo shows the system symbol.
    std::function<bool(const std::string& imageName)> hasImage;
  };

  explicit LaunchViewController(Collaborators collaborators);
  ~LaunchViewController();
  LaunchViewController(const LaunchViewController&) = delete;
  LaunchViewController& operator=(const LaunchViewController&) = delete;

  std::optional<std::string> urlString;
  std::optional<std::string> webVersion;
  std::function<void()> completionHandler;

  // Builds the view tree (once) and answers its root.
  const std::shared_ptr<platform::ui::View>& view();
  void viewDidAppear();

  void startLoading();
  void updateStatusText(const std::string& text);
  void finishLoading(bool saveVersion);

  bool didFinishLoading() const { return didFinishLoading_; }
  int currentStep() const { return currentStep_; }
  GradientView* containerView() const { return containerView_.get(); }
  platform::ui::ImageView& logoImageView() const { return *logoImageView_; }
  platform::ui::TextField& titleLabel() const { return *titleLabel_; }
  platform::ui::TextField& subtitleLabel() const { return *subtitleLabel_; }
  platform::ui::TextField& statusLabel() const { return *statusLabel_; }
  platform::ui::TextField& versionLabel() const { return *versionLabel_; }
  platform::ui::ProgressIndicator& loadingIndicator() const { return *loadingIndicator_; }
  platform::ui::ProgressIndicator& progressBar() const { return *progressBar_; }

 private:
  void loadView();
  void setupGradient();
  void setupUI();
  void layoutViews();
  void startLogoAnimation();
  void handleProgress(const DownloadProgress& progress);
  void handleStep(DownloadStep step);
  void fallBackAfterFailure(const std::string& description);
  void completeAfterDelay();

  Collaborators c_;
  std::shared_ptr<GradientView> containerView_;
  std::shared_ptr<platform::ui::View> root_;
  std::shared_ptr<platform::ui::ImageView> logoImageView_;
  std::shared_ptr<platform::ui::TextField> titleLabel_;
  std::shared_ptr<platform::ui::TextField> subtitleLabel_;
  std::shared_ptr<platform::ui::ProgressIndicator> loadingIndicator_;
  std::shared_ptr<platform::ui::ProgressIndicator> progressBar_;
  std::shared_ptr<platform::ui::TextField> statusLabel_;
  std::shared_ptr<platform::ui::TextField> versionLabel_;
  int currentStep_ = 0;
  bool didFinishLoading_ = false;
  platform::ui::Animation logoFade_;
  platform::ui::Animation logoScale_;
  platform::ui::Animation statusFade_;
  platform::ui::Animation statusFadeIn_;
  Tween barTween_;
  platform::WeakGuard guard_;  // last: delayed steps and store callbacks end quietly once the controller is gone
};

// The text of a step change line: "步骤变更: <text> [<n>/5]", n from 0 to 5, -1 for the failure.
std::string stepChangeLine(DownloadStep step);

}  // namespace kz
