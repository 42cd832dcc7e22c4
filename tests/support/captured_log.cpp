/*
 * Keeps logged lines in memory under one mutex and hands out copies, so a test can read while
 * other threads log; the second type swaps the process's time zone and restores it.
 */
#include "support/captured_log.h"

#include <cstdlib>
#include <ctime>

namespace kz::testing {

CapturedLog::CapturedLog(const platform::Clock& clock, std::filesystem::path defaultLogFilePath)
    : logger_(clock, output(), std::move(defaultLogFilePath)) {}

CapturedLog::~CapturedLog() = default;

// The returned function points back at this object and must not be called after it is gone.
FileLogger::Output CapturedLog::output() {
  return [this](std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
  };
}

std::vector<std::string> CapturedLog::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool CapturedLog::hasLineEndingWith(std::string_view text) const {
  std::lock_guard lock(mutex_);
  for (const auto& line : lines_) {
    // The length check comes first because the unsigned subtraction would wrap for a line shorter
    // than the text.
    if (line.size() >= text.size() && line.compare(line.size() - text.size(), text.size(), text) == 0) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> CapturedLog::linesContaining(std::string_view text) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> found;
  for (const auto& line : lines_) {
    if (line.find(text) != std::string::npos) {
      found.push_back(line);
    }
  }
  return found;
}

void CapturedLog::clear() {
  std::lock_guard lock(mutex_);
  lines_.clear();
}

ScopedTimeZone::ScopedTimeZone(const std::string& zone) {
  // The value is copied at once, since setenv may invalidate getenv's pointer.
  if (const char* current = std::getenv("TZ")) {
    saved_ = current;
  }
  ::setenv("TZ", zone.c_str(), 1);
  ::tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (saved_) {
    ::setenv("TZ", saved_->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace kz::testing
