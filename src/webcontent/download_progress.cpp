/*
 * Turns a job's stage into its label, its number and its share of the whole job, and formats a log
 * line from a progress record.
 */
#include "webcontent/download_progress.h"

#include <fmt/format.h>

namespace kz {

std::string_view rawValue(DownloadStep step) {
  switch (step) {
    case DownloadStep::idle:
      return "准备就绪";
    case DownloadStep::downloading:
      return "正在下载";
    case DownloadStep::downloaded:
      return "下载完成";
    case DownloadStep::extracting:
      return "正在解压";
    case DownloadStep::cleaning:
      return "清理文件";
    case DownloadStep::completed:
      return "全部完成";
    case DownloadStep::failed:
      return "失败";
  }
  // Reached only by a value outside the enumerators, such as a cast integer.
  return "";
}

int stepNumber(DownloadStep step) {
  switch (step) {
    case DownloadStep::idle:
      return 0;
    case DownloadStep::downloading:
      return 1;
    case DownloadStep::downloaded:
      return 2;
    case DownloadStep::extracting:
      return 3;
    case DownloadStep::cleaning:
      return 4;
    case DownloadStep::completed:
      return 5;
    case DownloadStep::failed:
      return -1;
  }
  return -1;
}

// Downloading fills 0 to 0.4 and extracting 0.4 to 0.9, so an extraction at 0.5 gives 0.4 + 0.25 =
// 0.65. The stage fractions are not clamped, so callers must keep them within 0 to 1.
double overallProgressFor(DownloadStep step, const DownloadProgress& progress) {
  switch (step) {
    case DownloadStep::idle:
      return 0;
    case DownloadStep::downloading:
      return 0.4 * progress.downloadProgress;
    case DownloadStep::downloaded:
      return 0.4;
    case DownloadStep::extracting:
      return 0.4 + 0.5 * progress.extractionProgress;
    case DownloadStep::cleaning:
      return 0.95;
    case DownloadStep::completed:
      return 1.0;
    case DownloadStep::failed:
      return progress.overallProgress;
  }
  return progress.overallProgress;
}

std::string progressLogLine(const DownloadProgress& progress) {
  // Prints the stored overallProgress and does not derive it from the step, so the caller must
  // have updated it first.
  return fmt::format("📦 [{}/5] {} - {:.1f}% - {}", stepNumber(progress.currentStep), rawValue(progress.currentStep),
                     progress.overallProgress * 100, progress.statusMessage);
}

}  // namespace kz
