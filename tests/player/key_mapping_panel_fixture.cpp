/*
 * Builds plan data for the key-mapping panel tests and finds the panel's buttons by the text a
 * user sees, so the tests need no pointers to the controls.
 */
#include "key_mapping_panel_fixture.h"

namespace kz {

ImportedKeyMapping importedTap(WindowsKeyCode windowsKey, MacKeyCode macKey, std::string name, NormalizedPoint point) {
  ImportedKeyMapping mapping;
  mapping.windowsKey = windowsKey;
  mapping.macKeyCode = macKey;
  mapping.displayName = std::move(name);
  mapping.normalizedPoint = point;
  return mapping;
}

ImportedKeyMappingPlan packagePlan(std::string fileName, std::vector<ImportedKeyMapping> mappings) {
  return ImportedKeyMappingPlan{std::move(fileName), kGame, std::move(mappings), {},
                                KeyMappingPlanSource::packageConfigs};
}

// Checks root before its children and stops at the first match, so an earlier button hides a later
// one with the same text.
ui::Button* findButton(ui::View& root, const std::string& text) {
  if (auto* button = dynamic_cast<ui::Button*>(&root);
      button && (button->toolTip() == text || button->title() == text)) {
    return button;
  }
  for (const auto& subview : root.subviews()) {
    if (auto* found = findButton(*subview, text)) {
      return found;
    }
  }
  return nullptr;
}

}  // namespace kz
