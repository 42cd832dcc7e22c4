/*
 * Supplies the collaborators that LaunchViewController and AppDelegate need, as lambdas that count
 * calls, keep completions or return what a field holds. A test sets the fields, makes the
 * controller or delegate, lets the loop run and then reads the counters. Downloads and version
 * requests stay open until the test answers them. The lambdas capture the fixture, so what is made
 * from them must not be used after it is gone.
 */
#pragma once

#include "app/app_delegate.h"
#include "app/launch_view_controller.h"
#include "foundation/settings_manager.h"
#include "platform/build_settings.h"
#include "platform/notification_center.h"
#include "platform/ui/application.h"
#include "platform/ui/headless_host.h"
#include "platform/user_defaults.h"
#include "support/captured_log.h"
#include "support/fake_run_loop.h"
#include "support/fake_user_identity.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kz::testing {

// A package store whose downloads the test finishes by hand.
class FakeLaunchStore final : public LaunchPackageStore {
 public:
  struct Download {
    std::string address;
    std::string version;
    DownloadCompletion completion;
  };

  void downloadWebContent(const std::string& address, const std::string& version,
                          DownloadCompletion completion) override {
    // Nothing is called back here; the request stays open until the test uses the stored
    // completion.
    downloads.push_back({address, version, std::move(completion)});
  }
  std::optional<std::filesystem::path> useBundledWebContent() override {
    ++bundledRequests;
    return bundledEntry;
  }
  bool checkWebContentReady() override {
    ++readyChecks;
    return ready;
  }

  std::vector<Download> downloads;
  // What useBundledWebContent returns; nullopt means there is no built-in package.
  std::optional<std::filesystem::path> bundledEntry;
  bool ready = false;
  int bundledRequests = 0;
  int readyChecks = 0;
};

// The application shell over the fake run loop and the headless host, with the network, the package store and
// the main window's content replaced by fakes the test drives.
class ShellFixture : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, so home_ must stay above defaults_, and
  // defaults_ above settings_.
  ShellFixture() : defaults_(platform::UserDefaults::suiteFile(home_.folders(), "shell-test")), settings_(defaults_) {}

  LaunchViewController::Collaborators launchCollaborators() {
    // With hasIcon_ false the lookup still accepts an empty name: "AppIcon" is missing, "" is not.
    return {loop_, store_, settings_, "1.2.0", [this](const std::string& name) { return hasIcon_ || name.empty(); }};
  }

  std::shared_ptr<AppDelegate> makeDelegate(std::string runningVersion = "1.2.0") {
    // Most entries read the fixture's fields when they are called. The running version and
    // serviceConfigured_ are copied here, so a test must set serviceConfigured_ before making the
    // delegate.
    return std::make_shared<AppDelegate>(AppDelegate::Collaborators{
        .mainQueue = loop_,
        .notifications = notifications_,
        .settings = [this]() -> SettingsManager& { return settings_; },
        .storedUser = [this]() -> const UserIdentityProviding& { return user_; },
        .language = [this]() -> LanguageManager& { return language_; },
        .runningVersion = std::move(runningVersion),
        .launchFacts = [this] { return LaunchFacts{"aa:bb", preferredLanguages_, "1000000001", "1.2.0"}; },
        .startServices =
            [this](ServiceStartHooks hooks) {
              // Error reporting counts as started at once, inside this call, while servicesReady
              // is kept for the test to run when it chooses.
              hooks.afterErrorReporting();
              servicesReady_ = std::move(hooks.servicesReady);
            },
        .createUpdateManager = [this] { ++updateManagers_; },
        .requestVersion =
            [this](AppDelegate::VersionCompletion completion) { versionRequests_.push_back(std::move(completion)); },
        .installedEntryPage = [this](const std::string& version) -> std::optional<std::filesystem::path> {
          // Recorded before the check, so versions that are not installed appear in the list too.
          // With "0.9" in installed_, the answer is /web/0.9/pc/index.html.
          lookedUp_.push_back(version);
          if (!installed_.count(version)) return std::nullopt;
          return std::filesystem::path("/web") / version / "pc/index.html";
        },
        .checkClientUpdateQuietly = [this](const VersionResponse&) { ++quietChecks_; },
        .checkClientUpdateManually = [this](const NetworkResult<VersionResponse>& result) {
          manualChecks_.push_back(result.ok());
        },
        .installMainContent = [this](platform::ui::Window&) -> AppDelegate::ContentOwner {
          ++mainContents_;
          // The number means nothing; it only gives the delegate a non-null owner to hold.
          return std::make_shared<int>(0);
        },
        .prepareMainContent =
            [this] {
              // Made once the services exist and before the local server has answered.
              preparedWhileServicesStarting_ = servicesReady_ && versionRequests_.empty();
              ++preparedContents_;
            },
        .dropPreparedMainContent = [this] { ++droppedContents_; },
        .makeLaunchScreen = [this] { return std::make_unique<LaunchViewController>(launchCollaborators()); },
        .newPlayerWindow = [this] { ++newWindows_; },
        .terminate = [this] { ++terminations_; },
        .stopServices = [this] { ++stops_; },
        .useBundledWebContent = [this] {
          // Separate from the store's own bundledEntry: this one answers the delegate, the other
          // one the launch screen.
          ++bundledUses_;
          return bundledEntry_;
        },
        .defaultWebPackageAddress = platform::BuildSettings::webPackageDefaultUrl(),
        .serviceConfigured = serviceConfigured_,
    });
  }

  // Answers the oldest outstanding version request.
  void answerVersion(NetworkResult<VersionResponse> result) {
    // Ends this helper before front() would be called on an empty vector; the calling test goes
    // on.
    ASSERT_FALSE(versionRequests_.empty());
    auto completion = std::move(versionRequests_.front());
    // The request is removed before its completion runs, so a new request made from inside the
    // completion joins the list without being disturbed.
    versionRequests_.erase(versionRequests_.begin());
    completion.run(std::move(result));
    loop_.runUntilIdle();
  }

  TempHome home_;
  FakeRunLoop loop_;
  // Takes loop_, so it must be declared after it; the same holds for application_ after host_.
  // Destruction runs the other way, so each object goes before the one it uses.
  CapturedLog log_{loop_};
  platform::ui::HeadlessWindowHost host_;
  platform::ui::Application application_{host_};
  platform::UserDefaults defaults_;
  SettingsManager settings_;
  platform::NotificationCenter notifications_;
  FakeUserIdentity user_;
  // Built from notifications_ and the temporary home, so both must stay declared above it.
  LanguageManager language_{notifications_, home_.root()};
  FakeLaunchStore store_;
  bool hasIcon_ = true;
  std::set<std::string> installed_;
  std::vector<std::string> lookedUp_;
  std::vector<AppDelegate::VersionCompletion> versionRequests_;
  std::function<void()> servicesReady_;
  int updateManagers_ = 0;
  int quietChecks_ = 0;
  // One entry for each manual check, true when the version request had succeeded.
  std::vector<bool> manualChecks_;
  int mainContents_ = 0;
  int preparedContents_ = 0;
  bool preparedWhileServicesStarting_ = false;
  int droppedContents_ = 0;
  int newWindows_ = 0;
  int terminations_ = 0;
  int stops_ = 0;
  bool serviceConfigured_ = true;
  std::vector<std::string> preferredLanguages_{"en-US"};
  std::optional<std::filesystem::path> bundledEntry_;
  int bundledUses_ = 0;
};

}  // namespace kz::testing
