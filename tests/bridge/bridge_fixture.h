/*
 * Gives a NativeWebView the surroundings it needs, using fakes for the web views, the run loop,
 * the alerts, the workspace and the open panel, and passes them to views through one shared
 * environment. The constructor puts the entry page on disk, and makeView then builds a view and
 * shows it that page. Handlers made by the setting factory write to journal_ and answer through
 * the view they were made for.
 */
#pragma once

#include "bridge/inspector_gate.h"
#include "bridge/installed_front_end.h"
#include "bridge/native_web_view.h"
#include "foundation/settings_manager.h"
#include "platform/files.h"
#include "platform/notification_center.h"
#include "platform/ui/headless_host.h"
#include "platform/user_defaults.h"
#include "platform/web/web_url.h"
#include "support/captured_log.h"
#include "support/fake_run_loop.h"
#include "support/fake_web_view.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kz::testing {

// Remembers every message it handles and, when asked, answers each through the reply sender of its view.
class RecordingHandler final : public Web2NativeMessageHandler {
 public:
  // The journal and the reply sender are borrowed, so both must outlive the handler. With a null
  // sender it only records.
  RecordingHandler(std::string name, std::vector<std::string>& journal, Native2WebMessageSending* replies)
      : name_(std::move(name)), journal_(journal), replies_(replies) {}

  void handle(const Web2NativeMessage& message) override {
    journal_.push_back(name_ + ":" + message.type);
    if (replies_ != nullptr) {
      // The request's macrequestid goes back unchanged, and the handler's name in the reply shows
      // which instance answered.
      replies_->send(Native2WebMessage{"response-" + message.type, message.macrequestid, name_, std::nullopt});
    }
  }

 private:
  std::string name_;
  std::vector<std::string>& journal_;
  Native2WebMessageSending* replies_;
};

// One application's worth of web view collaborators with fakes: the front end lives in "<home>/web", the local
// server on port 9989, the inspector's application value is scripted and the settings are real.
class BridgeFixture : public ::testing::Test {
 protected:
  BridgeFixture()
      : defaults_(platform::UserDefaults::suiteFile(home_.folders(), "bridge-test")),
        settings_(defaults_),
        gate_([this] { return applicationValue_; }, settings_),
        frontEnd_([this] { return std::vector<std::filesystem::path>{webRoot()}; },
                  []() -> std::optional<std::uint16_t> { return 9989; }),
        environment_{webViews_, loop_, notifications_, alerts_, gate_, frontEnd_, handlers_, workspace_, openPanel_} {
    alerts_.holdAnswers(true);
    std::filesystem::create_directories(webRoot() / "pc");
    EXPECT_TRUE(platform::writeFileAtomically(entryPage(), "<html></html>", 0600).ok());
    // The number is the count of web views created when the handler is made: with one created, its
    // journal lines start with "setting#1:".
    handlers_.setting = [this](NativeWebView& view) {
      return std::make_shared<RecordingHandler>("setting#" + std::to_string(webViews_.createdCount()), journal_,
                                                &view.replySender());
    };
  }

  std::filesystem::path webRoot() const { return home_.root() / "web"; }
  std::filesystem::path entryPage() const { return webRoot() / "pc" / "index.html"; }
  std::string entryURL() const { return platform::fileUrlFromPath(entryPage()); }

  // A view showing the entry page; the first one made is the main window's.
  std::unique_ptr<NativeWebView> makeView(Native2WebMessageSender* mainPageSender = nullptr) {
    auto view = std::make_unique<NativeWebView>(platform::ui::Rect{{0, 0}, {800, 600}}, environment_, mainPageSender);
    // The newest fake has index createdCount() - 1, so after the second view it is 1. The view
    // must be constructed first.
    fakeOf(webViews_.createdCount() - 1).showPage(entryURL());
    return view;
  }
  FakeWebView& fakeOf(size_t index) { return *webViews_.view(index); }

  // The gate asks for this value through a lambda, so a change also reaches a gate that is already
  // built.
  void allowInspector(std::optional<nlohmann::json> value) { applicationValue_ = std::move(value); }

  // Declaration order matters: defaults_ needs home_, settings_ needs defaults_, and environment_
  // comes after the members it is built from.
  TempHome home_;
  CapturedLog log_;
  FakeRunLoop loop_;
  platform::UserDefaults defaults_;
  SettingsManager settings_;
  std::optional<nlohmann::json> applicationValue_;
  InspectorGate gate_;
  InstalledFrontEnd frontEnd_;
  FakeWebViewFactory webViews_;
  platform::NotificationCenter notifications_;
  platform::ui::ScriptedAlerts alerts_;
  platform::ui::RecordingWorkspace workspace_;
  platform::ui::ScriptedOpenPanel openPanel_;
  PageHandlerFactory handlers_;
  std::vector<std::string> journal_;
  NativeWebViewEnvironment environment_;
};

}  // namespace kz::testing
