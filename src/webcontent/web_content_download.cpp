// The download half of WebContentManager: transfer with retries, check of the file, unpacking and install.
#include "foundation/kz_log.h"
#include "platform/dispatch/continue_on_main.h"
#include "platform/files.h"
#include "webcontent/web_content_manager.h"
#include "webcontent/web_package_address.h"
#include "webcontent/web_package_unpacker.h"

#include <fmt/format.h>

#include <chrono>

namespace kz {

namespace {

constexpr int kMaximumRetries = 2;  // three attempts in all
constexpr double kBytesPerMegabyte = 1024.0 * 1024.0;
constexpr const char* kPartialArchiveName = "KZYWebContent_temp_download.part";

}  // namespace

// Starts a download or answers without one: a bad address or version name fails at once, a running
// job turns the new caller away, and a version whose entry page is already on disk counts as
// completed. Only the remaining case creates job_, which marks a download as running until
// finishInstall() or failDownload() clears it.
void WebContentManager::downloadWebContent(const std::string& address, const std::string& version,
                                           DownloadCompletion completion) {
  if (!isAllowedPackageAddress(address)) {
    return reportImmediateFailure(webContentError(-1, "Web 包下载地址无效：" + address), completion);
  }
  const auto versionFolder = pathManager().versionDirectory(version);
  if (!versionFolder) {
    return reportImmediateFailure(webContentError(-6, "Web 包版本名无效：" + version), completion);
  }
  if (job_) {
    // The running download owns the temporary files and its version folder; a second one must not share them.
    if (completion.onFailed) {
      // Told directly, because failDownload() would clear the running job and report to its caller
      // instead.
      completion.onFailed(webContentError(-5, "已有 Web 包下载正在进行"));
    }
    return;
  }
  completion_ = std::move(completion);
  activeWebVersion_ = sanitizeWebVersion(version);

  if (const auto entry = pathManager().entryFileURL(activeWebVersion_)) {
    isReady_ = true;
    updateProgress(DownloadStep::completed, std::nullopt, std::nullopt, "Web content ready: " + entry->string());
    if (auto onCompleted = completion_->onCompleted) {
      // The callback is copied into the task, so a later download that replaces completion_ cannot
      // change who hears of this one.
      platform::postWhileAlive(mainQueue_, guard_.token(), [onCompleted, entry = *entry] { onCompleted(entry); });
    }
    return;
  }

  progress_ = DownloadProgress{};
  downloadURL_ = address;
  retryCount_ = 0;
  auto temporaryFolder = locations_.temporaryFolder();
  // completion_ is already stored, so failDownload() reaches this caller although no job exists
  // yet.
  if (!temporaryFolder) {
    return failDownload(temporaryFolder.error(), "处理下载文件失败: ");
  }
  // The job carries its own copy of the version, the folders and the entry path, so the unpack
  // queue works from values that later changes to the manager's members cannot alter.
  job_ = std::make_shared<DownloadJob>(DownloadJob{.version = activeWebVersion_,
                                                   .versionFolder = *versionFolder,
                                                   .stagingFolder = stagingFolderFor(webRootDirectory()),
                                                   .entryRelativePath = pathManager().indexRelativePath,
                                                   .partialArchive = *temporaryFolder / kPartialArchiveName,
                                                   .archive = *temporaryFolder / kTemporaryArchiveName,
                                                   .transfer = nullptr});
  startDownloadTask();
}

// The download's own temporary files start afresh; what else stands at their names is set aside and logged.
platform::Result<void> WebContentManager::clearTemporaryFile(const fs::path& file) const {
  auto cleared = platform::clearTemporaryFile(file, std::chrono::system_clock::now());
  if (!cleared) {
    KZLog(fmt::format("{} ❌ 无法清理临时文件: {}", logPrefix, cleared.error().localizedDescription()), LogTag::app,
          LogLevel::error);
    return cleared.error();
  }
  // A path inside the result means something was moved aside. That is only logged, and clearing
  // still counts as successful.
  if (*cleared) {
    KZLog(fmt::format("{} ⚠️ 临时文件位置被占用，已移到一旁: {} -> {}", logPrefix, file.string(),
                      (*cleared)->string()),
          LogTag::app, LogLevel::warning);
  }
  return {};
}

// For requests turned away before completion_ is set: reports to the caller passed in and leaves
// job_ and the retry timer alone, unlike failDownload().
void WebContentManager::reportImmediateFailure(const platform::Error& error, const DownloadCompletion& completion) {
  DownloadProgress failed = progress_.value();
  failed.error = error;
  progress_ = failed;
  updateProgress(DownloadStep::failed, std::nullopt, std::nullopt, error.localizedDescription());
  if (completion.onFailed) {
    completion.onFailed(error);
  }
}

// Runs one attempt: the first is called by downloadWebContent(), later ones by the retry timer.
// Without a job there is nothing left to fetch, so it returns.
void WebContentManager::startDownloadTask() {
  if (!downloadURL_ || !job_) {
    return;
  }
  const auto job = job_;
  const std::string status =
      retryCount_ == 0 ? std::string("开始下载...") : fmt::format("正在重试下载（第 {}/3 次）...", retryCount_ + 1);
  updateProgress(DownloadStep::downloading, 0.0, std::nullopt, status);
  // Every attempt starts afresh; what a failed one had written is cleared, not continued.
  if (auto cleared = clearTemporaryFile(job->partialArchive); !cleared) {
    return failDownload(cleared.error(), "处理下载文件失败: ");
  }
  WebPackageTransferCallbacks callbacks;
  callbacks.onProgress = [this](std::int64_t written, std::int64_t expected) {
    handleDownloadProgress(written, expected);
  };
  callbacks.onFinished = [this, job](platform::Result<WebPackageResponse> result) {
    handleTransferFinished(job, std::move(result));
  };
  job->transfer = downloader_->download({.url = *downloadURL_, .destination = job->partialArchive},
                                        std::move(callbacks));
}

void WebContentManager::handleDownloadProgress(std::int64_t written, std::int64_t expected) {
  std::string size;
  double fraction = 0;
  // An expected size below 1 is treated as unknown: only the received amount is shown and the
  // fraction stays 0. With 5242880 of 20971520 bytes the text says "5.0/20.0 MB" and the fraction
  // is 0.25.
  if (expected < 1) {
    size = fmt::format("{:.1f} MB", static_cast<double>(written) / kBytesPerMegabyte);
  } else {
    size = fmt::format("{:.1f}/{:.1f} MB", static_cast<double>(written) / kBytesPerMegabyte,
                       static_cast<double>(expected) / kBytesPerMegabyte);
    fraction = static_cast<double>(written) / static_cast<double>(expected);
  }
  updateProgress(DownloadStep::downloading, fraction, std::nullopt, "正在下载... " + size);
}

void WebContentManager::handleTransferFinished(const std::shared_ptr<DownloadJob>& job,
                                               platform::Result<WebPackageResponse> result) {
  // A result that arrives after its download ended or was replaced is dropped here.
  if (job_ != job) {
    return;
  }
  job->transfer.reset();
  if (!result.ok()) {
    return handleDownloadFailure(result.error());
  }
  const WebPackageResponse response = result.value();
  // A response without a status passes; with one, only 200 to 299 do. A 404 is retried just like a
  // broken transfer.
  if (response.httpStatus && (*response.httpStatus < 200 || *response.httpStatus > 299)) {
    (void)clearTemporaryFile(job->partialArchive);  // the server's error page is no package
    return handleDownloadFailure(
        webContentError(*response.httpStatus, "服务器返回 HTTP " + std::to_string(*response.httpStatus)));
  }
  updateProgress(DownloadStep::downloaded, std::nullopt, std::nullopt, "下载完成，准备解压...");
  // job_ stays set while the unpack queue works, so downloadWebContent() keeps turning other
  // callers away.
  unpackQueue_.async([this, job, response] { processDownloadedFile(job, response); });
}

// The wait grows with each attempt: the first failure waits 1 second before attempt 2, the second
// waits 2 seconds before attempt 3, and the third finds retryCount_ at 2 and ends the download.
// Failures in checking or unpacking do not come here; they end the download without a retry.
void WebContentManager::handleDownloadFailure(const platform::Error& error) {
  if (retryCount_ >= kMaximumRetries) {
    return failDownload(error, "Web 资源下载失败：");
  }
  const int attempt = ++retryCount_;
  updateProgress(DownloadStep::downloading, 0.0, std::nullopt,
                 fmt::format("下载失败，{} 秒后进行第 {}/3 次尝试...", attempt, attempt + 1));
  retryTimer_ = platform::Timer(mainQueue_, platform::seconds(attempt), false, [this] { startDownloadTask(); });
}

// On the unpack queue: moves the transferred file to its fixed name, checks it and unpacks it.
void WebContentManager::processDownloadedFile(const std::shared_ptr<DownloadJob>& job,
                                              const WebPackageResponse& response) {
  // Goes through the main queue, where job_ is compared and cleared.
  auto fail = [this, job](const platform::Error& error) {
    postForJob(job, [this, error] { failDownload(error, "处理下载文件失败: "); });
  };
  // Clears the final name before the move, so that an archive left by an earlier run is out of the
  // way.
  if (auto cleared = clearTemporaryFile(job->archive); !cleared) {
    return fail(cleared.error());
  }
  std::error_code error;
  fs::rename(job->partialArchive, job->archive, error);
  if (error) {
    return fail(platform::fileError("move", job->partialArchive, error.value()));
  }
  std::error_code ignored;
  // Limits the archive to reading and writing by its owner; failing to do so does not stop the
  // install.
  fs::permissions(job->archive, fs::perms::owner_read | fs::perms::owner_write, ignored);
  if (auto valid = validateDownloadedFile(job->archive, response, logPrefix); !valid) {
    return fail(valid.error());
  }
  extractDownloadedPackage(job);
}

// On the unpack queue.
void WebContentManager::extractDownloadedPackage(const std::shared_ptr<DownloadJob>& job) {
  auto fail = [this, job](const platform::Error& error) {
    postForJob(job, [this, error] { failDownload(error, "解压失败: "); });
  };
  updateProgress(DownloadStep::extracting, std::nullopt, std::nullopt, "准备解压文件...");
  std::error_code error;
  const bool exists = fs::exists(job->archive, error);
  const std::uintmax_t sizeOrError = exists ? fs::file_size(job->archive, error) : 0;
  // fs::file_size() returns the largest possible integer on failure, which would pass for a huge
  // file, so an error counts as size 0.
  const std::uintmax_t size = error ? 0 : sizeOrError;
  KZLog(fmt::format("{} 准备解压 zip: {}, exists={}, size={}", logPrefix, job->archive.string(),
                    exists ? "true" : "false", size),
        LogTag::app, LogLevel::info);
  if (!exists || size == 0) {
    return fail(webContentError(-2, "下载的 zip 文件不存在或为空"));
  }

  updateProgress(DownloadStep::extracting, std::nullopt, 0.1, "清理旧文件...");
  // Unpacking goes to the staging folder, so the version folder is not written until the whole
  // archive has come out and installStagedPackage() runs.
  if (auto prepared = prepareEmptyFolder(job->stagingFolder, logPrefix); !prepared) {
    return fail(prepared.error());
  }
  // Whatever happens below, nothing half unpacked (nor a link it made) stays behind.
  auto failAndClean = [fail, job](const platform::Error& failure) {
    std::error_code ignored;
    fs::remove_all(job->stagingFolder, ignored);
    fail(failure);
  };
  updateProgress(DownloadStep::extracting, std::nullopt, 0.2, "分析压缩包...");
  // The number only feeds the status text, but an archive whose entries cannot be counted fails
  // here, before anything is unpacked.
  const auto count = countZipEntries(job->archive, logPrefix);
  if (!count) {
    return failAndClean(count.error());
  }
  updateProgress(DownloadStep::extracting, std::nullopt, 0.3, fmt::format("正在解压文件... (0/{})", count.value()));
  if (auto unzipped = unzipPackage(job->archive, job->stagingFolder, logPrefix); !unzipped) {
    return failAndClean(unzipped.error());
  }
  if (auto installed = installStagedPackage(job->stagingFolder, job->versionFolder, job->entryRelativePath);
      !installed) {
    return failAndClean(installed.error());
  }
  updateProgress(DownloadStep::cleaning, std::nullopt, 1.0, "清理临时文件...");
  fs::remove(job->archive, error);
  postForJob(job, [this, job] { finishInstall(job); });
}

void WebContentManager::finishInstall(const std::shared_ptr<DownloadJob>& job) {
  // A package without its entry page must neither replace the versions that work nor leave the caller waiting.
  if (!pathManager().entryFileURL(job->version)) {
    return failDownload(webContentError(-4, "Web 包中没有入口文件 pc/index.html"), "解压失败: ");
  }
  job_.reset();
  isReady_ = true;
  removeOtherVersions(job->version);
  updateProgress(DownloadStep::completed, std::nullopt, std::nullopt, "下载解压完成！");
  const auto version = resolveActiveWebVersion();
  const auto entry = version ? pathManager().entryFileURL(*version) : std::nullopt;
  if (entry && completion_ && completion_->onCompleted) {
    completion_->onCompleted(*entry);
  }
}

void WebContentManager::failDownload(const platform::Error& error, const std::string& messagePrefix) {
  // Clearing job_ first makes late results and posted tasks of this download fail their comparison
  // with it; cancelling the timer keeps a waiting retry from starting.
  job_.reset();
  retryTimer_.cancel();
  DownloadProgress failed = progress_.value();
  failed.error = error;
  progress_ = failed;
  updateProgress(DownloadStep::failed, std::nullopt, std::nullopt, messagePrefix + error.localizedDescription());
  if (completion_ && completion_->onFailed) {
    completion_->onFailed(error);
  }
}

// The success callback uses nothing of the manager, so only the failure callback checks the guard;
// with the manager gone it returns without calling repairResult. Otherwise it turns to the bundled
// package and reports the download's error only if that cannot be used either.
DownloadCompletion WebContentManager::repairDownloadCallbacks(RepairResult repairResult) {
  auto repairDownloadSucceeded = [repairResult](const fs::path&) { repairResult(true, "网络 Web 包加载成功"); };
  auto repairDownloadFailed = [this, alive = guard_.token(), repairResult](const platform::Error& error) {
    if (alive.expired()) {
      return;
    }
    if (useBundledWebContent()) {
      repairResult(true, "已使用内置 Web 包");
    } else {
      repairResult(false, error.localizedDescription());
    }
  };
  return {.onCompleted = std::move(repairDownloadSucceeded), .onFailed = std::move(repairDownloadFailed)};
}

// The comparison is made when the task runs, not when it is posted, so a task whose download has
// ended meanwhile does nothing. The captured job stays allocated until then, so a newer job cannot
// have the same address and pass for it.
void WebContentManager::postForJob(const std::shared_ptr<DownloadJob>& job, std::function<void()> task) {
  platform::postWhileAlive(mainQueue_, guard_.token(), [this, job, task = std::move(task)] {
    if (job_ == job) {
      task();
    }
  });
}

}  // namespace kz
