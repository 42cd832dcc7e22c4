#pragma once

#include "keymapping/key_mapping_files.h"
#include "keymapping/key_mapping_names.h"
#include "keymapping/key_mapping_plan_store.h"
#include "keymapping/package_name_matcher.h"
#include "keymapping/windows_key_table.h"
#include "foundation/print_line.h"
#include "platform/archive.h"
#include "platform/clock.h"
#include "platform/folders.h"
#include "platform/http.h"
#include "platform/main_queue.h"
#include "platform/queues.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kz {

namespace key_mapping_error {
inline constexpr const char* kDomain = "KeyMappingConfigManager";
inline constexpr int kDownloadFailed = 1;
inline constexpr int kUnpackFailed = 2;
inline constexpr int kRenameBuiltIn = 3;
inline constexpr int kEmptyName = 4;
inline constexpr int kCustomPlanMissing = 5;
inline constexpr int kNameTaken = 6;
inline constexpr int kDeleteBuiltIn = 7;
}  // namespace key_mapping_error

// The store of key-mapping plans: the game-configuration package (bundled, downloaded once, unpacked once), its
// index, the user's own plans and the chosen plan of each game, all under Application Support/KZCloud/keymapping.
// Every file operation runs on one serial work queue; completions run on the main queue.
class KeyMappingConfigManager final : public KeyMappingPlanStore {
 public:
  static constexpr const char* kRccFileName = "package_configs_1005.rcc";
  static constexpr const char* kKeyMappingFolderName = "keymapping";
  static constexpr const char* kExtractionFolderName = "package_configs_1005";
  static constexpr const char* kSelectedFolderName = "selected";
  static constexpr const char* kCustomFolderName = "custom";
  static constexpr const char* kIndexFileName = "dir_kmps.dir";
  static constexpr const char* kWorkQueueLabel = "com.kzcloud.keyMappingConfig";
  static constexpr const char* kTarTool = "/usr/bin/bsdtar";
  // Packages and the user's folder are outside input: files beyond these sizes are refused, not read.
  static constexpr std::uintmax_t kMaxPlanFileBytes = 1 << 20;
  static constexpr std::uintmax_t kMaxIndexFileBytes = 8 << 20;
  static constexpr std::size_t kMaxIndexEntries = 20000;

  struct Configuration {
    std::filesystem::path applicationSupport;
    // The package the client ships; used when it exists.
    std::filesystem::path bundledPackage;
    std::string rccDownloadURL;
    std::filesystem::path tarTool = kTarTool;
    // The package comes from outside: one that would unpack beyond these is refused before the tool runs.
    platform::ArchiveLimits packageLimits = platform::kServicePackageLimits;
    // A server that stops sending (or never answers the connection) fails the download after idleTimeout, and no
    // download takes longer than totalTimeout, so the work queue is never held for ever.
    platform::Duration downloadIdleTimeout = platform::seconds(30);
    platform::Duration downloadTotalTimeout = platform::seconds(600);
  };
  // The client's folders, its shipped resources and the build's package address.
  static Configuration defaultConfiguration(const platform::Folders& folders);

  KeyMappingConfigManager(platform::MainQueue& mainQueue, platform::HttpClient& http, Configuration configuration,
                          PrintLine printLine = printToStandardOutput);
  // Finishes the work already submitted; completions posted after that are the main queue's.
  ~KeyMappingConfigManager() override;
  KeyMappingConfigManager(const KeyMappingConfigManager&) = delete;
  KeyMappingConfigManager& operator=(const KeyMappingConfigManager&) = delete;

  // Key table lookups; they need no instance and may be called from any thread.
  static WindowsKeyInfo windowsKeyInfo(WindowsKeyCode code) { return kz::windowsKeyInfo(code); }
  static std::string windowsKeyDisplayName(WindowsKeyCode code) { return kz::windowsKeyDisplayName(code); }
  static std::optional<WindowsKeyCode> windowsKeyForMacKeyCode(MacKeyCode keyCode) {
    return kz::windowsKeyForMacKeyCode(keyCode);
  }

