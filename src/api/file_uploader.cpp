/*
 * Uploads local files to an object-storage bucket and holds the temporary credential that signs
 * the uploads. A credential has to be fetched first, since an upload without one ends at once with
 * error 401. An upload is then checked on the main queue, hashed on the serial queue, and brought
 * back to the main queue to be signed and started. Its progress and result come in on the serial
 * queue and are posted to the main queue for the caller. The credential is touched on the main
 * queue only; a running upload works with its own copy.
 */
#include "api/file_uploader.h"

#include "api/file_digest.h"
#include "api/json_coding.h"
#include "api/request_signing.h"
#include "api/network_error.h"
#include "foundation/kz_encryption_util.h"
#include "platform/dispatch/continue_on_main.h"
#include "platform/http.h"
#include "platform/json_text.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>

namespace kz {

namespace fs = std::filesystem;

namespace {

// Stands in for the speed and the remaining time whenever there is no usable sample to compute
// them from.
constexpr const char* kPlaceholder = "计算中...";

// The code is -1, 400, 401 or 404 for failures found here, or the HTTP status of a refused PUT. A
// 404 can therefore mean a missing local file or the server's answer; the text tells them apart.
platform::Error uploadError(int code, std::string text) { return platform::Error(kUploadErrorDomain, code, std::move(text)); }

// The text after the last "." of the last path component; empty when there is none.
std::string pathExtension(const std::string& filePath) {
  // The directory part is cut off first, so a dot in a folder name does not count: "/a.b/readme"
  // gives an empty text, "x.tar.gz" gives "gz". Unlike fs::path::extension, ".apk" gives "apk".
  const std::string name = fs::path(filePath).filename().string();
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::string lowerCased(std::string text) {
  // The lambda takes an unsigned char because std::tolower is undefined for negative values, which
  // bytes of UTF-8 names can be where char is signed.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string utcDateText(std::int64_t secondsSince1970) {
  // Years beyond four digits do not format; such an expiry is far enough away to be shown as the last second. The
  // clamped value stays in seconds all the way: a wall time counts nanoseconds, which end in the year 2262.
  constexpr std::int64_t kLastSecondOf9999 = 253402300799;
  // A negative value becomes 0 and is shown as 1970-01-01 00:00:00 +0000. An expiry in
  // milliseconds such as 1700000000000 lies above the limit and is shown as 9999-12-31 23:59:59
  // +0000.
  const std::time_t seconds = std::clamp<std::int64_t>(secondsSince1970, 0, kLastSecondOf9999);
  std::tm parts{};
  ::gmtime_r(&seconds, &parts);
  return fmt::format("{:%Y-%m-%d %H:%M:%S +0000}", parts);
}

// The outcome of a finished PUT as the callers see it.
struct UploadOutcome {
  // Set exactly when success is false; outcomeOf keeps the two in step.
  std::optional<platform::Error> error;
  bool success = false;
};

// Sorts a result into three failures and one success: no response at all, a response without a
// status, a status outside 200 to 299, and the rest.
UploadOutcome outcomeOf(const platform::Result<platform::HttpResponse>& result) {
  if (!result.ok()) {
    return {result.error(), false};
  }
  const int status = result->status;
  if (status == 0) {
    return {uploadError(-1, "无效的响应"), false};
  }
  if (status >= 200 && status <= 299) {
    return {std::nullopt, true};
  }
  // The server's own words go into the message if they are valid UTF-8, otherwise a fixed text
  // does. Status 403 with the body "denied" gives "上传失败 (HTTP 403): denied".
  const std::string text = isValidUtf8(result->body) ? result->body : "上传失败";
  return {uploadError(status, "上传失败 (HTTP " + std::to_string(status) + "): " + text), false};
}

}  // namespace

// The client, the main queue and the user are kept as references and must outlive the uploader.
// The main queue must also outlive running transfers, whose callbacks refer to it directly.
FileUploader::FileUploader(platform::HttpClient& http, platform::MainQueue& mainQueue,
                           const UserIdentityProviding& user, std::string appConstant, std::string appVersion,
                           LocalLogWriter writeLocalLog, PrintLine printLine)
    : http_(http),
      mainQueue_(mainQueue),
      user_(user),
      appConstant_(std::move(appConstant)),
      appVersion_(appVersion.empty() ? "Unknown" : std::move(appVersion)),
      writeLocalLog_(std::move(writeLocalLog)),
      printLine_(std::move(printLine)) {}

// The completion is not told how the fetch went: it also runs after a failed one, which leaves the
// earlier credential, if there was one, in place. A caller that needs to know looks at
// credentialConfig() afterwards.
void FileUploader::updateAuthCredentialIfNeeded(platform::OnceCallback<void()> completion) {
  if (credentialConfig_) {
    // Compared in whole seconds: any 64-bit expiry (also one given in milliseconds) converts without overflow.
    const auto now = std::chrono::floor<std::chrono::seconds>(mainQueue_.clock().wallNow().time_since_epoch());
    // An expiry equal to the current second already counts as past, and no margin is added for the
    // time the upload itself will take.
    if (credentialConfig_->expiredAt > now.count()) {
      printLine_("FileUploader.updateAuthCredentialIfNeeded, 不需要刷新桶Credential");
      mainQueue_.post(std::move(completion));
      return;
    }
    printLine_("FileUploader.credentialConfig date is out");
  } else {
    printLine_("FileUploader.credentialConfig is nil");
  }
  // The fetch may answer at once (no auth domain); the caller is still answered on a later turn.
  fetchCredential([this, completion = std::move(completion)](std::optional<OBSConfig> config) mutable {
    // This extra post is what keeps the completion from running inside the caller's own call when
    // fetchCredential answers synchronously.
    platform::postWhileAlive(
        mainQueue_, guard_.token(), [this, config = std::move(config), completion = std::move(completion)]() mutable {
          if (config) {
            credentialConfig_ = std::move(config);
            printLine_("Optional<FileUploader>.updateAuthCredentialIfNeeded, 过期时间: " +
                       utcDateText(credentialConfig_->expiredAt));
          }
          completion.run();
        });
  });
}

// Only hands the credential to the completion; storing it is left to updateAuthCredentialIfNeeded.
void FileUploader::fetchCredential(platform::OnceCallback<void(std::optional<OBSConfig>)> completion) {
  if (!authDomain_) {
    completion.run(std::nullopt);
    return;
  }
  if (!platform::isSecureOrLoopbackHttpUrl(*authDomain_)) {
    // The reply holds the storage secret, which must not travel in clear.
    printLine_("获取OBS配置失败: " + insecureAddressError(*authDomain_).localizedDescription());
    completion.run(std::nullopt);
    return;
  }
  // The clock is read once, so the timestamp in the body and the one inside the digest are the
  // same number.
  const auto now = mainQueue_.clock().wallNow().time_since_epoch();
  const auto timestamp = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  // The digest covers the decimal milliseconds followed directly by the constant, with no
  // separator between them.
  const nlohmann::json body = {{"timestamp", timestamp},
                               {"sign", KZEncryptionUtil::md5(std::to_string(timestamp) + appConstant_)}};
  platform::HttpRequest request;
  request.method = "POST";
  // The path is appended as it stands, so the domain has to come without a slash at its end.
  request.url = *authDomain_ + "/rest/user/file/obs/getCredential";
  request.headers = {{"X-Client-Type", "MAC"}, {"X-Client-Version", appVersion_}, {"Content-Type", "application/json"}};
  request.body = platform::jsonText(body);
  // The reply is handled through the main queue's executor, so credential state needs no lock. The
  // guard stands between the reply and the captured this pointer.
  http_.send(std::move(request),
             guard_.wrap([this, completion = std::move(completion)](
                             platform::Result<platform::HttpResponse> reply) mutable {
               handleCredentialReply(reply, completion);
             }),
             platform::executorFor(mainQueue_));
}

// Each path through here runs the completion once and then returns; a new branch must do the same,
// or the caller waiting for the credential is never answered.
void FileUploader::handleCredentialReply(const platform::Result<platform::HttpResponse>& reply,
                                         platform::OnceCallback<void(std::optional<OBSConfig>)>& completion) {
  // The HTTP status is not looked at: the body decides.
  if (reply.ok() && !reply->body.empty()) {
    auto decoded = decodeJson<OBSCredentialEncryptResponse>(reply->body, false);
    if (!decoded.ok()) {
      printLine_("解析OBS配置失败: " + decoded.error().localizedDescription());
      completion.run(std::nullopt);
      return;
    }
    // Both are required: a code of 0 without data is logged and reported as a failure like any
    // other code.
    if (decoded->code == 0 && decoded->data) {
      completion.run(std::move(decoded->data));
      return;
    }
    printLine_("获取OBS配置失败: code=" + std::to_string(decoded->code) + ", msg=" + decoded->msg);
    completion.run(std::nullopt);
    return;
  }
  // A reply that arrived with an empty body also ends here, but without a log line.
  if (!reply.ok()) {
    printLine_("获取OBS配置失败: " + reply.error().localizedDescription());
  }
  completion.run(std::nullopt);
}

// Looks only at whether a credential is present, not at its expiry. It has to pass before
// startUpload, which dereferences credentialConfig_ without a test of its own.
std::optional<platform::Error> FileUploader::checkBeforeUpload(const std::string& filePath) const {
  if (!credentialConfig_) {
    printLine_("FileUploader.uploadFile fail, credential config is null");
    return uploadError(401, "凭证配置为空，请先获取上传凭证");
  }
  // With an error code the check does not throw for file system errors; a path that cannot be
  // examined counts as missing.
  std::error_code error;
  if (!fs::exists(filePath, error)) {
    return uploadError(404, "文件读取失败");
  }
  return std::nullopt;
}

void FileUploader::uploadFile(const std::string& fileName, const std::string& filePath,
                              const std::optional<std::string>& knownMD5Hex, Progress progress,
                              FileCompletion completion) {
  // ResultHandler is a std::function and needs a copyable target, so the one-shot completion sits
  // behind a shared pointer. The copy given to startUpload and the one used here refer to the same
  // completion, so only one of them may run it.
  auto finish = [filePath, completion = std::make_shared<FileCompletion>(std::move(completion))](
                    const std::optional<platform::Error>& error, const std::string& url, bool success) {
    if (*completion) completion->run(filePath, error, url, success);
  };
  if (auto error = checkBeforeUpload(filePath)) {
    finish(error, "", false);
    return;
  }
  // The folder follows the local path, not fileName: "/tmp/Demo.APK" goes under "apk/" whatever
  // name it is stored by.
  const std::string prefix = lowerCased(pathExtension(filePath)) == "apk" ? "apk" : "file";
  // Every byte outside the unreserved set is encoded, so the URL path and the signed path are the same text and
  // names with characters such as ( ) + = & ! $ ' * , : @ sign correctly.
  const std::string key = prefix + "/" + platform::percentEncode(fileName);
  // A text that is not an MD5 in hexadecimal is treated as if none had been given, and the file is
  // hashed.
  const auto knownMD5 = knownMD5Hex ? md5DigestFromHex(*knownMD5Hex) : std::nullopt;
  // A returned error means the handler was not taken up, so finish is called here; otherwise the
  // handler reports the result later. The completion thus runs once either way.
  if (auto error = startUpload(key, mimeType(filePath), filePath, knownMD5, std::move(progress), true, finish)) {
    finish(error, "", false);
  }
}

void FileUploader::uploadLogFile(const std::string& fileName, const std::string& filePath, Progress progress,
                                 LogCompletion completion) {
  auto finish = [completion = std::make_shared<LogCompletion>(std::move(completion))](
                    const std::optional<platform::Error>& error, const std::string& url, bool success) {
    if (*completion) completion->run(error, url, success);
  };
  if (auto error = checkBeforeUpload(filePath)) {
    finish(error, filePath, false);
    return;
  }
  // Without a user ID the literal "userID" takes its place, so the key has no empty path segment.
  const std::string uid = user_.userID();
  const std::string key = "ios-client-log/" + (uid.empty() ? std::string("userID") : uid) + "/Mac/" + fileName;
  if (auto error = startUpload(key, "text/plain", filePath, std::nullopt, std::move(progress), false, finish)) {
    finish(error, "", false);
  }
}

// No error returned means only that the work was queued; hashing and transfer failures reach the
// handler later.
std::optional<platform::Error> FileUploader::startUpload(const std::string& key, const std::string& contentType,
                                                         const std::string& filePath,
                                                         std::optional<platform::Bytes> knownMD5, Progress progress,
                                                         bool writesTrace, ResultHandler handler) {
  // The credential is copied into the upload, so a refresh during the hashing cannot leave the URL
  // and the signature with different credentials.
  Upload upload{.key = key,
                .contentType = contentType,
                .filePath = filePath,
                .url = "https://" + credentialConfig_->bucket + "." + credentialConfig_->endPoint + "/" + key,
                .config = *credentialConfig_,
                .progress = std::move(progress),
                .writesTrace = writesTrace,
                .handler = std::move(handler),
                .md5 = knownMD5.value_or(platform::Bytes())};
  if (!platform::isValidHttpUrl(upload.url)) {
    return uploadError(400, "无效的上传 URL");
  }
  // Hashing a large file takes seconds, so it happens on the serial queue; the request is signed and started back
  // on the main queue. A known MD5 is not taken again, and SHA-256 is only needed for the signature with a session
  // token.
  platform::MainQueue& mainQueue = mainQueue_;
  // The guarded send is made here, on the main queue, so the hashing task carries no bare pointer
  // to the uploader.
  serialQueue_->async([&mainQueue, upload = std::move(upload),
                       send = guard_.wrap([this](Upload ready) { sendUpload(std::move(ready)); })]() mutable {
    // Empty bytes mean that no MD5 was known.
    auto md5 = upload.md5.empty() ? fileMD5Digest(upload.filePath) : platform::Result<platform::Bytes>(upload.md5);
    // Skipped when the MD5 already failed or there is no token; the empty result then counts as a
    // success.
    auto sha256 = md5.ok() && !upload.config.token.empty() ? fileSHA256Digest(upload.filePath)
                                                            : platform::Result<platform::Bytes>(platform::Bytes());
    if (!md5.ok() || !sha256.ok()) {
      const platform::Error error = !md5.ok() ? md5.error() : sha256.error();
      // Posted without the guard: the handler holds nothing of the uploader, so the caller hears
      // of the failure even if the uploader is gone.
      mainQueue.post([handler = std::move(upload.handler), error] { handler(error, "", false); });
      return;
    }
    upload.md5 = std::move(md5).value();
    upload.sha256 = std::move(sha256).value();
    mainQueue.post([send = std::move(send), upload = std::move(upload)]() mutable { send(std::move(upload)); });
  });
  return std::nullopt;
}

// Runs on the main queue once the digests are filled in. It takes the upload by value because it
// moves the handler out of it.
void FileUploader::sendUpload(Upload upload) {
  const OBSConfig& config = upload.config;
  const std::string contentMD5 = platform::base64Encode(upload.md5);
  platform::HttpRequest request;
  request.method = "PUT";
  request.url = upload.url;
  request.idleTimeout = kUploadTimeout;
  const auto now = mainQueue_.clock().wallNow();
  // The token decides the signature: none gives the V2 form, a token gives the AWS4 form with the
  // SHA-256. startUpload tests the same condition before taking that hash, so both tests must
  // change together or an empty digest would be signed.
  const HeaderMap headers = config.token.empty()
                                ? signOBSV2(upload.key, upload.contentType, contentMD5, rfc1123Date(now),
                                            "public-read", config)
                                : signAWS4("PUT", upload.key, upload.contentType, contentMD5,
                                           sha256HexString(upload.sha256), config, localISO8601Date(now));
  request.headers.assign(headers.begin(), headers.end());
  // The V2 signature above was given the same "public-read", so the two values must be changed
  // together.
  request.headers.emplace_back("x-obs-acl", "public-read");

  // Progress and completion arrive on the serial queue, which alone owns the speed sampler, and go on to the
  // main queue from there. They hold nothing of the uploader, so a transfer may outlive it.
  auto tracker = std::make_shared<UploadMetricsTracker>();
  platform::MainQueue& mainQueue = mainQueue_;
  auto onProgress = [&mainQueue, tracker, progress = upload.progress](const platform::HttpProgress& p) {
    // Sampled even when nobody listens for progress, and on the serial queue, so the time is that
    // of the report and not of its delivery.
    const auto texts = tracker->update(mainQueue.clock().now(), p.bytesSent, p.bytesExpectedToSend);
    // An unknown or zero total gives 0 instead of a division by zero; 512 of 2048 bytes gives
    // 0.25.
    const float fraction = p.bytesExpectedToSend < 1 ? 0.0f
                                                     : static_cast<float>(p.bytesSent) /
                                                           static_cast<float>(p.bytesExpectedToSend);
    if (progress) {
      mainQueue.post([progress, fraction, texts] { progress(fraction, texts.speed, texts.remaining); });
    }
  };
  // The log writer is copied into the callback, which spares it a pointer to the uploader; an
  // empty writer turns the trace off.
  auto onComplete = [&mainQueue, writeLocalLog = upload.writesTrace ? writeLocalLog_ : LocalLogWriter(),
                     filePath = upload.filePath, url = upload.url,
                     handler = std::move(upload.handler)](platform::Result<platform::HttpResponse> result) {
    const UploadOutcome outcome = outcomeOf(result);
    if (writeLocalLog) {
      // The trace records the transport: a PUT refused with 403 is written as status=403,
      // error=none, although the caller is given an error for it.
      const std::string status = result.ok() ? std::to_string(result->status) : "none";
      const std::string error = result.ok() ? "none" : result.error().localizedDescription();
      writeLocalLog("[upload-trace] OBS response file=" + filePath + ", status=" + status + ", error=" + error);
    }
    mainQueue.post([handler, outcome, url] { handler(outcome.error, outcome.success ? url : "", outcome.success); });
  };
  // Held weakly, so a transfer does not keep the queue alive. Once the queue is gone its callbacks
  // are dropped.
  std::weak_ptr<platform::SerialQueue> serialQueue = serialQueue_;
  http_.upload(std::move(request), upload.filePath, std::move(onProgress), std::move(onComplete),
               [serialQueue](platform::Task task) {
                 if (auto queue = serialQueue.lock()) queue->async(std::move(task));
               });
}

std::string FileUploader::mimeType(const std::string& filePath) {
  // Keys are lower-case and without the dot, to match the lookup below; "A.JPG" is found as "jpg",
  // while an unlisted or absent extension gives the general binary type.
  static const std::map<std::string, std::string> kTypes = {
      {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},     {"png", "image/png"},
      {"gif", "image/gif"},       {"pdf", "application/pdf"}, {"txt", "text/plain"},
      {"html", "text/html"},      {"json", "application/json"}, {"xml", "application/xml"},
      {"zip", "application/zip"}, {"apk", "application/vnd.android.package-archive"},
      {"mp4", "video/mp4"},       {"mp3", "audio/mpeg"},
  };
  const auto it = kTypes.find(lowerCased(pathExtension(filePath)));
  return it == kTypes.end() ? "application/octet-stream" : it->second;
}

// Tries the largest unit first, in steps of 1024: 500 gives "500 B", 1536 gives "1.50 KB" and
// 1048576 gives "1.00 MB".
std::string FileUploader::formatBytes(double bytes) {
  constexpr double kKilo = 1024.0;
  if (bytes / (kKilo * kKilo * kKilo) >= 1) return fmt::format("{:.2f} GB", bytes / (kKilo * kKilo * kKilo));
  if (bytes / (kKilo * kKilo) >= 1) return fmt::format("{:.2f} MB", bytes / (kKilo * kKilo));
  if (bytes / kKilo >= 1) return fmt::format("{:.2f} KB", bytes / kKilo);
  return fmt::format("{:.0f} B", bytes);
}

// Shows at most two units and cuts off the rest: 125 gives "2分5秒", and 3725 gives "1小时2分" with its
// last 5 seconds dropped.
std::string FileUploader::formatDuration(double seconds) {
  if (seconds < 60) return fmt::format("{:.0f}秒", seconds);
  if (seconds < 3600) {
    return fmt::format("{}分{}秒", static_cast<int>(seconds / 60), static_cast<int>(std::fmod(seconds, 60)));
  }
  return fmt::format("{}小时{}分", static_cast<int>(seconds / 3600), static_cast<int>(std::fmod(seconds, 3600) / 60));
}

UploadMetricsTracker::Texts UploadMetricsTracker::update(platform::TimePoint now, std::int64_t bytesSent,
                                                         std::int64_t bytesExpected) {
  // A speed needs two samples, so the first call only records where to measure from.
  if (!uploadStartTime_) {
    uploadStartTime_ = now;
    lastProgressUpdateTime_ = now;
    lastUploadedBytes_ = bytesSent;
    return {kPlaceholder, kPlaceholder};
  }
  const double elapsed =
      lastProgressUpdateTime_ ? std::chrono::duration<double>(now - *lastProgressUpdateTime_).count() : 0.0;
  // The reference point stays as it was, so the interval keeps growing over frequent reports until
  // it reaches half a second.
  if (elapsed < 0.5) {
    return {kPlaceholder, kPlaceholder};
  }
  // The speed is that of the last interval, not the average since the start. From 0 to 1048576
  // bytes in 0.5 s gives "2.00 MB/s"; with 5242880 bytes expected, 4194304 are left and the
  // remaining time is "2秒".
  const double speed = static_cast<double>(bytesSent - lastUploadedBytes_) / elapsed;
  lastProgressUpdateTime_ = now;
  lastUploadedBytes_ = bytesSent;
  // A stalled transfer has speed 0 and would divide by zero, so it shows the placeholder beside "0
  // B/s".
  const std::string remaining =
      speed > 0 ? FileUploader::formatDuration(static_cast<double>(bytesExpected - bytesSent) / speed) : kPlaceholder;
  return {FileUploader::formatBytes(speed) + "/s", remaining};
}

}  // namespace kz
