// A settings suite file as found on disk, read through the user defaults and the settings over them. Whatever the
// file held, a value stored afterwards reads back exactly (any bytes), beside every value that was read before.

#include "foundation/settings_manager.h"
#include "fuzz/fuzz_support.h"
#include "platform/diagnostics.h"
#include "platform/user_defaults.h"

#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const kz::platform::ScopedDiagnosticSink quiet([](std::string_view) {});
  const std::string_view bytes = kz::fuzz::asText(data, size);
  const std::filesystem::path folder = kz::fuzz::scratchFolder() / "defaults";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / "suite.json";
  std::ofstream(file, std::ios::binary) << bytes;

  kz::platform::UserDefaults defaults(file);
  kz::SettingsManager settings(defaults);
  auto expected = defaults.dictionary();
  for (const std::string& key : settings.rawKeys()) {
    KZ_FUZZ_CHECK(settings.stringForRawKey(key) == expected.at(key));
  }

  // The last bytes of the input are stored as a value of their own.
  const std::string value(bytes.substr(bytes.size() / 2));
  KZ_FUZZ_CHECK(defaults.set("stored-by-the-fuzzer", value).ok());
  expected["stored-by-the-fuzzer"] = value;
  KZ_FUZZ_CHECK(kz::platform::UserDefaults(file).dictionary() == expected);
  return 0;
}
