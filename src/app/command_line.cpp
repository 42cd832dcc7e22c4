/*
 * Turns the program's arguments and one environment value into plain results that tell the caller
 * how to start, and builds the help and version texts. Parsing stops at the first argument that
 * settles the outcome, so the order of arguments matters. Nothing here prints, exits or reads the
 * environment itself.
 */
#include "app/command_line.h"

#include "platform/build_settings.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace kz {

namespace {

std::string lowerCased(std::string_view text) {
  std::string lowered(text);
  // The lambda takes an unsigned char because std::tolower is undefined for the negative values a
  // plain char may hold.
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered;
}

std::optional<LogLevel> logLevelNamed(std::string_view name) {
  // Keys must be in lower case: the name is lowered before the comparison, so a key with a capital
  // would never match.
  static constexpr std::array<std::pair<std::string_view, LogLevel>, 7> kNames = {{
      {"verbose", LogLevel::verbose},
      {"debug", LogLevel::debug},
      {"info", LogLevel::info},
      {"warning", LogLevel::warning},
      {"warn", LogLevel::warning},
      {"error", LogLevel::error},
      {"none", LogLevel::none},
  }};
  const std::string lowered = lowerCased(name);
  for (const auto& [known, level] : kNames) {
    if (known == lowered) {
      return level;
    }
  }
  return std::nullopt;
}

CommandLine usageError(std::string problem) {
  return CommandLine{.action = CommandLine::Action::usageError, .problem = std::move(problem)};
}

}  // namespace

CommandLine CommandLine::parse(const std::vector<std::string>& arguments) {
  CommandLine line;
  // The first deciding argument wins: "-v --help" returns a fresh printHelp result with verbose
  // false, while "--bogus --help" is a usage error.
  for (const std::string& argument : arguments) {
    if (argument == "-h" || argument == "--help") {
      return CommandLine{.action = Action::printHelp};
    }
    if (argument == "--version") {
      return CommandLine{.action = Action::printVersion};
    }
    if (argument == "-v" || argument == "--verbose") {
      line.verbose = true;
    } else if (argument.starts_with("-")) {
      // Short options are not split, so "-vh" ends here, as does a lone "-".
      return usageError("unknown option: " + argument);
    } else {
      return usageError("unexpected argument: " + argument);
    }
  }
  return line;
}

std::string usageText(std::string_view programName) {
  std::string text = "Usage: " + std::string(programName) + " [OPTION]...\n";
  text += "Starts the " + std::string(kProductName) + " desktop client, or brings its running window to the front.\n";
  text += "\n";
  text += "  -v, --verbose  log everything (level VERBOSE)\n";
  text += "  -h, --help     show this help and exit\n";
  text += "      --version  show the version and exit\n";
  text += "\n";
  text += "Environment: KZ_LOG_LEVEL=verbose|debug|info|warning|error|none sets the log level.\n";
  return text;
}

std::string versionText() {
  return std::string(kProductName) + " " + platform::BuildSettings::appVersion() + "\n";
}

StartupLogLevel startupLogLevel(bool verbose, const std::optional<std::string>& environmentValue) {
  if (verbose) {
    return {.level = LogLevel::verbose};
  }
  // A variable set to nothing counts as unset and gives no warning.
  if (!environmentValue || environmentValue->empty()) {
    return {};
  }
  if (auto level = logLevelNamed(*environmentValue)) {
    return {.level = level};
  }
  return {.warning = "KZ_LOG_LEVEL=" + *environmentValue + " names no log level; keeping the default"};
}

}  // namespace kz
