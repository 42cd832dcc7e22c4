#pragma once

#include "support/play_test_support.h"
#include "support/player_window_fixture.h"

#include "keymapping/key_mapping_config_manager.h"
#include "keymapping/plan_export.h"
#include "platform/files.h"
#include "platform/http.h"
#include "player/key_mapping_panel_controls.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kz {

namespace fs = std::filesystem;
namespace ui = platform::ui;

inline constexpr const char* kGame = "com.demo.game";

// A tap as a plan file holds it: its key, its name and its point on the video.
ImportedKeyMapping importedTap(WindowsKeyCode windowsKey, MacKeyCode macKey, std::string name, NormalizedPoint point);

// A plan of the game's package with the mappings.
ImportedKeyMappingPlan packagePlan(std::string fileName, std::vector<ImportedKeyMapping> mappings);

// Every control of the panel whose tool tip or title is the text, depth first.
ui::Button* findButton(ui::View& root, const std::string& text);

// A player window with its key-mapping panel over a real plan store in a temporary home.
class KeyMappingPanelTest : public testing::PlayerWindowFixture {
 protected:
  KeyMappingPanelTest() {
    window = AspectRatioWindowController::create(
        {*h.communicator, active, h.loop, notifications, [](SettingsKey) { return std::optional<std::string>(); },
         [this](const std::string& line) { printed.push_back(line); }, [](const std::string&) {},
         KZ_SOURCE_RESOURCES_DIR, nullptr, {}, &store},
        7, "phone");
    window->window()->makeKeyAndOrderFront();
    // The video shows: the connection overlay no longer covers the markers.
    window->partsForTesting().connection.hideConnectionOverlay();
    window->window()->layoutIfNeeded();
  }

  KeyMappingViewModel& model() { return window->partsForTesting().keyMappingViewModel; }
  KeyMappingPanel& panel() { return *window->partsForTesting().panelHost.keyMappingPanelController(); }
  ui::Window& w() { return *window->window(); }
  ui::View& panelView() { return *window->partsForTesting().state.views.keyMappingPanel; }
  ui::Button& button(const std::string& text) {
    ui::Button* found = findButton(panelView(), text);
    EXPECT_NE(found, nullptr) << text;
    return *found;
  }

  void openPanel() {
    window->partsForTesting().panelHost.setKeyMappingPanelVisible(true);
    layOut();
  }
  // A layout pass, and the marker refresh that a new size of the video asks for.
  void layOut() {
    w().layoutIfNeeded();
    h.loop.runUntilIdle();
    w().layoutIfNeeded();
  }

  // Runs the action and waits for the store's work queue and the completion it posts, which writes the status.
  void runAndSettle(const std::function<void()>& action) {
    const std::string waiting = "(waiting for the plan store)";
    model().keyMappingStatusText = waiting;
    action();
    EXPECT_TRUE(h.loop.runUntil([&] { return model().keyMappingStatusText != waiting; }));
  }

  fs::path customFolder() const {
    return home.folders().applicationSupport() / "KZCloud" / "keymapping" / "custom";
  }
  void writeCustomPlan(const std::string& fileName) {
    auto item = KeyMappingItem::make(KeyMappingType::tap, {0.5, 0.5});
    item.windowsKey = 81;
    item.keyDisplayName = "Q";
    fs::create_directories(customFolder());
    ASSERT_TRUE(platform::writeFileAtomically(customFolder() / fileName, *exportWindowsPlanJSON({item}, {})).ok());
  }
  ImportedKeyMappingPlan customPlan(const std::string& fileName) {
    return ImportedKeyMappingPlan{fileName, kGame, {}, {}, KeyMappingPlanSource::custom};
  }

  ui::Point windowPointOf(const ui::View& view, ui::Point local) { return view.convertPointToWindow(local); }
  ui::Point centreOf(const ui::View& view) {
    return windowPointOf(view, {view.frame().size.width / 2, view.frame().size.height / 2});
  }
  void mouse(ui::EventType type, ui::Point point) { w().handleMouseEvent(ui::Event::mouse(type, point)); }

  testing::TempHome home;
  platform::HttpClient http{h.loop};
  KeyMappingConfigManager store{h.loop, http,
                                KeyMappingConfigManager::Configuration{home.folders().applicationSupport(),
                                                                       home.root() / "none.rcc", "http://127.0.0.1:9/x"},
                                [](const std::string&) {}};
  std::shared_ptr<AspectRatioWindowController> window;
};

}  // namespace kz
