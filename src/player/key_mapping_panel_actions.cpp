/*
 * Carries out what the panel's controls and markers ask for: adding, binding and deleting
 * mappings, and starting, choosing, restoring, renaming, deleting and saving plans. An action
 * typically changes the view model, releases held key-mapping input where a touch could stay down,
 * and then refreshes the views from the model. Rename, delete and save hand the file work to the
 * plan store and finish in its callback, which holds the panel weakly and does nothing once the
 * panel is gone. Rename and delete ask the user through an alert first.
 */
#include "player/key_mapping_panel.h"

#include "foundation/kz_log.h"
#include "keymapping/plan_export.h"
#include "platform/uuid.h"

#include <string_view>

namespace kz {

namespace {

namespace ui = platform::ui;

// The reverse of keyMappingDirectionText, found by comparing with its output so that the texts are
// spelled in one place. Unknown text gives no direction.
std::optional<KeyMappingDirection> directionNamed(std::string_view text) {
  for (const auto direction : {KeyMappingDirection::up, KeyMappingDirection::left, KeyMappingDirection::down,
                               KeyMappingDirection::right}) {
    if (text == keyMappingDirectionText(direction)) {
      return direction;
    }
  }
  return std::nullopt;
}

// The parts of a direction button's identifier before and after its first "|", empty parts dropped.
std::vector<std::string> identifierParts(const std::string& identifier) {
  std::vector<std::string> parts;
  const auto bar = identifier.find('|');
  // "id|up" gives "id" and "up", and "a|b|c" gives "a" and "b|c". Without a bar, substr(0, npos)
  // is the whole identifier and the second part is empty, so "id" gives one part.
  for (auto part : {identifier.substr(0, bar), bar == std::string::npos ? std::string() : identifier.substr(bar + 1)}) {
    if (!part.empty()) {
      parts.push_back(std::move(part));
    }
  }
  return parts;
}

bool hasPackageName(const std::optional<std::string>& name) { return name && !name->empty(); }

}  // namespace

void KeyMappingPanel::presentAlert(const ui::Alert& alert,
                                   std::function<void(KeyMappingPanel&, const ui::AlertResponse&)> then) {
  ui::AlertPresenter* alerts = collaborators_.alerts ? collaborators_.alerts() : nullptr;
  if (alerts == nullptr) {
    return;
  }
  // The panel may go away while the alert is open. The lock below keeps it alive for as long as
  // the callback uses the reference it is given.
  std::weak_ptr<KeyMappingPanel> weak = weak_from_this();
  alerts->present(alert, window(), [weak, then = std::move(then)](ui::AlertResponse response) {
    if (auto self = weak.lock()) {
      then(*self, response);
    }
  });
}

void KeyMappingPanel::closeKeyMappingPanelClick() { setKeyMappingPanelVisible(false); }

// Input is released only when the model did add a mapping; the refresh runs either way.
void KeyMappingPanel::addTapKeyMappingClick() {
  if (model().addKeyMapping(KeyMappingType::tap)) {
    releaseInput();
  }
  refreshKeyMappingPanel();
}

void KeyMappingPanel::addMoveKeyMappingClick() {
  // A new disc replaces the old one: its finger must not stay down.
  if (model().addKeyMapping(KeyMappingType::move)) {
    releaseInput();
  }
  refreshKeyMappingPanel();
}

// Starts a blank plan for the current game. Without a package name it only reports that in the
// status line and leaves the mappings alone.
void KeyMappingPanel::reloadRecommendedKeyMappingsClick() {
  model().cancelKeyCapture();
  // A copy, because startBlankPlan changes the model that holds the original.
  const auto package = model().autoLoadedPackageName;
  if (!hasPackageName(package)) {
    setStatus("未获取到当前游戏包名，无法新建方案");
    refreshKeyMappingPanel();
    return;
  }
  releaseInput();
  model().startBlankPlan(package);
  refreshKeyMappingPresetPopup(model().selectedPlanIdentifier);
  refreshKeyMappingPanel();
}

// Goes back to the selected plan, or to an empty working copy when none is selected.
void KeyMappingPanel::clearKeyMappingsClick() {
  model().cancelKeyCapture();
  releaseInput();
  if (const auto plan = model().selectedPlan()) {
    model().applyPlan(*plan, model().autoLoadedPackageName, 0, true, false);
    refreshKeyMappingPresetPopup(keyMappingPlanIdentifier(plan->source, plan->fileName));
    refreshKeyMappingPanel();
    // Set after the refresh above, so it is the refresh at the end of the method that brings it to
    // the status line.
    setStatus("已还原到原方案：" + keyMappingPlanDisplayName(*plan));
  } else {
    // Nothing to go back to: the edits go, the keys in force stay until the next save.
    model().keyMappings.clear();
    model().mouseConfiguration = {};
    // Unlike the keys, the applied mouse settings are reset at once, together with the edited
    // ones.
    model().appliedMouseConfiguration = {};
    setStatus("");
    refreshKeyMappingPresetPopup(model().selectedPlanIdentifier);
  }
  refreshKeyMappingPanel();
}

void KeyMappingPanel::keyMappingPresetChanged(ui::PopUpButton& sender) {
  std::optional<std::string> identifier;
  if (auto* item = sender.selectedItem()) {
    if (const auto* text = std::any_cast<std::string>(&item->representedObject())) {
      identifier = *text;
    }
  }
  if (const auto plan = model().planForIdentifier(identifier)) {
    // Ends a waiting capture first, so that the next key is not taken for a mapping of the plan
    // being left.
    model().cancelKeyCapture();
    model().applyPlan(*plan, model().autoLoadedPackageName, 0, true, true);
    refreshKeyMappingPresetPopup(keyMappingPlanIdentifier(plan->source, plan->fileName));
    refreshKeyMappingPanel();
  }
  // Matters when no plan was found for the row; otherwise the pop-up refresh has already done it.
  updateKeyMappingPlanButtons();
}

void KeyMappingPanel::toggleKeyMappingOverlayVisible(ui::Control&) {
  // The box's state counts only from the next save on.
  markerLayer_->showOverlay(true);
}

std::optional<ImportedKeyMappingPlan> KeyMappingPanel::selectedUserPlan(const char* refusalWithoutPackage) {
  if (!hasPackageName(model().autoLoadedPackageName)) {
    setStatus(refusalWithoutPackage);
    refreshKeyMappingPanel();
    return std::nullopt;
  }
  // Plans of the game-configuration package keep their names and stay (their buttons are disabled anyway).
  auto plan = selectedKeyMappingPlan();
  // No selection, or a plan that is not the user's own, ends the action without a message; only
  // the missing package name gets one.
  if (!plan || plan->source != KeyMappingPlanSource::custom) {
    return std::nullopt;
  }
  return plan;
}

// Runs in three steps: check the selection, ask for the name, let the store rename the file. The
// model and the views change only after the store reports success.
void KeyMappingPanel::renameKeyMappingPlanClick() {
  const auto plan = selectedUserPlan("未获取到当前游戏包名，无法重命名方案");
  if (!plan) {
    return;
  }
  ui::Alert alert;
  alert.messageText = "重命名方案";
  alert.informativeText = "请输入新的方案名称";
  alert.buttons = {"确定", "取消"};
  alert.textField = ui::Alert::TextField{keyMappingPlanDisplayName(*plan), {}};
  // The plan is captured by value, so the answer applies to the plan that was selected at the
  // click, even if the selection changes while the alert is open.
  presentAlert(alert, [plan = *plan](KeyMappingPanel& self, const ui::AlertResponse& response) {
    if (response.buttonReturn != ui::kAlertFirstButtonReturn) {
      return;
    }
    // A new weak pointer, since the panel is only held for the length of the alert's callback and
    // the store may answer later.
    std::weak_ptr<KeyMappingPanel> weak = self.weak_from_this();
    self.collaborators_.planStore.renameCustomPlan(
        plan, response.text, self.model().autoLoadedPackageName.value_or(""),
        [weak, plan](platform::Result<ImportedKeyMappingPlan> renamed) {
          auto self = weak.lock();
          if (!self) {
            return;
          }
          if (!renamed) {
            self->reportPlanFailure("重命名方案失败：", renamed.error());
            return;
          }
          // The model gets the new name before the pop-up is rebuilt from its plans: an identifier
          // that matches no row would leave the first one selected.
          self->model().renamePlan(plan, *renamed);
          self->refreshKeyMappingPresetPopup(keyMappingPlanIdentifier(renamed->source, renamed->fileName));
          self->refreshKeyMappingPanel();
        });
  });
}

void KeyMappingPanel::deleteKeyMappingPlanClick() {
  const auto plan = selectedUserPlan("未获取到当前游戏包名，无法删除方案");
  if (!plan) {
    return;
  }
  ui::Alert alert;
  alert.style = ui::Alert::Style::warning;
  alert.messageText = "删除方案";
  alert.informativeText = "确定删除“" + keyMappingPlanDisplayName(*plan) + "”吗？";
  alert.buttons = {"删除", "取消"};
  // A key meant for something else (a capture still waiting, say) must not delete the plan.
  alert.firstButtonIsDestructive = true;
  // As with renaming, the plan is captured by value and any answer but the first button leaves it
  // untouched.
  presentAlert(alert, [plan = *plan](KeyMappingPanel& self, const ui::AlertResponse& response) {
    if (response.buttonReturn != ui::kAlertFirstButtonReturn) {
      return;
    }
    std::weak_ptr<KeyMappingPanel> weak = self.weak_from_this();
    self.collaborators_.planStore.deleteCustomPlan(
        self.model().autoLoadedPackageName.value_or(""), plan, [weak, plan](platform::Result<PlanDeletion> deleted) {
          auto self = weak.lock();
          if (!self) {
            return;
          }
          if (!deleted) {
            self->reportPlanFailure("删除方案失败：", deleted.error());
            return;
          }
          // Only after the store has succeeded; a failed deletion leaves held input and the plan
          // list as they were.
          self->releaseInput();
          // The plan leaves the list in both outcomes, deleted now or already gone, so the pop-up
          // no longer offers it.
          self->model().removePlan(plan);
          if (*deleted == PlanDeletion::alreadyGone) {
            // Another window renamed or deleted it meanwhile: nothing was deleted here, and the user is told so.
            self->setStatus("“" + self->keyMappingPlanDisplayName(plan) +
                            "”已不存在，可能已在其他窗口中重命名或删除");
          }
          self->refreshKeyMappingPresetPopup(self->model().selectedPlanIdentifier);
          self->refreshKeyMappingPanel();
        });
  });
}

// Exports the working copy, has the store write it, and puts the edits in force only once the
// store has answered with the saved plan.
void KeyMappingPanel::saveKeyMappingsClick() {
  const std::string package = keyMappingSavePackageName();
  // The name used for the file is kept in the model, fallback included, so that
  // keyMappingPlanDisplayName can strip the same prefix afterwards.
  model().autoLoadedPackageName = package;
  auto bytes = exportWindowsPlanJSON(model().keyMappings, model().mouseConfiguration);
  if (!bytes) {
    reportPlanFailure("保存方案失败：", bytes.error());
    return;
  }
  std::weak_ptr<KeyMappingPanel> weak = weak_from_this();
  collaborators_.planStore.saveCustomPlan(
      package, model().selectedPlanFileName, std::move(bytes).value(),
      [weak](platform::Result<ImportedKeyMappingPlan> saved) {
        auto self = weak.lock();
        if (!self) {
          return;
        }
        if (!saved) {
          // On failure the panel stays as it is with the edits still in the working copy, so the
          // user can try again.
          self->reportPlanFailure("保存方案失败：", saved.error());
          return;
        }
        // The box is read only now; a panel closed before the answer came shows no applied markers.
        self->shouldShowAppliedKeyMappingOverlay_ =
            self->displayCheckbox_ && self->displayCheckbox_->state() == ui::ControlState::on;
        self->model().recordSavedPlan(*saved);
        self->model().applyEditedMappings();
        self->setStatus("已保存自定义方案：" + self->keyMappingPlanDisplayName(*saved));
        self->refreshKeyMappingPresetPopup(keyMappingPlanIdentifier(saved->source, saved->fileName));
        self->refreshKeyMappingPanel();
        // Comes last because closing drops the display box and refreshes the markers, which then
        // follow the flag read from that box above.
        self->closeKeyMappingPanelAfterSave();
      });
}

void KeyMappingPanel::reportPlanFailure(const std::string& what, const platform::Error& error) {
  const std::string text = what + error.localizedDescription();
  KZLog(text, LogTag::file, LogLevel::error);
  setStatus(text);
  refreshKeyMappingPanel();
}

// The pop-over and the pending hiding of close buttons are dropped before the panel goes, and the
// keyboard returns to the window controller once the panel's views are removed.
void KeyMappingPanel::closeKeyMappingPanelAfterSave() {
  markerLayer_->discardEditPopover();
  markerLayer_->cancelCloseButtonHide();
  setKeyMappingPanelVisible(false);
  if (collaborators_.makeControllerFirstResponder) {
    collaborators_.makeControllerFirstResponder();
  }
}

// The button's identifier names the mapping and, after a bar, the direction. One that does not
// begin with a UUID is ignored; an unknown direction starts a capture without one.
void KeyMappingPanel::captureKeyMappingKeyClick(ui::Button& sender) {
  const auto parts = identifierParts(sender.identifier());
  if (parts.empty() || !platform::isUuidText(parts[0])) {
    return;
  }
  const auto direction = parts.size() > 1 ? directionNamed(parts[1]) : std::nullopt;
  model().beginKeyCapture(parts[0], direction);
  markerLayer_->closeEditPopover();
  if (collaborators_.makeControllerFirstResponder) {
    collaborators_.makeControllerFirstResponder();
  }
  refreshKeyMappingPanel();
  // Written after the refresh, so that the refresh cannot put another title over the prompt.
  sender.setTitle("按下键盘按键");
}

// The whole identifier has to be a UUID here, so one that carries a direction, such as "id|up",
// deletes nothing.
void KeyMappingPanel::deleteKeyMappingClick(ui::View& sender) {
  if (platform::isUuidText(sender.identifier())) {
    deleteKeyMappingItem(sender.identifier());
  }
}

void KeyMappingPanel::deleteKeyMappingItem(const std::string& mappingID) {
  // Its repeat timer and its held finger go first, while the item is still there to name the touch.
  if (collaborators_.releaseKeyMappingItemInput) {
    collaborators_.releaseKeyMappingItemInput(mappingID);
  }
  model().deleteKeyMapping(mappingID);
  // A pending hide and an open pop-over may belong to the mapping just deleted, so both end before
  // the markers are refreshed.
  markerLayer_->cancelCloseButtonHide();
  markerLayer_->closeEditPopover();
  refreshKeyMappingPanel();
}

// A movement disc has several keys, so it opens the pop-over to choose a direction; other mappings
// have one key and wait for it at once. An ID the model no longer knows is ignored.
void KeyMappingPanel::editKeyMappingItem(const std::string& mappingID, KeyMappingMarkerView& marker) {
  const KeyMappingItem* found = model().keyMappingWithID(mappingID);
  if (found == nullptr) {
    return;
  }
  // A copy, since found points into the model and the calls below may change what it points to.
  const KeyMappingItem item = *found;
  markerLayer_->hideKeyMappingCloseButtons(mappingID);
  if (item.type == KeyMappingType::move) {
    showKeyMappingEditPopover(item, marker);
    return;
  }
  model().beginKeyCapture(mappingID, std::nullopt);
  markerLayer_->closeEditPopover();
  if (collaborators_.makeControllerFirstResponder) {
    collaborators_.makeControllerFirstResponder();
  }
  refreshKeyMappingPanel();
}

}  // namespace kz
