/*
 * Turns version names into folders under the web root and finds a version whose entry page can be
 * served. Names are sanitised and checked before they become part of a path, and a version counts
 * as installed only when its entry page passes the file test. Resolution tries the preferred
 * version first, then walks the folders found on disk from the greatest name down. Nothing is
 * cached: results come from the struct's fields and the disk at the time of the call.
 */
#include "webcontent/web_content_path_manager.h"

#include "foundation/kz_log.h"
#include "platform/files.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <system_error>

namespace kz {

namespace {

// Tests the general category by bit mask, so letters, marks and numbers of any script pass,
// Chinese characters included. Keeping marks preserves accents written as separate combining
// scalars.
bool keepsScalar(UChar32 scalar) {
  if (scalar == '.' || scalar == '_' || scalar == '-') {
    return true;
  }
  return (U_GET_GC_MASK(scalar) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

// Used for logging only: 0.6.87 and 1.0 give ["0.6.87", "1.0"], and an empty list gives []. Quotes
// inside names aren't escaped.
std::string quotedList(const std::vector<std::string>& names) {
  std::string text = "[";
  for (size_t index = 0; index < names.size(); ++index) {
    text += (index == 0 ? "\"" : ", \"") + names[index] + "\"";
  }
  return text + "]";
}

const char* flag(bool value) { return value ? "true" : "false"; }

}  // namespace

// A "/" never survives, so the result is a single path component. Sanitising twice changes nothing
// more, which lets callers pass names that are already sanitised. Different inputs can share a
// result: "1/2" and "1 2" both become "1_2".
std::string sanitizeWebVersion(std::string_view version) {
  std::string sanitized;
  const auto* bytes = reinterpret_cast<const uint8_t*>(version.data());
  const auto length = static_cast<int32_t>(version.size());
  int32_t offset = 0;
  while (offset < length) {
    const int32_t start = offset;
    UChar32 scalar = 0;
    // Advances offset past one scalar and makes scalar negative for malformed bytes. An accepted
    // scalar is then copied as its original bytes, from start up to the new offset.
    U8_NEXT(bytes, offset, length, scalar);
    if (scalar >= 0 && keepsScalar(scalar)) {
      sanitized.append(version.substr(static_cast<size_t>(start), static_cast<size_t>(offset - start)));
    } else {
      sanitized += '_';
    }
  }
  return sanitized;
}

// One character other than a dot is enough: "..1" passes, while "" and ".." are refused.
bool isUsableVersionFolderName(std::string_view sanitizedVersion) {
  return sanitizedVersion.find_first_not_of('.') != std::string_view::npos;
}

// An authorised folder replaces the user's own Documents folder for all paths built from here.
fs::path WebContentPathManager::documentsDirectory() const {
  return authorizedDocumentsPath.value_or(userDocumentsPath);
}

fs::path WebContentPathManager::webRootDirectory() const { return documentsDirectory() / kWebRootFolderName; }

// Sanitising comes before the check, so "../x" becomes the harmless child ".._x", while ".." is
// left unchanged and refused.
std::optional<fs::path> WebContentPathManager::versionDirectory(std::string_view version) const {
  const std::string sanitized = sanitizeWebVersion(version);
  if (!isUsableVersionFolderName(sanitized)) {
    return std::nullopt;
  }
  return webRootDirectory() / sanitized;
}

std::optional<fs::path> WebContentPathManager::entryFileURL(std::string_view version) const {
  const auto folder = versionDirectory(version);
  if (!folder) {
    return std::nullopt;
  }
  const fs::path entry = *folder / indexRelativePath;
  // The entry goes to the web engine, which would wait on a pipe for good or list a folder: only a page counts, a
  // regular file of a page's size, as the client unpacked or copied it.
  std::error_code error;
  // The status is that of the entry itself, so a link named index.html is refused even when it
  // leads to a regular file. An empty file is accepted, and a failed size query counts as no page.
  const bool page = fs::is_regular_file(fs::symlink_status(entry, error)) && !error &&
                    fs::file_size(entry, error) <= platform::kMaxWholeFileBytes && !error;
  if (!page) {
    return std::nullopt;
  }
  KZLog(logPrefix + " 命中入口文件: " + entry.string(), LogTag::web, LogLevel::info);
  return entry;
}

// Lists folders whether or not they hold an entry page, so callers must check that themselves. A
// link to a folder is included. An unreadable or absent root gives an empty list.
std::vector<std::string> WebContentPathManager::availableVersions() const {
  const fs::path root = webRootDirectory();
  std::error_code error;
  fs::directory_iterator entries(root, error);
  if (error) {
    KZLog(logPrefix + " 无法读取 web 根目录或目录为空: " + root.string(), LogTag::web, LogLevel::warning);
    return {};
  }
  std::vector<std::string> names;
  for (const auto& entry : entries) {
    std::error_code typeError;
    if (entry.is_directory(typeError)) {
      names.push_back(entry.path().filename().string());
    }
  }
  // Byte order of UTF-8 is code-point order.
  std::sort(names.begin(), names.end());
  KZLog(logPrefix + " 扫描到版本目录: " + quotedList(names), LogTag::web, LogLevel::info);
  return names;
}

// Returns a name whose entry page was present during this call. An unusable preference, such as an
// empty one, finds no entry and goes straight to the fallback.
std::optional<std::string> WebContentPathManager::resolveVersion(std::string_view preferredVersion) const {
  const std::string sanitized = sanitizeWebVersion(preferredVersion);
  KZLog(logPrefix + " preferredVersion=" + std::string(preferredVersion) + ", sanitized=" + sanitized, LogTag::web,
        LogLevel::info);
  KZLog(logPrefix + " webRootPath=" + webRootDirectory().string(), LogTag::web, LogLevel::info);

  const auto preferredEntry = entryFileURL(sanitized);
  KZLog(logPrefix + " 检查首选入口: " + (preferredEntry ? preferredEntry->string() : "-") +
            ", exists=" + flag(preferredEntry.has_value()),
        LogTag::web, LogLevel::info);
  if (preferredEntry) {
    KZLog(logPrefix + " 命中首选版本: " + sanitized, LogTag::web, LogLevel::info);
    return sanitized;
  }

  const auto versions = availableVersions();
  // The list is in ascending order, so walking it backwards tries the greatest name first. With
  // 0.10.2 and 0.6.87 installed, 0.6.87 is tried first, because "6" sorts after "1". Folders
  // without a valid page are passed over.
  for (auto version = versions.rbegin(); version != versions.rend(); ++version) {
    const auto entry = entryFileURL(*version);
    KZLog(logPrefix + " 回退检查版本: " + *version + ", index=" + (entry ? entry->string() : "-") +
              ", exists=" + flag(entry.has_value()),
          LogTag::web, LogLevel::info);
    if (entry) {
      KZLog(logPrefix + " 命中回退版本: " + *version, LogTag::web, LogLevel::info);
      return *version;
    }
  }
  KZLog(logPrefix + " 未找到任何可用 web 版本", LogTag::web, LogLevel::error);
  return std::nullopt;
}

}  // namespace kz
