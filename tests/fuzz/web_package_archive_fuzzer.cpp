// A downloaded web package: its archive unpacked by the secure extraction and checked against the limits, and the
// entry count read from a listing of it. Nothing is ever written outside the destination folder, and no link
// inside it leads out.

#include "fuzz/fuzz_support.h"
#include "platform/archive.h"
#include "webcontent/web_package_unpacker.h"

#include <fstream>

namespace {

namespace fs = std::filesystem;

// Small enough that every run stays quick; the limits' own arithmetic is the same at any size.
constexpr kz::platform::ArchiveLimits kLimits{
    .maxTotalBytes = 1 << 20, .maxEntries = 64, .maxExpansionRatio = 100, .ratioFreeBytes = 64 << 10};

bool isWithin(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_normal().lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

void checkNothingLeftTheDestination(const fs::path& work, const fs::path& destination) {
  for (const auto& entry : fs::recursive_directory_iterator(work)) {
    const fs::path& path = entry.path();
    if (path == destination || path == work / "archive.zip") {
      continue;
    }
    KZ_FUZZ_CHECK(isWithin(path, destination));
    if (entry.is_symlink()) {
      std::error_code error;
      const fs::path target = fs::weakly_canonical(path, error);
      KZ_FUZZ_CHECK(error || isWithin(target, fs::canonical(destination)) || target == fs::canonical(destination));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = kz::fuzz::asText(data, size);
  KZ_FUZZ_CHECK(kz::entryCountFromListing(std::string(bytes)) >= 10);

  const fs::path work = kz::fuzz::scratchFolder() / "unpack";
  fs::remove_all(work);
  const fs::path destination = work / "package";
  fs::create_directories(destination);
  const fs::path archive = work / "archive.zip";
  std::ofstream(archive, std::ios::binary) << bytes;

  (void)kz::platform::checkArchiveLimits(archive, kLimits);
  (void)kz::platform::extractZipArchive(archive, destination, kLimits);
  checkNothingLeftTheDestination(work, destination);
  return 0;
}
