#pragma once

#include "api/obs_config.h"
#include "foundation/file_uploading.h"
#include "foundation/print_line.h"
#include "foundation/user_identity_providing.h"
#include "platform/crypto.h"
#include "platform/http.h"
#include "platform/main_queue.h"
#include "platform/queues.h"
#include "platform/weak_guard.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kz {

inline constexpr const char* kUploadErrorDomain = "UploadError";

// Appends one line to the front-end day log (the page log handler's writer); callable from any queue.
using LocalLogWriter = std::function<void(const std::string& line)>;

// What the upload queue needs of the uploader.
class UserFileUploading {
 public:
  using Progress = FileUploading::Progress;
  // The file path given, the error on failure, the object URL on success, the success flag.
  using FileCompletion = platform::OnceCallback<void(const std::string& filePath,
                                                     const std::optional<platform::Error>& error,
                                                     const std::string& url, bool success)>;

  virtual ~UserFileUploading() = default;
  virtual void updateAuthCredentialIfNeeded(platform::OnceCallback<void()> completion) = 0;
  // knownMD5Hex: the file's MD5 when the caller has already taken it, so the file is not read for it again.
  virtual void uploadFile(const std::string& fileName, const std::string& filePath,
                          const std::optional<std::string>& knownMD5Hex, Progress progress,
                          FileCompletion completion) = 0;
};

// Puts local files into the object-storage bucket with one signed PUT each, under a short-lived credential that it
// fetches from the service. Called on the main thread; every callback runs there. A failure found before the file
// is hashed completes at once, on the calling thread; everything later is posted to the main queue.
class FileUploader final : public UserFileUploading, public FileUploading {
 public:
  using Progress = FileUploading::Progress;
  // The error, the object URL on success (on failure the file path for 401 and 404, else empty), the success flag.
  using LogCompletion = FileUploading::UploadCompletion;

  // appConstant is the 10-character constant of the credential request's digest; it is never logged.
  // appVersion goes into "X-Client-Version" ("Unknown" when empty).
  FileUploader(platform::HttpClient& http, platform::MainQueue& mainQueue, const UserIdentityProviding& user,
               std::string appConstant, std::string appVersion, LocalLogWriter writeLocalLog,
               PrintLine printLine = printToStandardOutput);

  const std::optional<std::string>& authDomain() const { return authDomain_; }
  void setAuthDomain(std::string apiBaseUrl) { authDomain_ = std::move(apiBaseUrl); }
  const std::optional<OBSConfig>& credentialConfig() const { return credentialConfig_; }

  void updateAuthCredentialIfNeeded(platform::OnceCallback<void()> completion) override;
  // Gives the new credential, or nothing on any failure; at once when authDomain is absent.
  void fetchCredential(platform::OnceCallback<void(std::optional<OBSConfig>)> completion);

  void uploadFile(const std::string& fileName, const std::string& filePath,
                  const std::optional<std::string>& knownMD5Hex, Progress progress,
                  FileCompletion completion) override;
  void uploadFile(const std::string& fileName, const std::string& filePath, Progress progress,
                  FileCompletion completion) {
    uploadFile(fileName, filePath, std::nullopt, std::move(progress), std::move(completion));
  }
  // Stores the log under "ios-client-log/<uid>/Mac/<fileName>" as text/plain.
  void uploadLogFile(const std::string& fileName, const std::string& filePath, Progress progress,
                     LogCompletion completion) override;

  static std::string mimeType(const std::string& filePath);
  static std::string formatBytes(double bytes);
  static std::string formatDuration(double seconds);

  static constexpr platform::Duration kUploadTimeout = platform::seconds(60);

 private:
  using ResultHandler =
      std::function<void(const std::optional<platform::Error>& error, const std::string& url, bool success)>;

  // One PUT from the check of its address to its start.
  struct Upload {
    std::string key;
    std::string contentType;
    std::string filePath;
    std::string url;
    OBSConfig config;
    Progress progress;
    bool writesTrace = false;
    ResultHandler handler;
    platform::Bytes md5;
    platform::Bytes sha256;
  };

  std::optional<platform::Error> checkBeforeUpload(const std::string& filePath) const;
  // Hashes the file off the main queue, then signs and starts the PUT; an address that cannot be used is returned,
  // later failures go to the handler.
  std::optional<platform::Error> startUpload(const std::string& key, const std::string& contentType,
                                             const std::string& filePath, std::optional<platform::Bytes> knownMD5,
                                             Progress progress, bool writesTrace, ResultHandler handler);
  void sendUpload(Upload upload);
  void handleCredentialReply(const platform::Result<platform::HttpResponse>& reply,
                             platform::OnceCallback<void(std::optional<OBSConfig>)>& completion);

  platform::HttpClient& http_;
  platform::MainQueue& mainQueue_;
  const UserIdentityProviding& user_;
  std::string appConstant_;
  std::string appVersion_;
  LocalLogWriter writeLocalLog_;
  PrintLine printLine_;
  std::optional<std::string> authDomain_;
  std::optional<OBSConfig> credentialConfig_;
  std::shared_ptr<platform::SerialQueue> serialQueue_ =
      std::make_shared<platform::SerialQueue>("FileUploader.op.serial.queue");
  platform::WeakGuard guard_;
};

// Speed and remaining time of one transfer, sampled at most every 0.5 s.
class UploadMetricsTracker {
 public:
  struct Texts {
    std::string speed;
    std::string remaining;
  };
  Texts update(platform::TimePoint now, std::int64_t bytesSent, std::int64_t bytesExpected);

 private:
  std::optional<platform::TimePoint> uploadStartTime_;
  std::optional<platform::TimePoint> lastProgressUpdateTime_;
  std::int64_t lastUploadedBytes_ = 0;
};

}  // namespace kz
