/*
 * Takes a downloaded package archive to an installed version: it checks the first bytes, empties a
 * folder, counts entries, unpacks and swaps folders by rename. The steps keep no state between
 * calls and share only the paths handed to them, so the caller sets the order; the swap comes
 * last, as it needs a filled staging folder. A step that fails returns an error with a domain, a
 * code and a text.
 */
#include "webcontent/web_package_unpacker.h"

#include "foundation/kz_log.h"
#include "platform/archive.h"
#include "platform/file_handles.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/utf8.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <limits>
#include <sstream>

namespace kz {

namespace {

constexpr size_t kPreviewLength = 256;
// Serves both as the lower bound of a count and as the answer when a listing names none.
constexpr int kMinimumEntryCount = 10;

// The file's first bytes, or none when it is not a regular file of a package's size.
std::string readPrefix(const fs::path& file, size_t length) {
  std::string bytes;
  (void)platform::readRegularFileInPieces(file, length, platform::kServicePackageLimits.maxTotalBytes, {},
                                          [&bytes, length](std::string_view piece) {
                                            // Once 200 of 256 bytes are held, a piece of 100 adds
                                            // 56. The size cannot pass the length, so the
                                            // subtraction does not wrap.
                                            bytes.append(piece.substr(0, length - bytes.size()));
                                            return bytes.size() < length;
                                          });
  return bytes;
}

// A file that starts with the letters PK gives a text starting "50 4B"; fewer than four bytes give
// fewer pairs, and an empty file gives an empty text.
std::string magicOf(const std::string& bytes) {
  std::string magic;
  for (size_t index = 0; index < std::min<size_t>(bytes.size(), 4); ++index) {
    // Without the cast a byte such as 0xFF could be formatted as the negative number -1.
    magic += fmt::format("{}{:02X}", index == 0 ? "" : " ", static_cast<unsigned char>(bytes[index]));
  }
  return magic;
}

std::string previewOf(const std::string& bytes) {
  // One invalid sequence replaces the whole preview, so binary content does not reach the log or
  // the error text.
  if (!platform::isValidUtf8(bytes)) {
    return "<non-utf8>";
  }
  std::string preview;
  for (char character : bytes) {
    // Line breaks are escaped to keep the preview on one log line.
    if (character == '\n') {
      preview += "\\n";
    } else if (character == '\r') {
      preview += "\\r";
    } else {
      preview += character;
    }
  }
  return preview;
}

// The tool's two outputs as one text, as a joined pipe would give them (without their interleaving).
std::string joinedOutput(const platform::ProcessResult& result) {
  std::string output = result.standardOutput + result.standardError;
  // Callers read an empty text as "nothing usable": the count then falls back to its minimum and a
  // failure to a fixed message.
  return platform::isValidUtf8(output) ? output : std::string();
}

}  // namespace

platform::Error webContentError(int code, std::string text) {
  return platform::Error(kWebContentErrorDomain, code, std::move(text));
}

platform::Result<void> validateDownloadedFile(const fs::path& file, const std::optional<WebPackageResponse>& response,
                                              const std::string& logPrefix) {
  std::error_code error;
  const bool exists = fs::exists(file, error);
  const std::uintmax_t sizeOrError = exists ? fs::file_size(file, error) : 0;
  // file_size returns the largest uintmax_t when it fails, which would pass for a huge file; the
  // error code turns it into 0.
  const std::uintmax_t size = error ? 0 : sizeOrError;
  const std::string head = exists ? readPrefix(file, kPreviewLength) : std::string();
  // -1 stands for a missing response as well as for an answer without an HTTP status.
  const int status = response && response->httpStatus ? *response->httpStatus : -1;
  const std::string mimeType = response && !response->mimeType.empty() ? response->mimeType : "-";
  const std::string preview = previewOf(head);

  KZLog(fmt::format("{} 下载结果校验: status={}, mimeType={}, path={}, exists={}, size={}, magic={}", logPrefix, status,
                    mimeType, file.string(), exists ? "true" : "false", size, magicOf(head)),
        LogTag::app, LogLevel::info);
  KZLog(logPrefix + " 下载内容预览: " + preview, LogTag::app, LogLevel::info);

  // Status and MIME type are reported but do not decide: a web page sent with status 200 fails
  // here. The length check guards the two index reads and also refuses a path that is not a
  // regular file, for which the prefix is empty.
  if (exists && size > 0 && head.size() >= 2 && head[0] == 'P' && head[1] == 'K') {
    return {};
  }
  return webContentError(
      -3, fmt::format("下载内容不是有效 zip。status={}, mimeType={}, size={}, preview={}", status, mimeType, size, preview));
}

platform::Result<void> prepareEmptyFolder(const fs::path& folder, const std::string& logPrefix) {
  std::error_code error;
  // This has to come before the listing below, which would follow a link and empty the folder it
  // leads to.
  auto aside = platform::setAsideUnlessFolder(folder, std::chrono::system_clock::now());
  if (!aside) {
    return aside.error();
  }
  if (*aside) {
    KZLog(fmt::format("{} ⚠️ 不是文件夹，已移到一旁: {} -> {}", logPrefix, folder.string(),
                      (*aside)->string()),
          LogTag::app, LogLevel::warning);
  }
  // Nothing is at the name when it was free from the start or has just been moved aside.
  // symlink_status looks at the name itself, not at a link's target.
  if (!fs::exists(fs::symlink_status(folder, error))) {
    return platform::createFolders(folder);
  }
  fs::directory_iterator entries(folder, error);
  if (error) {
    return platform::fileError("list", folder, error.value());
  }
  for (const auto& entry : entries) {
    // remove_all deletes a link without touching its target. The first failure ends the loop, so
    // part of the old content may remain.
    fs::remove_all(entry.path(), error);
    if (error) {
      return platform::fileError("remove", entry.path(), error.value());
    }
  }
  return {};
}

// Takes the first number that stands directly before the word "files": "5120 250 files" gives 250,
// while "5120 3 files" gives 3, raised to 10.
int entryCountFromListing(const std::string& listing) {
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string previous;
    std::string word;
    while (words >> word) {
      if (word == "files" && !previous.empty() &&
          previous.find_first_not_of("0123456789") == std::string::npos) {
        // from_chars leaves the value untouched when the digits overflow, so an oversized number
        // ends up as the largest int. Five billion still fits a long long and is clamped to the
        // same value.
        long long count = std::numeric_limits<int>::max();
        std::from_chars(previous.data(), previous.data() + previous.size(), count);
        return static_cast<int>(std::clamp<long long>(count, kMinimumEntryCount, std::numeric_limits<int>::max()));
      }
      previous = word;
    }
  }
  return kMinimumEntryCount;
}

