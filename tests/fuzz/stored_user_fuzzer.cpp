// The signed-in user's record as read back from its encrypted file, and the encrypted object files of the page's
// data: the input is what the file decrypts to (the cipher itself is the library's), beside the same bytes taken
// as a whole file. A record read through the file is the one its JSON decodes to, and saving it keeps it.

#include "bridge/encrypted_object_file.h"
#include "foundation/kz_domestic_user.h"
#include "foundation/secure_storage_manager.h"
#include "fuzz/fuzz_support.h"
#include "platform/json_text.h"

#include <fstream>

namespace {

kz::platform::Folders scratchFolders() {
  const std::string home = kz::fuzz::scratchFolder().string();
  return kz::platform::Folders([home](const std::string& name) -> std::optional<std::string> {
    return name == "HOME" ? std::optional(home) : std::nullopt;
  });
}

void writeFile(const std::filesystem::path& path, std::string_view contents) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

void writeEncrypted(kz::SecureStorageManager& storage, const std::string& fileName, std::string_view plaintext) {
  const std::string vector(16, '\x5a');
  const auto ciphertext = kz::CryptoHelper::aesEncrypt(plaintext, storage.encryptionKey(), vector);
  KZ_FUZZ_CHECK(ciphertext.has_value());
  writeFile(storage.storageDirectory() / fileName, vector + *ciphertext);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static kz::SecureStorageManager storage(scratchFolders(), [](const std::string&) {});
  const std::string_view bytes = kz::fuzz::asText(data, size);

  writeFile(storage.storageDirectory() / "raw", bytes);
  (void)storage.load<kz::KZDomesticUser>("raw");
  (void)kz::loadEncryptedObject(storage, "raw");

  writeEncrypted(storage, "user", bytes);
  const auto loaded = storage.load<kz::KZDomesticUser>("user");
  std::optional<kz::KZDomesticUser> decoded;
  if (const auto parsed = kz::platform::parseJson(bytes); !parsed.is_discarded()) {
    if (auto user = kz::KZDomesticUser::decode(parsed); user.ok()) {
      decoded = std::move(user).value();
    }
  }
  KZ_FUZZ_CHECK(loaded == decoded);
  if (loaded) {
    const auto again = kz::KZDomesticUser::decode(loaded->encode());
    KZ_FUZZ_CHECK(again.ok() && *again == *loaded);
    if (storage.save(*loaded, "saved")) {
      KZ_FUZZ_CHECK(storage.load<kz::KZDomesticUser>("saved") == loaded);
    }
  }
  const auto object = kz::loadEncryptedObject(storage, "user");
  KZ_FUZZ_CHECK(!object || object->is_object());
  return 0;
}
