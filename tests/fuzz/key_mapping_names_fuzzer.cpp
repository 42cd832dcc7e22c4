// The text rules of plan and package names, which take any bytes from files and from the user, and the key table
// that plan files name keys by.

#include "fuzz/fuzz_support.h"
#include "keymapping/key_mapping_names.h"
#include "keymapping/windows_key_table.h"
#include "platform/utf8.h"

#include <algorithm>
#include <cstring>

namespace {

void checkNames(std::string_view text) {
  const std::string safe = kz::keyMappingSafeFileName(text);
  KZ_FUZZ_CHECK(safe.find_first_of("/\\:\r\n") == std::string::npos);
  KZ_FUZZ_CHECK(safe.empty() || safe == "." || safe == ".." || kz::isSinglePathComponent(safe));
  // The form of a joined text is the join of the forms of its parts (cut between characters).
  std::size_t cut = text.size() / 3;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  if (kz::platform::isValidUtf8(text)) {
    KZ_FUZZ_CHECK(kz::keyMappingSafeFileName(text.substr(0, cut)) + kz::keyMappingSafeFileName(text.substr(cut)) ==
                  safe);
  }

  const std::string trimmed = kz::trimmedWhiteSpaceAndNewlines(text);
  KZ_FUZZ_CHECK(kz::trimmedWhiteSpaceAndNewlines(trimmed) == trimmed);
  (void)kz::uppercased(text);
  (void)kz::deletingPathExtension(text);
  (void)kz::lowercasePathExtension(text);
  KZ_FUZZ_CHECK(kz::graphemeClusterCount(text) <= text.size());

  const std::string_view left = text.substr(0, cut);
  const std::string_view right = text.substr(cut);
  KZ_FUZZ_CHECK(!(kz::plainTextLess(left, right) && kz::plainTextLess(right, left)));
  KZ_FUZZ_CHECK(!kz::plainTextLess(text, text));
}

void checkKeyTable(std::string_view text) {
  kz::WindowsKeyCode code = 0;
  std::memcpy(&code, text.data(), std::min(text.size(), sizeof code));
  const kz::WindowsKeyInfo info = kz::windowsKeyInfo(code);
  KZ_FUZZ_CHECK(!kz::windowsKeyDisplayName(code).empty());
  if (info.macKeyCode) {
    const auto back = kz::windowsKeyForMacKeyCode(*info.macKeyCode);
    KZ_FUZZ_CHECK(back.has_value() && kz::windowsKeyInfo(*back).macKeyCode == info.macKeyCode);
  }
  kz::MacKeyCode keyCode = 0;
  std::memcpy(&keyCode, text.data(), std::min(text.size(), sizeof keyCode));
  if (const auto found = kz::windowsKeyForMacKeyCode(keyCode)) {
    KZ_FUZZ_CHECK(kz::windowsKeyInfo(*found).macKeyCode == keyCode);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = kz::fuzz::asText(data, size);
  checkNames(text);
  checkKeyTable(text);
  return 0;
}
