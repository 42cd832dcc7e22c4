#pragma once

#include "platform/error.h"
#include "platform/once_callback.h"

#include <functional>
#include <optional>
#include <string>

namespace kz {

// The object-storage uploader as the rest of the client uses it. Callbacks arrive on the main thread.
class FileUploading {
 public:
  // Fraction sent (0 to 1), a speed text and a remaining-time text.
  using Progress = std::function<void(float fraction, const std::string& speed, const std::string& remaining)>;
  // An error (or none), the uploaded object's address or a text, and whether the upload succeeded.
  using UploadCompletion =
      platform::OnceCallback<void(std::optional<platform::Error> error, const std::string& url, bool success)>;

  virtual ~FileUploading() = default;
  // Keeps a still valid credential or fetches a new one; the completion runs once, later, whatever the outcome.
  virtual void updateAuthCredentialIfNeeded(platform::OnceCallback<void()> completion) = 0;
  virtual void uploadLogFile(const std::string& fileName, const std::string& filePath, Progress progress,
                             UploadCompletion completion) = 0;
};

}  // namespace kz
