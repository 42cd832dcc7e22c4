/*
 * Gathers a game's key mapping plans from an unpacked package and the user's own files, and saves,
 * renames, deletes and selects the user's plans. Callers' requests become items on one work queue,
 * where the file work and any download happen, and results return through the main queue. Loading
 * unpacks the package if needed, matches its index, lists custom plans before package plans and
 * moves the selected one to the front. The index cache has no lock and is touched only from the
 * work items; a mutex guards the running download, which the destructor cancels from outside.
 */
#include "keymapping/key_mapping_config_manager.h"

#include "platform/build_settings.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/process.h"

#include <fmt/format.h>

#include <algorithm>
#include <future>
#include <system_error>

namespace kz {

namespace fs = std::filesystem;
using platform::Error;
using platform::Result;

namespace {

constexpr const char* kDefaultCustomPlanName = "自定义方案";
// Holds the dot because it is appended to names. The extension compared while listing custom plans
// comes without one.
constexpr const char* kPlanExtension = ".kmp";
constexpr const char* kSelectionExtension = ".smp";

Error storeError(int code, std::string text) { return Error(key_mapping_error::kDomain, code, std::move(text)); }

// Whatever went wrong, the caller sees the one download code; the underlying error survives only
// as text in the message.
Error downloadError(const Error& underlying) {
  return storeError(key_mapping_error::kDownloadFailed, fmt::format("下载 {} 失败：{}",
                                                                    KeyMappingConfigManager::kRccFileName,
                                                                    underlying.localizedDescription()));
}

Error unpackError() { return storeError(key_mapping_error::kUnpackFailed, "按键配置包解压失败"); }

// Reported for a name that fails isSinglePathComponent, before it is joined to a folder.
Error unsafeNameError(const std::string& name) {
  return Error("NSCocoaErrorDomain", 4, "The file name \"" + name + "\" does not name a file inside its folder.");
}

// The tool unpacks links as the archive names them, and a link may lead out of the folder. A plan package holds
// only plain files and folders, so everything else is removed before any file of it is read.
Result<void> removeLinksAndSpecialFiles(const fs::path& folder) {
  std::error_code error;
  // Collected first and removed after the walk, since deleting entries under a running directory
  // iterator may change what it still visits.
  std::vector<fs::path> strays;
  // Without the option to follow directory links, the walk does not leave the folder through one.
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::none, error), end; !error && it != end;
       it.increment(error)) {
    // Looks at the entry itself. A status that followed links would report a link to a regular
    // file as regular and keep it.
    const auto type = it->symlink_status(error).type();
    if (!error && type != fs::file_type::regular && type != fs::file_type::directory) {
      strays.push_back(it->path());
    }
  }
  for (const auto& stray : strays) {
    // The first failure, in the walk or in a removal, stops further removals and is returned, so
    // the caller does not go on to read a folder that still holds such entries.
    if (!error) {
      fs::remove(stray, error);
    }
  }
  if (error) {
    return platform::fileError("clean", folder, error.value());
  }
  return {};
}

// Keeps "not there" apart from "could not tell": a missing path is false, a failed look is an
// error. Links are followed, so a link whose target is missing counts as not there.
Result<bool> fileExists(const fs::path& path) {
  std::error_code error;
  const bool exists = fs::exists(path, error);
  if (error) {
    return platform::fileError("check", path, error.value());
  }
  return exists;
}

// The selection file's content, or none when there is no file.
Result<std::optional<SMPFile>> readSelectionFile(const fs::path& file) {
  // The outer result carries failure and the inner optional carries absence, so a game without a
  // selection file is no error.
  auto exists = fileExists(file);
  if (!exists) {
    return exists.error();
  }
  if (!*exists) {
    return std::optional<SMPFile>();
  }
  // Never through a link: the package and the user's folder may hold links that lead anywhere.
  auto bytes = platform::readRegularFile(file, KeyMappingConfigManager::kMaxPlanFileBytes);
  if (!bytes) {
    return bytes.error();
  }
  auto selection = decodeSMPFile(*bytes);
  if (!selection) {
    return selection.error();
  }
  return std::optional(std::move(selection).value());
}

}  // namespace

