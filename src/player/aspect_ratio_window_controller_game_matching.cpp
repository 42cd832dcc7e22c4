// The plan of a player window from the game in front on its device: the device names its foreground package, the
// plan store finds that game's plans, and the first is applied.
#include "player/aspect_ratio_window_controller.h"

namespace kz {

void AspectRatioWindowController::startKeyMappingGameMatching() {
  auto& model = *keyMappingViewModel_;
  if (!model.keyMappings.empty()) {
    return;  // mappings being edited stay; nothing is loaded over them
  }
  model.keyMappingStatusText = "正在匹配当前游戏...";
  refreshKeyMappingPanel();
  std::weak_ptr<AspectRatioWindowController> weak = weak_from_this();
  collaborators_.communicator.fetchActivePackageName(
      std::to_string(deviceID_), [weak](std::optional<std::string> packageName, FrameworkError error) {
        if (auto self = weak.lock()) {
          self->applyMatchedPackage(packageName, error);
        }
      });
}

void AspectRatioWindowController::applyMatchedPackage(const std::optional<std::string>& packageName,
                                                      const std::optional<platform::Error>& error) {
  auto& model = *keyMappingViewModel_;
  std::string package;
  if (packageName && !packageName->empty()) {
    package = *packageName;
    if (model.autoLoadedPackageName == package && !model.keyMappings.empty() && !model.matchingPlans.empty()) {
      // An earlier query of this window has applied this game's plan meanwhile.
      refreshKeyMappingPresetPopup(model.selectedPlanIdentifier);
      model.keyMappingStatusText = "已应用当前游戏方案：" + package;
      refreshKeyMappingPanel();
      return;
    }
  } else {
    // No game known: the user's own plans are offered.
    package = KeyMappingPlanStore::kCustomOnlyPackageName;
    model.showPackageNameUnavailable(error, package);
  }
  std::weak_ptr<AspectRatioWindowController> weak = weak_from_this();
  keyMappingPlanStore_->loadKeyMappingPlans(package, [weak, package](platform::Result<std::vector<ImportedKeyMappingPlan>> result) {
    if (auto self = weak.lock()) {
      self->applyLoadedKeyMappingPlans(package, result);
    }
  });
}

void AspectRatioWindowController::applyLoadedKeyMappingPlans(
    const std::string& packageName, const platform::Result<std::vector<ImportedKeyMappingPlan>>& result) {
  auto& model = *keyMappingViewModel_;
  if (!result.ok()) {
    model.showPlanLoadFailure(result.error());
    refreshKeyMappingPresetPopup(std::nullopt);
    refreshKeyMappingPanel();
    return;
  }
  const auto& plans = result.value();
  model.matchingPlans = plans;
  refreshKeyMappingPresetPopup(std::nullopt);
  if (plans.empty()) {
    model.showNoMatchingPlan(packageName);
  } else {
    const auto& first = plans.front();
    model.applyPlan(first, packageName, static_cast<int>(plans.size()), false, true);
    refreshKeyMappingPresetPopup(keyMappingPlanIdentifier(first.source, first.fileName));
  }
  refreshKeyMappingPanel();
}

}  // namespace kz
