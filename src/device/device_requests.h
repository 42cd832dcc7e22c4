#pragma once

#include "device/device_connection_types.h"
#include "device/device_leases.h"
#include "device/device_records.h"
#include "foundation/print_line.h"
#include "kzclient/kz_client.h"
#include "platform/main_queue.h"
#include "platform/once_callback.h"

#include <memory>
#include <optional>
#include <string>

namespace kz {

// One-off requests answered by the framework. Completions are optional (the request still runs) and run on the
// framework's callback thread unless said otherwise. The forms with a device ID hold a lease until the answer has
// been handed on; the forms without one act on a playing device, take no lease and expect the main thread.
class DeviceRequests {
 public:
  using ErrorCompletion = platform::OnceCallback<void(FrameworkError)>;
  using PackageNameCompletion = platform::OnceCallback<void(std::optional<std::string>, FrameworkError)>;
  using SnapshotCompletion =
      platform::OnceCallback<void(std::optional<SnapshotInfo>, const std::string& deviceID, FrameworkError)>;
  using DictionaryInfoCompletion = platform::OnceCallback<void(std::optional<FrameworkDictionary>, FrameworkError)>;
  using TextInfoCompletion = platform::OnceCallback<void(std::optional<std::string>, FrameworkError)>;
  using TransferStatusCompletion = platform::OnceCallback<void(std::optional<KZTransFileStatusObc>, FrameworkError)>;

  // How long a request under a lease waits for the framework's answer before it ends with a time-out error and
  // releases its lease.
  static constexpr platform::Duration kOneOffRequestTimeout = platform::seconds(60.0);
  static constexpr const char* kForegroundQuery = "dumpsys window windows | grep -E 'mCurrentFocus|mFocusedApp'";

  DeviceRequests(std::shared_ptr<DeviceLeases> leases, std::shared_ptr<const DeviceRecords> records,
                 platform::MainQueue& mainQueue, PrintLine printLine);

  void sendCommand(const ADBCommand& command, const std::string& deviceID, ErrorCompletion completion);
  void sendCommand(const ADBCommand& command, ErrorCompletion completion);
  // The package of the app in front; the completion runs on the main queue.
  void fetchActivePackageName(const std::string& deviceID, PackageNameCompletion completion);
  // The package part of the first component name ("package/activity") in a window dump.
  static std::optional<std::string> extractPackageName(const std::string& output);

  // Options outside what the framework can take (a size that makeSizeObject refuses, a quality outside 32 bits, an
  // unknown format) are refused before any device is asked.
  void captureSnapshot(const std::string& deviceID, const SnapshotOptions& options, SnapshotCompletion completion);

  void fetchDiskInfo(const std::string& deviceID, DictionaryInfoCompletion completion);
  void fetchLaunchableAppInfo(const std::string& deviceID, TextInfoCompletion completion);
  void fetchUninstallableAppInfo(const std::string& deviceID, TextInfoCompletion completion);
  void fetchCloudPhoneResourceInfo(const std::string& deviceID, DictionaryInfoCompletion completion);

  void queryTransferTask(const std::string& deviceID, const std::string& taskID, TransferStatusCompletion completion);
  void startTransferTask(const std::string& deviceID, const KZTransFileParamObc& params, ErrorCompletion completion);
  void transferFile(const std::string& url, const std::string& deviceID, ErrorCompletion completion);
  void installFile(const std::string& url, const std::string& deviceID, ErrorCompletion completion);
  void transferFile(const std::string& url, ErrorCompletion completion);
  void installFile(const std::string& url, ErrorCompletion completion);

 private:
  const std::shared_ptr<DeviceLeases> leases_;
  const std::shared_ptr<const DeviceRecords> records_;
  platform::MainQueue& mainQueue_;
  const PrintLine printLine_;
};

}  // namespace kz
