#include "platform/user_defaults.h"

#include "platform/diagnostics.h"
#include "platform/files.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstdio>

namespace kz::platform {

namespace {

// Text reads back as itself and a number as its decimal text; other kinds of value read as absent.
std::optional<std::string> asText(const nlohmann::json& value) {
  if (value.is_string()) {
    return value.get<std::string>();
  }
  if (value.is_number()) {
    return value.dump();
  }
  return std::nullopt;
}

void keepCorruptCopy(const fs::path& file) {
  const auto stamp = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  const fs::path aside = fmt::format("{}.corrupt-{}", file.string(), stamp);
  if (std::rename(file.c_str(), aside.c_str()) == 0) {
    reportDiagnostic(fmt::format("UserDefaults: unreadable file {} kept as {}", file.string(), aside.string()));
  } else {
    reportDiagnostic(fmt::format("UserDefaults: unreadable file {} could not be moved aside", file.string()));
  }
}

}  // namespace

UserDefaults::UserDefaults(fs::path file) : file_(std::move(file)) { values_ = load(); }

fs::path UserDefaults::suiteFile(const Folders& folders, const std::string& suite) {
  return folders.defaultsFolder() / (suite + ".json");
}

std::map<std::string, std::string> UserDefaults::load() const {
  std::map<std::string, std::string> values;
  std::error_code missing;
  if (!fs::exists(file_, missing)) {
    return values;
  }
  auto text = readWholeFile(file_);
  if (!text.ok()) {
    reportDiagnostic(fmt::format("UserDefaults: {}", text.error().description()));
    return values;
  }
  auto parsed = nlohmann::json::parse(text.value(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    keepCorruptCopy(file_);
    return values;
  }
  for (const auto& [key, value] : parsed.items()) {
    if (auto text = asText(value)) {
      values[key] = *text;
    }
  }
  return values;
}

void UserDefaults::write(const std::map<std::string, std::string>& values) const {
  auto folder = ensurePrivateFolder(file_.parent_path());
  if (!folder.ok()) {
    reportDiagnostic(fmt::format("UserDefaults: {}", folder.error().description()));
    return;
  }
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : values) {
    object[key] = value;
  }
  auto written = writeFileAtomically(file_, object.dump(2), kPrivateFileMode);
  if (!written.ok()) {
    reportDiagnostic(fmt::format("UserDefaults: {}", written.error().description()));
  }
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto found = values_.find(key);
  if (found == values_.end()) {
    return std::nullopt;
  }
  return found->second;
}

void UserDefaults::set(const std::string& key, const std::optional<std::string>& value) {
  std::lock_guard lock(mutex_);
  // Start from what is on disk, so another instance's changes to other keys are not lost.
  values_ = load();
  if (value) {
    values_[key] = *value;
  } else {
    values_.erase(key);
  }
  write(values_);
}

std::map<std::string, std::string> UserDefaults::dictionary() const {
  std::lock_guard lock(mutex_);
  return values_;
}

}  // namespace kz::platform
