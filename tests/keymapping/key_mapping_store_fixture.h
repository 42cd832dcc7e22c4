/*
 * Gives store tests a KeyMappingConfigManager that works on a temporary home and a loopback
 * server, plus a helper that builds tar archives. Loading is asynchronous, so loadPlans turns the
 * fake loop until the answer arrives and hands it back as a plain return value. Printed lines are
 * collected under a mutex. Tests can change the configuration and call makeStore again to get a
 * store that uses it.
 */
#pragma once

#include "keymapping/key_mapping_config_manager.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/process.h"

#include "support/fake_run_loop.h"
#include "support/loopback_http_server.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kz::testing {

namespace fs = std::filesystem;

// A tar archive of the given files (name to content) and symbolic links (name to target), made with the system's
// tar tool, compressed with gzip when asked.
inline std::string makeTarArchive(const fs::path& scratch, const std::map<std::string, std::string>& files,
                                  const std::map<std::string, std::string>& links = {}, bool gzip = false) {
  const fs::path folder = scratch / "tar-source";
  // Clears what an earlier call left in the same scratch folder, so links or files from it can't
  // get in the way.
  fs::remove_all(folder);
  fs::create_directories(folder);
  // With -C the tool works from inside the folder, so entries carry bare names instead of the full
  // temporary path.
  std::vector<std::string> arguments = {gzip ? "-czf" : "-cf", (scratch / "made.tar").string(), "-C",
                                        folder.string()};
  for (const auto& [name, content] : files) {
    EXPECT_TRUE(platform::writeFileAtomically(folder / name, content).ok());
    arguments.push_back(name);
  }
  for (const auto& [name, target] : links) {
    // The target does not have to exist, so an archive can hold links that lead nowhere or out of
    // the folder.
    fs::create_symlink(target, folder / name);
    arguments.push_back(name);
  }
  auto tool = platform::runProcess({"/usr/bin/bsdtar", arguments, std::nullopt, {}});
  EXPECT_TRUE(tool.ok() && tool->succeeded());
  // If the archive can't be read the result is empty, and the check above has already recorded a
  // failed run of the tool.
  return platform::readWholeFile(scratch / "made.tar").valueOr("");
}

// A store in a temporary home: no bundled package unless a test puts one there, the download address on a
// loopback server, printed lines kept for the test.
class KeyMappingStoreTest : public ::testing::Test {
 protected:
  KeyMappingStoreTest() { makeStore(); }

  void makeStore() {
    // The old store is destroyed before the new one is built, so two of them never work on the
    // same folders at once.
    store.reset();
    store = std::make_unique<KeyMappingConfigManager>(loop, http, configuration, [this](const std::string& line) {
      // Locked so that a line printed on another thread can't collide with a test reading the
      // list.
      std::lock_guard lock(linesMutex);
      lines.push_back(line);
    });
  }

  // Returns a copy made under the lock, which the caller can go through while more lines arrive.
  std::vector<std::string> printedLines() {
    std::lock_guard lock(linesMutex);
    return lines;
  }

  fs::path root() const { return home.folders().applicationSupport() / "KZCloud" / "keymapping"; }
  fs::path extraction() const { return root() / "package_configs_1005"; }
  fs::path custom() const { return root() / "custom"; }
  fs::path selected() const { return root() / "selected"; }

  void writeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(platform::writeFileAtomically(path, content).ok());
  }
  // The marker makes an unreadable or absent file differ from an empty one in a comparison.
  std::string readFile(const fs::path& path) { return platform::readWholeFile(path).valueOr("<missing>"); }

  platform::Result<std::vector<ImportedKeyMappingPlan>> loadPlans(const std::string& packageName) {
    std::optional<platform::Result<std::vector<ImportedKeyMappingPlan>>> answer;
    store->loadKeyMappingPlans(packageName, [&](auto result) {
      EXPECT_TRUE(loop.isMainThread());
      answer.emplace(std::move(result));
    });
    // Runs the loop until the completion has filled in the answer; if it stops without one, the
    // caller gets an error result and not an empty optional.
    loop.runUntil([&] { return answer.has_value(); });
    return answer.has_value() ? std::move(*answer) : platform::Error("test", -1, "no answer");
  }

  // Includes the source in each name, so an expected list checks where a plan came from as well as
  // its order.
  static std::vector<std::string> fileNames(const std::vector<ImportedKeyMappingPlan>& plans) {
    std::vector<std::string> names;
    for (const auto& plan : plans) {
      names.push_back(keyMappingPlanIdentifier(plan.source, plan.fileName));
    }
    return names;
  }

  // The order of the members matters: http takes the loop, and configuration reads home and
  // server, so those come first. The store is last and is therefore destroyed before everything it
  // uses.
  FakeRunLoop loop;
  TempHome home;
  LoopbackHttpServer server;
  platform::HttpClient http{loop};
  KeyMappingConfigManager::Configuration configuration{
      home.folders().applicationSupport(), home.root() / "bundle" / "package_configs_1005.rcc",
      server.url("/static/package_configs_1005.rcc")};
  std::mutex linesMutex;
  std::vector<std::string> lines;
  std::unique_ptr<KeyMappingConfigManager> store;
};

}  // namespace kz::testing