  // KeyMappingPlanStore (main thread only).
  void loadKeyMappingPlans(std::string packageName, PlansCompletion completion) override;
  void selectPlan(std::string packageName, ImportedKeyMappingPlan plan) override;
  void saveCustomPlan(std::string packageName, std::optional<std::string> planName, std::string planFileBytes,
                      PlanCompletion completion) override;
  void renameCustomPlan(ImportedKeyMappingPlan plan, std::string newName, std::string packageName,
                        PlanCompletion completion) override;
  void deleteCustomPlan(std::string packageName, ImportedKeyMappingPlan plan, DeletionCompletion completion) override;

  // The user's plan file name for a package: the name without extension and outer white space ("自定义方案" when
  // none is left), prefixed with "<package>_" unless it has it, made file-safe, with ".kmp".
  static std::string customPlanFileName(const std::string& packageName, const std::optional<std::string>& name);

  // The preferred order of the index entries that match the package name.
  static std::vector<KMPIndexEntry> matchIndexEntries(const std::string& packageName,
                                                      const std::vector<KMPIndexEntry>& entries);

  // Building blocks, run on the work queue only.
  platform::Result<std::filesystem::path> keyMappingDirectory(bool create) const;
  platform::Result<std::filesystem::path> subdirectory(const char* folderName, bool create) const;
  platform::Result<std::filesystem::path> ensurePackageFile();
  platform::Result<std::filesystem::path> ensureUnpackedPackage();
  // The package's index, read and compiled once per store.
  platform::Result<PackageNameMatcher*> loadIndex(const std::filesystem::path& unpackedFolder);
  platform::Result<std::vector<ImportedKeyMappingPlan>> loadPlans(const std::string& packageName);
  std::optional<ImportedKeyMappingPlan> loadPackagePlan(const KMPIndexEntry& entry,
                                                        const std::filesystem::path& unpackedFolder,
                                                        const std::string& packageName);
  platform::Result<std::vector<ImportedKeyMappingPlan>> loadCustomPlans(const std::string& packageName);
  platform::Result<std::optional<ImportedKeyMappingPlan>> loadPlanByName(const std::string& fileName,
                                                                         const std::string& packageName);
  platform::Result<void> writeSelectedPlan(const std::string& packageName, const std::string& fileName);

 private:
  template <typename T>
  void deliver(platform::OnceCallback<void(platform::Result<T>)> completion, platform::Result<T> result);

  platform::Result<std::filesystem::path> selectedPlanFile(const std::string& packageName) const;
  platform::Result<std::optional<std::string>> selectedPlanName(const std::string& packageName);
  platform::Result<void> downloadPackage(const std::filesystem::path& destination);
  platform::Result<ImportedKeyMappingPlan> readPlan(const std::filesystem::path& file, const std::string& fileName,
                                                    const std::string& packagePattern, KeyMappingPlanSource source);
  platform::Result<ImportedKeyMappingPlan> saveCustomPlanNow(const std::string& packageName,
                                                             const std::optional<std::string>& planName,
                                                             const std::string& planFileBytes);
  platform::Result<ImportedKeyMappingPlan> renameCustomPlanNow(const ImportedKeyMappingPlan& plan,
                                                               const std::string& newName,
                                                               const std::string& packageName);
  platform::Result<PlanDeletion> deleteCustomPlanNow(const std::string& packageName,
                                                     const ImportedKeyMappingPlan& plan);
  // Rewrites the package's ".smp" with the new name when it names the old one.
  platform::Result<void> replaceSelectedName(const std::string& packageName, const std::string& oldFileName,
                                             const std::string& newFileName);

  platform::MainQueue& mainQueue_;
  platform::HttpClient& http_;
  const Configuration configuration_;
  const PrintLine printLine_;
  std::unique_ptr<PackageNameMatcher> cachedIndex_;  // work queue only
  // The download in flight, cancelled when the store goes away: its time-outs run on the main queue, which may
  // already have stopped then.
  std::mutex downloadMutex_;
  platform::HttpTask currentDownload_;
  bool stopping_ = false;
  // Last member: its destructor runs the work still queued while the members above are alive.
  platform::SerialQueue workQueue_;
};

}  // namespace kz
