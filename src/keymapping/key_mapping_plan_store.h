#pragma once

#include "keymapping/key_mapping_model.h"
#include "platform/once_callback.h"
#include "platform/result.h"

#include <optional>
#include <string>
#include <vector>

namespace kz {

// What a delete of a user's plan found: its file removed, or no file of that name any more (another window renamed
// or deleted the plan meanwhile).
enum class PlanDeletion { removed, alreadyGone };

// The plan store as the player window's key-mapping view model sees it. Every operation is called on the main
// thread and returns at once; the work runs in submission order off the main thread, and each completion runs
// exactly once on the main queue.
class KeyMappingPlanStore {
 public:
  using PlansCompletion = platform::OnceCallback<void(platform::Result<std::vector<ImportedKeyMappingPlan>>)>;
  using PlanCompletion = platform::OnceCallback<void(platform::Result<ImportedKeyMappingPlan>)>;
  using DeletionCompletion = platform::OnceCallback<void(platform::Result<PlanDeletion>)>;

  // Stands for "no game package known": asks for the user's own plans only.
  static constexpr const char* kCustomOnlyPackageName = "com.kzcloud.custom";

  virtual ~KeyMappingPlanStore() = default;

  // Every plan for the game: the chosen plan first, then the user's plans, then the package's matching plans.
  virtual void loadKeyMappingPlans(std::string packageName, PlansCompletion completion) = 0;
  // Remembers the plan as the game's chosen one. A failure only prints a line.
  virtual void selectPlan(std::string packageName, ImportedKeyMappingPlan plan) = 0;
  // Stores plan file bytes (from the export) as a user's plan, chooses it, and answers it as read back.
  virtual void saveCustomPlan(std::string packageName, std::optional<std::string> planName, std::string planFileBytes,
                              PlanCompletion completion) = 0;
  virtual void renameCustomPlan(ImportedKeyMappingPlan plan, std::string newName, std::string packageName,
                                PlanCompletion completion) = 0;
  virtual void deleteCustomPlan(std::string packageName, ImportedKeyMappingPlan plan,
                                DeletionCompletion completion) = 0;
};

}  // namespace kz
