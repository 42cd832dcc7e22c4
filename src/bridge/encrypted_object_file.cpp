#include "bridge/encrypted_object_file.h"

#include "platform/files.h"

#include <cerrno>

namespace kz {

namespace {

// A missing file reads as the empty object it starts with. A file that cannot be read at this moment (descriptors
// or memory short, a failing disk) may be read later; one whose own entry refuses this process (a folder, a pipe or
// a device in its place, no read permission, a link, a file far larger than any record) never will.
enum class FileState { object, unreadableForNow, inaccessible, damaged };

struct ReadResult {
  FileState state;
  std::string problem;  // why it could not be read, for the line that says so
};

bool meansInaccessible(int error) {
  return error == EISDIR || error == EINVAL || error == EACCES || error == EPERM || error == ELOOP || error == EFBIG;
}

ReadResult readObject(SecureStorageManager& storage, const std::string& fileName, nlohmann::json& object) {
  object = nlohmann::json::object();
  auto contents = storage.readFile(fileName);
  if (!contents.ok()) {
    const int error = contents.error().code;
    if (error == ENOENT) {
      return {FileState::object, {}};
    }
    return {meansInaccessible(error) ? FileState::inaccessible : FileState::unreadableForNow,
            contents.error().localizedDescription()};
  }
  auto decrypted = storage.decryptedJson(*contents);
  if (!decrypted || !decrypted->is_object()) {
    return {FileState::damaged, {}};
  }
  object = std::move(*decrypted);
  return {FileState::object, {}};
}

}  // namespace

std::optional<nlohmann::json> loadEncryptedObject(SecureStorageManager& storage, const std::string& fileName) {
  nlohmann::json object;
  const ReadResult read = readObject(storage, fileName, object);
  if (read.state == FileState::object) {
    return object;
  }
  if (!read.problem.empty()) {
    storage.reportReadFailure(read.problem);
  }
  return std::nullopt;
}

std::optional<nlohmann::json> loadEncryptedObjectOrStartAfresh(SecureStorageManager& storage,
                                                               const std::string& fileName,
                                                               platform::WallTime now, const PrintLine& printLine) {
  nlohmann::json object;
  const ReadResult read = readObject(storage, fileName, object);
  if (read.state == FileState::object) {
    return object;
  }
  if (read.state == FileState::unreadableForNow) {
    storage.reportReadFailure(read.problem);
    return std::nullopt;
  }
  // Renaming needs only the right to write the folder, so even a file this process may not read goes aside whole.
  const std::string what =
      read.state == FileState::damaged ? "加密文件已损坏" : "加密文件无法读取 (" + read.problem + ")";
  auto aside = platform::keepCorruptCopy(storage.storageDirectory() / fileName, now);
  if (!aside.ok()) {
    printLine("❌ " + what + ", 也无法移开: " + aside.error().localizedDescription());
    return std::nullopt;
  }
  printLine("⚠️ " + what + ", 已另存为 " + aside->filename().string() + ", 重新开始保存");
  return nlohmann::json::object();
}

}  // namespace kz
