#pragma once

#include "platform/error.h"

#include <optional>
#include <string>
#include <string_view>

namespace kz {

// The stage of the web package manager's current job.
enum class DownloadStep { idle, downloading, downloaded, extracting, cleaning, completed, failed };

// The user-visible text of the stage ("准备就绪", "正在下载", ...).
std::string_view rawValue(DownloadStep step);
// 0 to 5 in order of the stages, -1 for failed; shown in the progress log line.
int stepNumber(DownloadStep step);

struct DownloadProgress {
  DownloadStep currentStep = DownloadStep::idle;
  double downloadProgress = 0;
  double extractionProgress = 0;
  double overallProgress = 0;
  std::string statusMessage;
  std::optional<platform::Error> error;

  bool operator==(const DownloadProgress& other) const = default;
};

// The overall fraction that the step implies for this progress; failed keeps the previous one.
double overallProgressFor(DownloadStep step, const DownloadProgress& progress);

// "📦 [3/5] 正在解压 - 50.0% - 分析压缩包..."
std::string progressLogLine(const DownloadProgress& progress);

}  // namespace kz