KeyMappingConfigManager::Configuration KeyMappingConfigManager::defaultConfiguration(
    const platform::Folders& folders) {
  // Only these three fields are filled in; the tool, the limits and the timeouts keep the values
  // the type gives them.
  Configuration configuration;
  configuration.applicationSupport = folders.applicationSupport();
  configuration.bundledPackage = folders.resources() / kKeyMappingFolderName / kRccFileName;
  configuration.rccDownloadURL = platform::BuildSettings::keyMappingPackageUrl();
  return configuration;
}

KeyMappingConfigManager::KeyMappingConfigManager(platform::MainQueue& mainQueue, platform::HttpClient& http,
                                                 Configuration configuration, PrintLine printLine)
    : mainQueue_(mainQueue),
      http_(http),
      configuration_(std::move(configuration)),
      printLine_(std::move(printLine)),
      workQueue_(kWorkQueueLabel) {}

KeyMappingConfigManager::~KeyMappingConfigManager() {
  // The flag and the cancel go together under the lock. A transfer already stored is cancelled,
  // and a work item that reaches the download later sees the flag and starts none.
  std::lock_guard lock(downloadMutex_);
  stopping_ = true;
  currentDownload_.cancel();
}

// Moves a result from the work queue to the main queue, where the completion runs. The posted task
// holds just the completion and the result, not the manager, so it can run after the manager is
// gone.
template <typename T>
void KeyMappingConfigManager::deliver(platform::OnceCallback<void(Result<T>)> completion, Result<T> result) {
  // The result travels behind a pointer: moved through the task's captures, g++ takes its variant for uninitialised.
  auto delivered = std::make_shared<Result<T>>(std::move(result));
  mainQueue_.post([completion = std::move(completion), delivered]() mutable {
    completion.run(std::move(*delivered));
  });
}

// MARK: main-thread operations

void KeyMappingConfigManager::loadKeyMappingPlans(std::string packageName, PlansCompletion completion) {
  // The item owns its arguments, as the caller's may be gone when it runs. It holds the manager by
  // plain pointer, so the manager must outlive the item.
  workQueue_.async([this, packageName = std::move(packageName), completion = std::move(completion)]() mutable {
    deliver(std::move(completion), loadPlans(packageName));
  });
}

void KeyMappingConfigManager::selectPlan(std::string packageName, ImportedKeyMappingPlan plan) {
  // There is no completion here: the caller does not learn of a failure, which goes to the printed
  // line.
  workQueue_.async([this, packageName = std::move(packageName), plan = std::move(plan)] {
    auto written = writeSelectedPlan(packageName, plan.fileName);
    if (!written) {
      printLine_("[keymapping] save selected plan failed package=" + packageName + " file=" + plan.fileName +
                 " error=" + written.error().description());
    }
  });
}

void KeyMappingConfigManager::saveCustomPlan(std::string packageName, std::optional<std::string> planName,
                                             std::string planFileBytes, PlanCompletion completion) {
  // The plan arrives as finished file content and is written byte for byte; it is parsed only when
  // read back.
  workQueue_.async([this, packageName = std::move(packageName), planName = std::move(planName),
                    bytes = std::move(planFileBytes), completion = std::move(completion)]() mutable {
    deliver(std::move(completion), saveCustomPlanNow(packageName, planName, bytes));
  });
}

void KeyMappingConfigManager::renameCustomPlan(ImportedKeyMappingPlan plan, std::string newName,
                                               std::string packageName, PlanCompletion completion) {
  workQueue_.async([this, plan = std::move(plan), newName = std::move(newName), packageName = std::move(packageName),
                    completion = std::move(completion)]() mutable {
    deliver(std::move(completion), renameCustomPlanNow(plan, newName, packageName));
  });
}

