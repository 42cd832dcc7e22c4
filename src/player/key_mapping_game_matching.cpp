/*
 * Finds a key mapping plan in two asynchronous steps. The device is asked for a package name, the
 * answer becomes a query to the plan store, and the loaded plans or the failure go into the view
 * model. Both answers come back through the window lifetime's guard. The hooks then bring the
 * panel and the preset popup up to date, so the model has to be written before the final refresh.
 */
#include "player/key_mapping_game_matching.h"

namespace kz {

KeyMappingGameMatching::KeyMappingGameMatching(Collaborators collaborators) : c_(std::move(collaborators)) {}

void KeyMappingGameMatching::startKeyMappingGameMatching() {
  auto& model = c_.viewModel;
  if (!model.keyMappings.empty()) {
    return;  // mappings being edited stay; nothing is loaded over them
  }
  model.keyMappingStatusText = "正在匹配当前游戏...";
  c_.hooks.refreshKeyMappingPanel();
  c_.device.fetchActivePackageName(
      c_.shownDevice.deviceIDText(),
      c_.lifetime.guard([this](std::optional<std::string> packageName, FrameworkError error) {
        applyMatchedPackage(packageName, error);
      }));
}

void KeyMappingGameMatching::applyMatchedPackage(const std::optional<std::string>& packageName,
                                                      const std::optional<platform::Error>& error) {
  auto& model = c_.viewModel;
  std::string package;
  if (packageName && !packageName->empty()) {
    package = *packageName;
    // The check in startKeyMappingGameMatching ran before the query left, so mappings may have
    // arrived since. All three conditions must hold: with the mappings or the plan list empty, the
    // same package is loaded again.
    if (model.autoLoadedPackageName == package && !model.keyMappings.empty() && !model.matchingPlans.empty()) {
      // An earlier query of this window has applied this game's plan meanwhile.
      c_.hooks.refreshKeyMappingPresetPopup(model.selectedPlanIdentifier);
      model.keyMappingStatusText = "已应用当前游戏方案：" + package;
      c_.hooks.refreshKeyMappingPanel();
      return;
    }
  } else {
    // No game known: the user's own plans are offered.
    package = KeyMappingPlanStore::kCustomOnlyPackageName;
    // A missing name does not end the matching: the load below still runs, with the custom-only
    // package.
    model.showPackageNameUnavailable(error, package);
  }
  c_.planStore.loadKeyMappingPlans(
      package, c_.lifetime.guard([this, package](platform::Result<std::vector<ImportedKeyMappingPlan>> result) {
        applyLoadedKeyMappingPlans(package, result);
      }));
}

void KeyMappingGameMatching::applyLoadedKeyMappingPlans(
    const std::string& packageName, const platform::Result<std::vector<ImportedKeyMappingPlan>>& result) {
  auto& model = c_.viewModel;
  if (!result.ok()) {
    model.showPlanLoadFailure(result.error());
    c_.hooks.refreshKeyMappingPresetPopup(std::nullopt);
    c_.hooks.refreshKeyMappingPanel();
    return;
  }
  const auto& plans = result.value();
  model.matchingPlans = plans;
  // No plan is selected yet; only a non-empty list gets a second refresh, with the first plan's
  // identifier.
  c_.hooks.refreshKeyMappingPresetPopup(std::nullopt);
  if (plans.empty()) {
    model.showNoMatchingPlan(packageName);
  } else {
    const auto& first = plans.front();
    model.applyPlan(first, packageName, static_cast<int>(plans.size()), false, true);
    c_.hooks.refreshKeyMappingPresetPopup(keyMappingPlanIdentifier(first.source, first.fileName));
  }
  c_.hooks.refreshKeyMappingPanel();
}

}  // namespace kz
