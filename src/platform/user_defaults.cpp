#include "platform/user_defaults.h"

#include "platform/crypto.h"
#include "platform/diagnostics.h"
#include "platform/files.h"
#include "platform/json_text.h"
#include "platform/utf8.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>

namespace kz::platform {

namespace {

constexpr const char* kBytesKey = "bytes";

// Text reads back as itself, a number as its decimal text and a {"bytes": Base64} object as those bytes; other
// kinds of value read as absent.
std::optional<std::string> asText(const nlohmann::json& value) {
  if (value.is_string()) {
    return value.get<std::string>();
  }
  if (value.is_number()) {
    return jsonText(value);
  }
  if (value.is_object() && value.size() == 1 && value.contains(kBytesKey) && value[kBytesKey].is_string()) {
    return base64Decode(value[kBytesKey].get<std::string>());
  }
  return std::nullopt;
}

nlohmann::json stored(const std::string& value) {
  if (isValidUtf8(value)) {
    return value;
  }
  return {{kBytesKey, base64Encode(value)}};
}

}  // namespace

UserDefaults::UserDefaults(fs::path file, const Clock& clock) : file_(std::move(file)), clock_(clock) {
  if (auto loaded = load(); loaded.ok()) {
    values_ = std::move(loaded).value();
  } else {
    reportDiagnostic(fmt::format("UserDefaults: {}", loaded.error().description()));
  }
}

fs::path UserDefaults::suiteFile(const Folders& folders, const std::string& suite) {
  return folders.defaultsFolder() / (suite + ".json");
}

void UserDefaults::keepCorruptCopy() const {
  if (auto aside = platform::keepCorruptCopy(file_, clock_.wallNow()); aside.ok()) {
    reportDiagnostic(fmt::format("UserDefaults: unreadable file {} kept as {}", file_.string(), aside->string()));
  } else {
    reportDiagnostic(fmt::format("UserDefaults: unreadable file {} could not be moved aside", file_.string()));
  }
}

// What the file holds; an error only when a file that may hold settings cannot be read, which callers must not
// mistake for an empty suite. What cannot hold a suite's text (a pipe, a socket, a folder, a device) is set aside,
// so the settings work again; a file too large or a link stays, as it may still hold the user's settings.
Result<UserDefaults::Values> UserDefaults::load() const {
  Values values;
  auto text = readRegularFile(file_, kMaxFileBytes);
  if (!text.ok()) {
    if (text.error().code == ENOENT) {
      return values;
    }
    if (text.error().code == EINVAL) {
      keepCorruptCopy();
      return values;
    }
    return text.error();
  }
  auto parsed = parseJson(text.value());
  if (parsed.is_discarded() || !parsed.is_object()) {
    keepCorruptCopy();
    return values;
  }
  for (const auto& [key, value] : parsed.items()) {
    if (auto text = asText(value)) {
      values[key] = *text;
    }
  }
  return values;
}

Result<void> UserDefaults::write(const Values& values) const {
  auto folder = ensurePrivateFolder(file_.parent_path());
  if (!folder.ok()) {
    reportDiagnostic(fmt::format("UserDefaults: {}", folder.error().description()));
    return folder;
  }
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : values) {
    object[key] = stored(value);
  }
  auto written = writeFileAtomically(file_, jsonText(object, 2), kPrivateFileMode);
  if (!written.ok()) {
    reportDiagnostic(fmt::format("UserDefaults: {}", written.error().description()));
  }
  return written;
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto found = values_.find(key);
  if (found == values_.end()) {
    return std::nullopt;
  }
  return found->second;
}

Result<void> UserDefaults::set(const std::string& key, const std::optional<std::string>& value) {
  if (!isValidUtf8(key)) {
    reportDiagnostic(fmt::format("UserDefaults: a key that is not valid UTF-8 was refused ({} bytes)", key.size()));
    return Error("NSCocoaErrorDomain", 0, "the settings key is not valid UTF-8");
  }
  std::lock_guard lock(mutex_);
  // Start from what is on disk, so another instance's changes to other keys are not lost; a file that cannot be
  // read would otherwise be replaced by one holding this key alone.
  auto current = load();
  if (!current.ok()) {
    Error refused(current.error().domain, current.error().code,
                  fmt::format("{} cannot be read, so it was not changed: {}", file_.string(),
                              current.error().localizedDescription()));
    reportDiagnostic(fmt::format("UserDefaults: {}", refused.text));
    return refused;
  }
  values_ = std::move(current).value();
  if (value) {
    values_[key] = *value;
  } else {
    values_.erase(key);
  }
  return write(values_);
}

std::map<std::string, std::string> UserDefaults::dictionary() const {
  std::lock_guard lock(mutex_);
  return values_;
}

}  // namespace kz::platform