void KeyMappingConfigManager::deleteCustomPlan(std::string packageName, ImportedKeyMappingPlan plan,
                                               DeletionCompletion completion) {
  workQueue_.async([this, packageName = std::move(packageName), plan = std::move(plan),
                    completion = std::move(completion)]() mutable {
    deliver(std::move(completion), deleteCustomPlanNow(packageName, plan));
  });
}

// MARK: folders, package and index

Result<fs::path> KeyMappingConfigManager::keyMappingDirectory(bool create) const {
  // Without create this only composes the path and touches no disk.
  const fs::path folder = configuration_.applicationSupport / "KZCloud" / kKeyMappingFolderName;
  if (create) {
    if (auto created = platform::createFolders(folder); !created) {
      return created.error();
    }
  }
  return folder;
}

Result<fs::path> KeyMappingConfigManager::subdirectory(const char* folderName, bool create) const {
  auto root = keyMappingDirectory(create);
  if (!root) {
    return root.error();
  }
  const fs::path folder = *root / folderName;
  if (create) {
    // The user's own plans and choices are private files; the package's content is not.
    const bool userFolder = folderName == std::string_view(kSelectedFolderName) ||
                            folderName == std::string_view(kCustomFolderName);
    if (auto created = userFolder ? platform::ensurePrivateFolder(folder) : platform::createFolders(folder);
        !created) {
      return created.error();
    }
  }
  return folder;
}

// Tries the bundled package, then a copy downloaded earlier, then the network. A failed look at
// the bundled file only moves on to the next source, while a failed look at the local copy ends
// the attempt.
Result<fs::path> KeyMappingConfigManager::ensurePackageFile() {
  if (!configuration_.bundledPackage.empty()) {
    auto bundled = fileExists(configuration_.bundledPackage);
    if (bundled.ok() && *bundled) {
      return configuration_.bundledPackage;
    }
  }
  auto root = keyMappingDirectory(true);
  if (!root) {
    return root.error();
  }
  const fs::path local = *root / kRccFileName;
  auto exists = fileExists(local);
  if (!exists) {
    return exists.error();
  }
  if (*exists) {
    return local;
  }
  if (auto downloaded = downloadPackage(local); !downloaded) {
    return downloaded.error();
  }
  return local;
}

// One request, no retry, waited for here on the work queue. Only a 2xx answer is the package: an error page kept
// as the package would fail every later unpacking for good.
Result<void> KeyMappingConfigManager::downloadPackage(const fs::path& destination) {
  // Checked before the request is built, so a refused address causes no traffic.
  if (!platform::isSecureOrLoopbackHttpUrl(configuration_.rccDownloadURL)) {
    return downloadError(Error(platform::http_error::kDomain, platform::http_error::kBadURL,
                               "The package address is not an https address."));
  }
  platform::HttpRequest request;
  request.url = configuration_.rccDownloadURL;
  // The wait for the answer has no limit of its own. These two bound it, and with it the time the
  // work item is held up.
  request.idleTimeout = configuration_.downloadIdleTimeout;
  request.totalTimeout = configuration_.downloadTotalTimeout;

  auto answer = std::make_shared<std::promise<Result<platform::HttpResponse>>>();
  auto answered = answer->get_future();
  // The completion runs on the transfer's own thread: the main queue may be busy waiting for this work item.
  {
    // The lock covers the check, the send and the assignment. Were it released in between, the
    // destructor could cancel the old task just before the new one is stored.
    std::lock_guard lock(downloadMutex_);
    if (stopping_) {
      return downloadError(Error(platform::http_error::kDomain, platform::http_error::kCancelled, "cancelled"));
    }
    currentDownload_ = http_.send(
        std::move(request),
        [answer](Result<platform::HttpResponse> response) { answer->set_value(std::move(response)); },
        [](platform::Task task) { task.run(); });
  }
  Result<platform::HttpResponse> response = Error(platform::http_error::kDomain, platform::http_error::kCancelled,
                                                  "The download was cancelled.");
  try {
    response = answered.get();
  } catch (const std::future_error&) {
    // The client dropped the transfer without an answer (it is shutting down).
  }
  if (!response) {
    return downloadError(response.error());
  }
  if (response->status < 200 || response->status > 299) {
    return downloadError(Error(platform::http_error::kDomain, response->status,
                               fmt::format("The server answered with HTTP status {}.", response->status)));
  }
  // Must be atomic: ensurePackageFile takes the mere presence of this file as the whole package,
  // so a half-written one would be used at the next load.
  if (auto written = platform::writeFileAtomically(destination, response->body); !written) {
    return downloadError(written.error());
  }
  return {};
}

