#pragma once

#include "keymapping/key_mapping_plan_store.h"
#include "keymapping/key_mapping_view_model.h"
#include "player/player_device.h"
#include "player/shown_device.h"
#include "player/window_lifetime.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kz {

// The plan of a player window from the game in front on its device: the device names its foreground package, the
// plan store finds that game's plans, and the first is applied.
class KeyMappingGameMatching {
 public:
  // The panel that shows the outcome.
  struct Hooks {
    std::function<void()> refreshKeyMappingPanel;
    std::function<void(const std::optional<std::string>& selectedIdentifier)> refreshKeyMappingPresetPopup;
  };
  struct Collaborators {
    const ShownDevice& shownDevice;
    KeyMappingViewModel& viewModel;
    KeyMappingPlanStore& planStore;
    ForegroundPackageSource& device;
    WindowLifetime lifetime;
    Hooks hooks;
  };

  explicit KeyMappingGameMatching(Collaborators collaborators);

  void startKeyMappingGameMatching();
  void applyMatchedPackage(const std::optional<std::string>& packageName, const std::optional<platform::Error>& error);
  void applyLoadedKeyMappingPlans(const std::string& packageName,
                                  const platform::Result<std::vector<ImportedKeyMappingPlan>>& result);

 private:
  Collaborators c_;
};

}  // namespace kz
