/*
 * Shared ground for view model tests: builders for mappings, plans, items and key events, a plan
 * store that records instead of working, and a fixture that joins them to a model. The model takes
 * the fake run loop and the recording store by reference to its surroundings, so a test controls
 * time and sees selections without files or network. Calls of onChange are counted in changes.
 */
#pragma once

#include "keymapping/key_mapping_view_model.h"

#include "support/fake_run_loop.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kz::testing {

// Records what the view model asks of the plan store; it never answers.
class RecordingPlanStore final : public KeyMappingPlanStore {
 public:
  void loadKeyMappingPlans(std::string, PlansCompletion) override {}
  void selectPlan(std::string packageName, ImportedKeyMappingPlan plan) override {
    // Keeps the package name and the file name, which is enough to tell which plan was chosen; the
    // mappings are dropped.
    selections.emplace_back(std::move(packageName), plan.fileName);
  }
  void saveCustomPlan(std::string, std::optional<std::string>, std::string, PlanCompletion) override {}
  void renameCustomPlan(ImportedKeyMappingPlan, std::string, std::string, PlanCompletion) override {}
  void deleteCustomPlan(std::string, ImportedKeyMappingPlan, DeletionCompletion) override {}

  std::vector<std::pair<std::string, std::string>> selections;
};

// In an imported mapping a second key of 0 means there is none, while items express that with an
// empty optional.
inline ImportedKeyMapping importedTap(WindowsKeyCode windowsKey, std::optional<MacKeyCode> macKeyCode,
                                      std::string name, NormalizedPoint point, WindowsKeyCode second = 0) {
  ImportedKeyMapping mapping;
  mapping.type = ImportedKeyMapping::MappingType::tap;
  mapping.windowsKey = windowsKey;
  mapping.secondWindowsKey = second;
  mapping.displayName = std::move(name);
  mapping.macKeyCode = macKeyCode;
  mapping.normalizedPoint = point;
  return mapping;
}

// The package pattern is always "com.game", and the source is custom unless a test asks for
// another.
inline ImportedKeyMappingPlan plan(std::string fileName, std::vector<ImportedKeyMapping> mappings = {},
                                   KeyMappingPlanSource source = KeyMappingPlanSource::custom) {
  ImportedKeyMappingPlan result;
  result.fileName = std::move(fileName);
  result.packagePattern = "com.game";
  result.mappings = std::move(mappings);
  result.source = source;
  return result;
}

// The second key is given by its Windows code alone: no Mac code or name is set for it, and name
// goes unchanged into keyDisplayName.
inline KeyMappingItem tapItem(MacKeyCode keyCode, WindowsKeyCode windowsKey, std::string name,
                              std::optional<WindowsKeyCode> second = std::nullopt) {
  KeyMappingItem item = KeyMappingItem::make(KeyMappingType::tap, {0.3, 0.3});
  item.keyCode = keyCode;
  item.windowsKey = windowsKey;
  item.secondWindowsKey = second;
  item.keyDisplayName = std::move(name);
  return item;
}

// Relies on the defaults of a new move item, which bind W, A, S and D; tests that expect conflicts
// with those keys need them.
inline KeyMappingItem movePad() { return KeyMappingItem::make(KeyMappingType::move, {0.2, 0.7}); }

// Key events as the desktop host delivers them: the toolkit's key codes, characters without modifiers, and for
// modifier changes the flags after the change.
inline platform::ui::KeyEvent keyDown(std::uint16_t keyCode, std::string characters = "", std::uint64_t flags = 0) {
  // The characters are passed twice, so the text with modifiers and the text without them are the
  // same in these events.
  return platform::ui::Event::key(platform::ui::EventType::keyDown, keyCode, characters, characters, flags);
}
inline platform::ui::KeyEvent keyUp(std::uint16_t keyCode, std::string characters = "", std::uint64_t flags = 0) {
  return platform::ui::Event::key(platform::ui::EventType::keyUp, keyCode, characters, characters, flags);
}
inline platform::ui::KeyEvent flagsChanged(std::uint16_t keyCode, std::uint64_t flagsAfter) {
  // There is no separate event for a release: a modifier counts as let go when its flag is missing
  // from flagsAfter.
  return platform::ui::Event::flagsChanged(keyCode, flagsAfter);
}

// These are Mac key codes, not Windows ones: A is 0 here but 65 as a Windows key, so the two must
// not be swapped in tapItem.
inline constexpr std::uint16_t kKeyA = 0, kKeyS = 1, kKeyD = 2, kKeyW = 13, kKeyQ = 12, kKeyE = 14, kKeyF = 3;
inline constexpr std::uint16_t kLeftCommand = 55, kLeftShift = 56, kLeftOption = 58, kLeftControl = 59;
inline constexpr std::uint16_t kRightCommand = 54, kRightShift = 60, kRightControl = 62;

class KeyMappingViewModelTest : public ::testing::Test {
 protected:
  // Set in the constructor body, when changes already holds 0, so nothing that happens while the
  // model is built is counted.
  KeyMappingViewModelTest() { model.onChange = [this] { ++changes; }; }

  // The loop and the store are declared before the model that receives them, so they exist when it
  // is built and are still there when it is destroyed.
  FakeRunLoop runLoop;
  RecordingPlanStore store;
  KeyMappingViewModel model{runLoop, store};
  int changes = 0;
};

}  // namespace kz::testing