Result<fs::path> KeyMappingConfigManager::ensureUnpackedPackage() {
  auto folder = subdirectory(kExtractionFolderName, true);
  if (!folder) {
    return folder.error();
  }
  // With the index file in place nothing is fetched or unpacked. A failed look counts as no index,
  // and unpacking is tried.
  auto unpacked = fileExists(*folder / kIndexFileName);
  if (unpacked.ok() && *unpacked) {
    return *folder;
  }
  auto package = ensurePackageFile();
  if (!package) {
    return package.error();
  }
  // The limits are tested before the tool runs, since its arguments set none. The exact reason
  // goes to the printed line and the caller gets the general unpacking error.
  if (auto bounded = platform::checkArchiveLimits(*package, configuration_.packageLimits); !bounded) {
    printLine_("[keymapping] package refused: " + bounded.error().text);
    return unpackError();
  }
  auto tool = platform::runProcess(
      {configuration_.tarTool, {"-xf", package->string(), "-C", folder->string()}, std::nullopt, {}});
  // Covers a tool that could not be run. A tool that ran and failed is judged below, together with
  // the index.
  if (!tool) {
    return tool.error();
  }
  // Runs whatever the tool's exit status was, and before the index is looked at, so an index that
  // is a link is gone by then and counts as missing.
  if (auto cleaned = removeLinksAndSpecialFiles(*folder); !cleaned) {
    return cleaned.error();
  }
  auto indexed = fileExists(*folder / kIndexFileName);
  if (!tool->succeeded() || !indexed.ok() || !*indexed) {
    return unpackError();
  }
  return *folder;
}

Result<PackageNameMatcher*> KeyMappingConfigManager::loadIndex(const fs::path& unpackedFolder) {
  // Once built, the index is returned without looking at the folder. The pointer stays the
  // manager's; callers must not delete it.
  if (cachedIndex_) {
    return cachedIndex_.get();
  }
  auto bytes = platform::readRegularFile(unpackedFolder / kIndexFileName, kMaxIndexFileBytes);
  if (!bytes) {
    return bytes.error();
  }
  auto directory = decodeKMPDirectory(*bytes);
  if (!directory) {
    return directory.error();
  }
  // Counts the entries as decoded, before the incomplete ones are dropped, so those use up the
  // limit too.
  if (directory->kmps.size() > kMaxIndexEntries) {
    return storeError(key_mapping_error::kUnpackFailed,
                      fmt::format("按键配置索引条目过多（{} 条，最多 {} 条）", directory->kmps.size(), kMaxIndexEntries));
  }
  std::vector<KMPIndexEntry> usable;
  for (auto& entry : directory->kmps) {
    // An entry needs both a pattern to match and a file to read. One lacking either is dropped
    // without a line.
    if (!entry.packageNamePattern.empty() && !entry.fileName.empty()) {
      usable.push_back(std::move(entry));
    }
  }
  PackageNameMatcher::Reports reports;
  // Both reports capture the manager by pointer, which works because the manager owns the matcher
  // that calls them.
  reports.timedOut = [this](const std::string& alternative) {
    printLine_("[keymapping] package name expression ran out of time and is skipped: " + alternative);
  };
  reports.budgetSpent = [this](const std::string& packageName) {
    printLine_("[keymapping] package name matching ran out of time, the remaining expressions are skipped package=" +
               packageName);
  };
  cachedIndex_ = std::make_unique<PackageNameMatcher>(std::move(usable), mainQueue_.clock(), std::move(reports));
  return cachedIndex_.get();
}

