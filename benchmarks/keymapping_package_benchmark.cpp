// Unpacking and indexing the shipped key-mapping package, beside the tar tool alone on the same archive. Cold: no
// key-mapping folder yet (the store creates its folders, runs the tool, checks the marker, reads the index). Warm: the
// package is unpacked and a new store reads the index from disk. Each store benchmark reports its time per
// iteration divided by the tool's alone as "ratio_to_bsdtar", so the store's own cost reads directly.

#include "keymapping/key_mapping_config_manager.h"
#include "platform/http.h"
#include "platform/process.h"

#include "support/fake_run_loop.h"
#include "support/temp_home.h"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace kz {
namespace {

namespace fs = std::filesystem;

const fs::path kSamplePackage = fs::path(KZ_SOURCE_RESOURCES_DIR) / "keymapping" / "package_configs_1005.rcc";

struct StoreBench {
  testing::FakeRunLoop loop;
  testing::TempHome home;
  platform::HttpClient http{loop};

  KeyMappingConfigManager::Configuration configuration() const {
    // The address is never used: the package is the shipped one.
    return {home.folders().applicationSupport(), kSamplePackage, "https://static.example.invalid/p.rcc"};
  }
  fs::path keyMappingFolder() const { return home.folders().applicationSupport() / "KZCloud"; }
};

double seconds(platform::Duration duration) { return std::chrono::duration<double>(duration).count(); }

// One run of the tool alone into a fresh folder, in seconds.
double runToolAlone(const fs::path& folder) {
  fs::remove_all(folder);
  fs::create_directories(folder);
  const auto start = platform::SystemClock::instance().now();
  auto tool = platform::runProcess({"/usr/bin/bsdtar", {"-xf", kSamplePackage.string(), "-C", folder.string()}});
  const auto elapsed = platform::SystemClock::instance().now() - start;
  if (!tool.ok() || !tool->succeeded()) {
    return -1;
  }
  return seconds(elapsed);
}

double toolAloneMean(const fs::path& folder) {
  constexpr int kRuns = 20;
  double total = 0;
  for (int run = 0; run < kRuns; ++run) {
    total += runToolAlone(folder);
  }
  return total / kRuns;
}

void BM_BsdtarAlone(benchmark::State& state) {
  testing::TempHome home;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(home.root() / "out");
    fs::create_directories(home.root() / "out");
    state.ResumeTiming();
    auto tool = platform::runProcess(
        {"/usr/bin/bsdtar", {"-xf", kSamplePackage.string(), "-C", (home.root() / "out").string()}});
    if (!tool.ok() || !tool->succeeded()) {
      state.SkipWithError("bsdtar failed");
      return;
    }
  }
}

// Measures each iteration itself, so the ratio leaves out the untimed set-up.
template <typename Prepare>
void runStore(benchmark::State& state, Prepare prepare) {
  StoreBench bench;
  const double toolAlone = toolAloneMean(bench.home.root() / "tool-alone");
  double measured = 0;
  for (auto _ : state) {
    state.PauseTiming();
    prepare(bench);
    KeyMappingConfigManager store(bench.loop, bench.http, bench.configuration(), [](const std::string&) {});
    state.ResumeTiming();
    const auto start = platform::SystemClock::instance().now();
    auto folder = store.ensureUnpackedPackage();
    auto index = folder ? store.loadIndex(*folder) : platform::Result<PackageNameMatcher*>(folder.error());
    measured += seconds(platform::SystemClock::instance().now() - start);
    if (!index || (*index)->entries().empty()) {
      state.SkipWithError("the sample package did not unpack");
      return;
    }
    benchmark::DoNotOptimize(index);
  }
  if (state.iterations() > 0 && toolAlone > 0) {
    state.counters["ratio_to_bsdtar"] = measured / static_cast<double>(state.iterations()) / toolAlone;
  }
}

void BM_UnpackAndIndexCold(benchmark::State& state) {
  runStore(state, [](StoreBench& bench) { fs::remove_all(bench.keyMappingFolder()); });
}

void BM_UnpackAndIndexWarm(benchmark::State& state) {
  runStore(state, [](StoreBench& bench) {
    if (!fs::exists(bench.keyMappingFolder() / "keymapping" / "package_configs_1005" / "dir_kmps.dir")) {
      KeyMappingConfigManager store(bench.loop, bench.http, bench.configuration(), [](const std::string&) {});
      benchmark::DoNotOptimize(store.ensureUnpackedPackage());
    }
  });
}

// An index as large as the service's: package names whose dots stand for any character, and every fourth entry
// an expression with a group and a class, as games with regional editions use.
std::vector<KMPIndexEntry> largeIndex(int count) {
  std::vector<KMPIndexEntry> entries;
  entries.reserve(static_cast<std::size_t>(count));
  for (int index = 0; index < count; ++index) {
    const std::string studio = "com.studio" + std::to_string(index % 97) + ".game" + std::to_string(index);
    std::string pattern = index % 4 == 0 ? "com\\.studio" + std::to_string(index % 97) + "\\.game" +
                                               std::to_string(index) + "(\\.[a-z]+)?|" + studio + ".hd"
                                         : studio;
    entries.push_back(KMPIndexEntry{pattern, std::nullopt, std::nullopt, index % 3, "plan" + std::to_string(index) + ".kmp"});
  }
  return entries;
}

// One request against a loaded index: the expressions were compiled by the requests before it.
void BM_MatchAtIndexSize(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  PackageNameMatcher matcher(largeIndex(count), platform::SystemClock::instance());
  const std::string wanted = "com.studio" + std::to_string((count - 4) % 97) + ".game" + std::to_string(count - 4) + ".cn";
  for (auto _ : state) {
    auto matched = matcher.matchingEntries(wanted);
    if (matched.size() != 1) {
      state.SkipWithError("the regional edition did not match");
      return;
    }
    benchmark::DoNotOptimize(matched);
  }
}

BENCHMARK(BM_BsdtarAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnpackAndIndexCold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnpackAndIndexWarm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MatchAtIndexSize)->Arg(2000)->Arg(8000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kz
