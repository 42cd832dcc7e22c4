#pragma once

#include "foundation/log_types.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kz {

// The name the user sees: launcher, window title, the answers below.
inline constexpr const char* kProductName = "Tessaly";

// What the command line asks of this start. Parsing touches nothing: no folder, no setting, no network, so --help and
// --version answer even where the client could not start.
struct CommandLine {
  enum class Action { run, printHelp, printVersion, usageError };

  // Exit statuses of the runs that end before the client starts.
  static constexpr int kExitSuccess = 0;
  static constexpr int kExitUsage = 2;
  static constexpr int kExitStartFailed = 1;

  Action action = Action::run;
  bool verbose = false;
  // For usageError: what was wrong, as the first line of the message.
  std::string problem;

  // The arguments after the program's name.
  static CommandLine parse(const std::vector<std::string>& arguments);
};

// The usage text, ending with a line break.
std::string usageText(std::string_view programName);
// "<name> <version>" and a line break.
std::string versionText();

// The level the log starts at: --verbose gives VERBOSE; else KZ_LOG_LEVEL when it names a level (verbose, debug, info,
// warning or warn, error, none; any case); else none, and the logger keeps its configured default. A value that names
// no level is ignored, with a warning for the user.
struct StartupLogLevel {
  std::optional<LogLevel> level;
  std::optional<std::string> warning;
};
StartupLogLevel startupLogLevel(bool verbose, const std::optional<std::string>& environmentValue);

}  // namespace kz