// MARK: plan list

std::vector<KMPIndexEntry> KeyMappingConfigManager::matchIndexEntries(const std::string& packageName,
                                                                      const std::vector<KMPIndexEntry>& entries) {
  // Builds a matcher for this one call, on the system clock and with no reports. Unlike loadIndex
  // it neither drops incomplete entries nor keeps anything.
  return PackageNameMatcher(entries, platform::SystemClock::instance()).matchingEntries(packageName);
}

Result<ImportedKeyMappingPlan> KeyMappingConfigManager::readPlan(const fs::path& file, const std::string& fileName,
                                                                 const std::string& packagePattern,
                                                                 KeyMappingPlanSource source) {
  // The size limit applies before parsing, so an oversized file is refused without being decoded.
  auto bytes = platform::readRegularFile(file, kMaxPlanFileBytes);
  if (!bytes) {
    return bytes.error();
  }
  return parsePlanFile(*bytes, fileName, packagePattern, source);
}

std::optional<ImportedKeyMappingPlan> KeyMappingConfigManager::loadPackagePlan(const KMPIndexEntry& entry,
                                                                               const fs::path& unpackedFolder,
                                                                               const std::string& packageName) {
  // The name comes from the index, so it is checked before joining: an absolute path on the right
  // of "/" replaces the folder altogether, and ".." climbs out of it.
  auto plan = isSinglePathComponent(entry.fileName)
                  ? readPlan(unpackedFolder / entry.fileName, entry.fileName, entry.packageNamePattern,
                             KeyMappingPlanSource::packageConfigs)
                  : Result<ImportedKeyMappingPlan>(unsafeNameError(entry.fileName));
  // A plan that cannot be read costs only itself; the caller goes on with the next entry.
  if (!plan) {
    printLine_("[keymapping] skip invalid plan package=" + packageName + " file=" + entry.fileName +
               " error=" + plan.error().description());
    return std::nullopt;
  }
  return std::move(plan).value();
}

Result<std::vector<ImportedKeyMappingPlan>> KeyMappingConfigManager::loadCustomPlans(const std::string& packageName) {
  auto folder = subdirectory(kCustomFolderName, true);
  if (!folder) {
    return folder.error();
  }
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(*folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // The extension is compared in lower case, so "a.b_fast.KMP" passes here for package "a.b".
    if (name.starts_with('.') || lowercasePathExtension(name) != "kmp") {
      continue;
    }
    // The underscore ends the package name. For "a.b" this takes "a.b.kmp" and "a.b_fast.kmp" but
    // not "a.bc_fast.kmp", which belongs to another package.
    if (name == packageName + kPlanExtension || name.starts_with(packageName + "_")) {
      names.push_back(name);
    }
  }
  // A listing that breaks off fails the whole call, so a partial list is not shown as the full
  // one.
  if (error) {
    return platform::fileError("list", *folder, error.value());
  }
  // The directory gives names in no set order; sorting keeps the list the same from one load to
  // the next.
  std::sort(names.begin(), names.end(), [](const std::string& left, const std::string& right) {
    return plainTextLess(left, right);
  });
  std::vector<ImportedKeyMappingPlan> plans;
  for (const auto& name : names) {
    auto plan = readPlan(*folder / name, name, packageName, KeyMappingPlanSource::custom);
    if (!plan) {
      printLine_("[keymapping] skip invalid custom plan package=" + packageName + " file=" + name +
                 " error=" + plan.error().description());
      continue;
    }
    plans.push_back(std::move(plan).value());
  }
  return plans;
}

