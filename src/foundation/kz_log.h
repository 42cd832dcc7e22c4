#pragma once

#include "foundation/log_types.h"
#include "foundation/source_location.h"

#include <string>
#include <string_view>

namespace kz {

// The application's one logging entry point: the shared logger's writer of the level, with the tag. Lines show the
// logger's own file and a fixed line per level, never the caller's position; level none writes nothing.
void KZLog(const std::string& message, LogTag tag, LogLevel level);

// A component's diagnostic line (what it prints as it works) through the logger under APP, so that the log level
// governs it as it does every other line: at ERROR when it opens with "❌", WARN with "⚠️", else DEBUG. A "❌ 关闭"
// line says otherwise: it reports windows the user closed (the cross is the close button's, not a failure), at INFO.
void logPrintedLine(const std::string& line);
// The level logPrintedLine gives a line.
LogLevel printedLineLevel(std::string_view line);

// The shared logger's writers, showing the caller's position.
void LogVerbose(const std::string& message, LogTag tag, SourceLocation where = SourceLocation::current());
void LogDebug(const std::string& message, LogTag tag, SourceLocation where = SourceLocation::current());
void LogInfo(const std::string& message, LogTag tag, SourceLocation where = SourceLocation::current());
void LogWarning(const std::string& message, LogTag tag, SourceLocation where = SourceLocation::current());
void LogError(const std::string& message, LogTag tag, SourceLocation where = SourceLocation::current());

// KZLog with a fixed tag.
void LogNet(const std::string& message, LogLevel level);
void LogWeb(const std::string& message, LogLevel level);
void LogNative(const std::string& message, LogLevel level);
void LogVideo(const std::string& message, LogLevel level);
void LogWindow(const std::string& message, LogLevel level);
void LogFile(const std::string& message, LogLevel level);
void LogSettings(const std::string& message, LogLevel level);
void LogUpload(const std::string& message, LogLevel level);
void LogObs(const std::string& message, LogLevel level);

}  // namespace kz