platform::Result<int> countZipEntries(const fs::path& archive, const std::string& logPrefix) {
  auto run = platform::runProcess({.executable = "/usr/bin/unzip", .arguments = {"-l", archive.string()}});
  // A tool that could not be run passes on its own error; one that ran and failed is reported
  // below with its exit status as the code.
  if (!run.ok()) {
    return run.error();
  }
  const std::string output = joinedOutput(run.value());
  if (!run->succeeded()) {
    KZLog(logPrefix + " unzip -l 失败: " + output, LogTag::app, LogLevel::error);
    return platform::Error(kUnzipErrorDomain, run->exitStatus, output.empty() ? "Failed to inspect zip file" : output);
  }
  return entryCountFromListing(output);
}

platform::Result<void> unzipPackage(const fs::path& archive, const fs::path& destination, const std::string& logPrefix,
                                    std::uint64_t maxUnpackedBytes) {
  KZLog(logPrefix + " 开始解压: source=" + archive.string() + " destination=" + destination.string(), LogTag::app,
        LogLevel::info);
  // Only the total size is replaced in this copy; the other service limits apply as they are.
  platform::ArchiveLimits limits = platform::kServicePackageLimits;
  limits.maxTotalBytes = maxUnpackedBytes;
  auto extracted = platform::extractZipArchive(archive, destination, limits);
  if (!extracted.ok()) {
    const std::string& output = extracted.error().text;
    KZLog(logPrefix + " 解压失败: " + output, LogTag::app, LogLevel::error);
    return platform::Error(kUnzipErrorDomain, extracted.error().code, output.empty() ? "Failed to unzip file" : output);
  }
  if (!extracted->empty()) {
    KZLog(logPrefix + " 解压输出: " + extracted.value(), LogTag::app, LogLevel::info);
  }
  return {};
}

// "/data/web" gives "/data/web.staging".
fs::path stagingFolderFor(const fs::path& webRoot) {
  fs::path root = webRoot.lexically_normal();
  // "/data/web/" has an empty file name. Without dropping the slash the result would be
  // "/data/web/.staging", inside the web root.
  if (!root.has_filename()) {
    root = root.parent_path();
  }
  return root.parent_path() / (root.filename().string() + ".staging");
}

platform::Result<void> installStagedPackage(const fs::path& staging, const fs::path& versionFolder,
                                            const std::string& entryRelativePath) {
  std::error_code error;
  // Checked before anything is moved, so a package without its entry page costs nothing.
  if (!fs::is_regular_file(staging / entryRelativePath, error)) {
    return webContentError(-4, "Web 包中没有入口文件 " + entryRelativePath);
  }
  // The old folder is moved aside rather than emptied, so that until the rename the complete old version stays.
  const fs::path replaced = staging.string() + ".replaced";
  // Leftovers of an earlier run would make the rename onto this name fail.
  fs::remove_all(replaced, error);
  const bool hadVersion = fs::exists(fs::symlink_status(versionFolder, error));
  if (hadVersion) {
    fs::rename(versionFolder, replaced, error);
    if (error) {
      return platform::fileError("move", versionFolder, error.value());
    }
  }
  fs::rename(staging, versionFolder, error);
  if (error) {
    // The rename back writes to the same error variable, so the cause is saved first.
    const int failure = error.value();
    if (hadVersion) {
      fs::rename(replaced, versionFolder, error);
    }
    return platform::fileError("move", staging, failure);
  }
  // The new version is already in place, so a failure to delete the old one is ignored; the next
  // install clears it.
  fs::remove_all(replaced, error);
  return {};
}

}  // namespace kz