Result<std::optional<ImportedKeyMappingPlan>> KeyMappingConfigManager::loadPlanByName(const std::string& fileName,
                                                                                      const std::string& packageName) {
  if (!isSinglePathComponent(fileName)) {
    return unsafeNameError(fileName);
  }
  // The order matters: a custom plan hides a package plan of the same file name.
  const std::pair<const char*, KeyMappingPlanSource> places[] = {
      {kCustomFolderName, KeyMappingPlanSource::custom},
      {kExtractionFolderName, KeyMappingPlanSource::packageConfigs}};
  for (const auto& [folderName, source] : places) {
    auto folder = subdirectory(folderName, true);
    if (!folder) {
      return folder.error();
    }
    auto exists = fileExists(*folder / fileName);
    if (!exists) {
      return exists.error();
    }
    // The first folder that has the file decides. If it cannot be read there, that error is
    // returned and the other folder is not tried.
    if (*exists) {
      auto plan = readPlan(*folder / fileName, fileName, packageName, source);
      if (!plan) {
        return plan.error();
      }
      return std::optional(std::move(plan).value());
    }
  }
  // Neither folder has the file, which is an empty answer and not an error.
  return std::optional<ImportedKeyMappingPlan>();
}

// Reads and writes both build the path here, so they agree on the file. The folder is created even
// when the caller only wants to read.
Result<fs::path> KeyMappingConfigManager::selectedPlanFile(const std::string& packageName) const {
  auto folder = subdirectory(kSelectedFolderName, true);
  if (!folder) {
    return folder.error();
  }
  return *folder / (keyMappingSafeFileName(packageName) + kSelectionExtension);
}

// The chosen plan's file name, or none. A selection that cannot be read or that names something outside the plan
// folders is skipped with a line: failing the list for it would leave the game without plans until the file is
// removed by hand.
Result<std::optional<std::string>> KeyMappingConfigManager::selectedPlanName(const std::string& packageName) {
  auto file = selectedPlanFile(packageName);
  if (!file) {
    return file.error();
  }
  auto selection = readSelectionFile(*file);
  const std::string skipLine = "[keymapping] skip invalid selected plan package=" + packageName + " file=";
  if (!selection) {
    printLine_(skipLine + file->filename().string() + " error=" + selection.error().description());
    return std::optional<std::string>();
  }
  if (!*selection) {
    return std::optional<std::string>();
  }
  std::string name = std::move((*selection)->resolutionRelatives.keyboardId);
  // An empty id counts as no selection, just like a missing file.
  if (name.empty()) {
    return std::optional<std::string>();
  }
  // The name was read from a file and is later joined to the plan folders, so it must be a single
  // path component.
  if (!isSinglePathComponent(name)) {
    printLine_(skipLine + name + " error=" + unsafeNameError(name).description());
    return std::optional<std::string>();
  }
  return std::optional(std::move(name));
}

