#pragma once

#include "platform/ui/controls.h"
#include "platform/ui/stack_view.h"

#include <memory>
#include <optional>
#include <string>

namespace kz {

class KeyMappingPanel;

inline constexpr double kKeyMappingPanelContentWidth = 248;
// The plan list's first entry, which stands for no plan.
inline constexpr const char* kKeyMappingPresetPlaceholder = "预设方案";

// Fixes the view's size, so the stack and grid views that hold it give it that room.
void setFixedSize(platform::ui::View& view, std::optional<double> width, std::optional<double> height);

// The status text wrapped in its column, measured as the label lays it out: its lines, and its height.
struct WrappedText {
  int lines = 1;
  double height = 0;
};
WrappedText wrappedStatus(const std::string& text, const platform::ui::Font& font);

// The controls of the key-mapping panel the panel keeps to refresh them.
struct KeyMappingPanelControls {
  std::shared_ptr<platform::ui::PopUpButton> presetPopup;
  std::shared_ptr<platform::ui::Button> renamePlanButton;
  std::shared_ptr<platform::ui::Button> deletePlanButton;
  std::shared_ptr<platform::ui::TextField> emptyLabel;
  std::shared_ptr<platform::ui::Button> displayCheckbox;
};

// Adds the panel's rows to the stack, top to bottom: the title with the close button, the plan list with rename and
// delete, the new-plan button, the tiles that add a tap or a movement pad, the status line, the empty-list label,
// the show-markers box and the restore and save buttons. Every control acts on the panel while it lives.
KeyMappingPanelControls addKeyMappingPanelControls(platform::ui::StackView& stack, std::weak_ptr<KeyMappingPanel> panel,
                                                   const std::string& statusText, bool showAppliedMarkers);

}  // namespace kz