Result<std::vector<ImportedKeyMappingPlan>> KeyMappingConfigManager::loadPlans(const std::string& packageName) {
  std::vector<ImportedKeyMappingPlan> packagePlans;
  // For this one package name the package is left alone, so its custom plans load without
  // unpacking or downloading.
  if (packageName != kCustomOnlyPackageName) {
    auto folder = ensureUnpackedPackage();
    if (!folder) {
      return folder.error();
    }
    auto index = loadIndex(*folder);
    if (!index) {
      return index.error();
    }
    for (const auto& entry : (*index)->matchingEntries(packageName)) {
      if (auto plan = loadPackagePlan(entry, *folder, packageName)) {
        packagePlans.push_back(std::move(*plan));
      }
    }
  }
  auto plans = loadCustomPlans(packageName);
  if (!plans) {
    return plans.error();
  }
  auto selected = selectedPlanName(packageName);
  if (!selected) {
    return selected.error();
  }
  // Package plans follow the custom ones, in the order the matcher gave. This order remains when
  // nothing is selected.
  std::move(packagePlans.begin(), packagePlans.end(), std::back_inserter(*plans));
  if (!*selected) {
    return plans;
  }
  // Refers into the result held by selected, which therefore has to stay unchanged until the end.
  const std::string& name = **selected;
  auto named = [&](const ImportedKeyMappingPlan& plan) { return plan.fileName == name; };
  // The selected plan may lie outside this package's matches, such as a package plan whose pattern
  // does not fit this game. It is then looked up by file name and added in front.
  if (std::none_of(plans->begin(), plans->end(), named)) {
    auto plan = loadPlanByName(name, packageName);
    if (!plan) {
      return plan.error();
    }
    // A selected file that no longer exists leaves the list as it is.
    if (*plan) {
      plans->insert(plans->begin(), std::move(**plan));
    }
  }
  if (auto found = std::find_if(plans->begin(), plans->end(), named); found != plans->end()) {
    // Rotates a single step so the others keep their order: with C selected, A B C becomes C A B.
    // If a custom and a package plan share the name, the custom one is found first.
    std::rotate(plans->begin(), found, found + 1);
  }
  return plans;
}

// MARK: selected and custom plans

std::string KeyMappingConfigManager::customPlanFileName(const std::string& packageName,
                                                        const std::optional<std::string>& name) {
  // For package "a.b", "Fast.kmp" becomes "Fast", then "a.b_Fast", and gets the extension back at
  // the end. A missing or blank name takes the default one.
  std::string base = name ? trimmedWhiteSpaceAndNewlines(deletingPathExtension(*name)) : std::string();
  if (base.empty()) {
    base = kDefaultCustomPlanName;
  }
  // loadCustomPlans finds files by this prefix, so every name must have it. A name that already
  // starts with it, as an existing plan's file name does, is not given a second one.
  if (!base.starts_with(packageName + "_")) {
    base = packageName + "_" + base;
  }
  return keyMappingSafeFileName(base) + kPlanExtension;
}

Result<void> KeyMappingConfigManager::writeSelectedPlan(const std::string& packageName, const std::string& fileName) {
  auto file = selectedPlanFile(packageName);
  if (!file) {
    return file.error();
  }
  // Stores the file name without its folder; loadPlanByName searches both folders for it. The
  // atomic write replaces an earlier selection whole, so a reader does not meet half of one.
  return platform::writeFileAtomically(*file, encodeSMPFile(SMPFile::selecting(fileName)), platform::kPrivateFileMode);
}

Result<ImportedKeyMappingPlan> KeyMappingConfigManager::saveCustomPlanNow(const std::string& packageName,
                                                                          const std::optional<std::string>& planName,
                                                                          const std::string& planFileBytes) {
  auto folder = subdirectory(kCustomFolderName, true);
  if (!folder) {
    return folder.error();
  }
  const std::string fileName = customPlanFileName(packageName, planName);
  // A plan that already has the resulting file name is replaced. Renaming, in contrast, refuses a
  // name that is taken.
  if (auto written = platform::writeFileAtomically(*folder / fileName, planFileBytes, platform::kPrivateFileMode);
      !written) {
    return written.error();
  }
  // Comes after the plan is written, so a failed write leaves the earlier selection in force.
  if (auto selected = writeSelectedPlan(packageName, fileName); !selected) {
    return selected.error();
  }
  // Read back from disk, so the caller gets the plan as later loads will parse it.
  return readPlan(*folder / fileName, fileName, packageName, KeyMappingPlanSource::custom);
}

Result<void> KeyMappingConfigManager::replaceSelectedName(const std::string& packageName,
                                                          const std::string& oldFileName,
                                                          const std::string& newFileName) {
  auto file = selectedPlanFile(packageName);
  if (!file) {
    return file.error();
  }
  auto selection = readSelectionFile(*file);
  if (!selection) {
    return selection.error();
  }
  // Touches the selection only if it names the old file. With another plan selected, or none, this
  // succeeds and writes nothing.
  if (!*selection || (*selection)->resolutionRelatives.keyboardId != oldFileName) {
    return {};
  }
  return writeSelectedPlan(packageName, newFileName);
}

Result<ImportedKeyMappingPlan> KeyMappingConfigManager::renameCustomPlanNow(const ImportedKeyMappingPlan& plan,
                                                                            const std::string& newName,
                                                                            const std::string& packageName) {
  if (plan.source != KeyMappingPlanSource::custom) {
    return storeError(key_mapping_error::kRenameBuiltIn, "内置方案不支持重命名");
  }
  const std::string trimmed = trimmedWhiteSpaceAndNewlines(newName);
  // Tested here because customPlanFileName would quietly turn a blank name into the default one.
  if (trimmed.empty()) {
    return storeError(key_mapping_error::kEmptyName, "方案名称不能为空");
  }
  auto folder = subdirectory(kCustomFolderName, true);
  if (!folder) {
    return folder.error();
  }
  // A name that is not a file of the folder is treated as a missing file: nothing outside is ever moved.
  auto exists = isSinglePathComponent(plan.fileName) ? fileExists(*folder / plan.fileName) : Result<bool>(false);
  if (!exists) {
    return exists.error();
  }
  if (!*exists) {
    return storeError(key_mapping_error::kCustomPlanMissing, "未找到自定义方案文件");
  }
  const std::string newFileName = customPlanFileName(packageName, trimmed);
  // When the new name comes out the same, the check below would find the plan's own file and call
  // the name taken, so the move is skipped.
  if (newFileName != plan.fileName) {
    auto taken = fileExists(*folder / newFileName);
    if (!taken) {
      return taken.error();
    }
    // Needed because a rename replaces an existing target without an error, which would lose the
    // other plan.
    if (*taken) {
      return storeError(key_mapping_error::kNameTaken, "已存在同名方案");
    }
    std::error_code error;
    fs::rename(*folder / plan.fileName, *folder / newFileName, error);
    if (error) {
      return platform::fileError("rename", *folder / plan.fileName, error.value());
    }
  }
  // Follows the move, so the selection changes only once the file has its new name. Without it a
  // selected plan would drop out of selection when renamed.
  if (auto replaced = replaceSelectedName(packageName, plan.fileName, newFileName); !replaced) {
    return replaced.error();
  }
  return readPlan(*folder / newFileName, newFileName, packageName, KeyMappingPlanSource::custom);
}

Result<PlanDeletion> KeyMappingConfigManager::deleteCustomPlanNow(const std::string& packageName,
                                                                  const ImportedKeyMappingPlan& plan) {
  if (plan.source != KeyMappingPlanSource::custom) {
    return storeError(key_mapping_error::kDeleteBuiltIn, "内置方案不支持删除");
  }
  auto folder = subdirectory(kCustomFolderName, true);
  if (!folder) {
    return folder.error();
  }
  // A name that is not a file of the folder counts as a missing file, which is no error.
  bool removed = false;
  if (isSinglePathComponent(plan.fileName)) {
    std::error_code error;
    // Removing a file that is not there returns false and sets no error, which leads to the
    // alreadyGone answer below.
    removed = fs::remove(*folder / plan.fileName, error);
    if (error) {
      return platform::fileError("remove", *folder / plan.fileName, error.value());
    }
  }
  // Runs even when the file was already gone, so a selection still naming it is rewritten too. A
  // selection of another plan is left alone.
  if (auto unselected = replaceSelectedName(packageName, plan.fileName, ""); !unselected) {
    return unselected.error();
  }
  return removed ? PlanDeletion::removed : PlanDeletion::alreadyGone;
}

}  // namespace kz
