#include "update/package_manager_query.h"

#include "platform/files.h"
#include "platform/process.h"
#include "update/app_bundle.h"

#include <string>

namespace kz {
namespace {

// The database query takes a pattern: the path's own wildcard characters are matched as they are.
std::string literalPattern(const std::string& path) {
  std::string pattern;
  for (const char c : path) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      pattern += '\\';
    }
    pattern += c;
  }
  return pattern;
}

}  // namespace

bool PackageManagerQuery::owns(const fs::path& appFolder) const {
  const auto status = platform::fileStatus(appFolder, platform::FinalLink::examine);
  if (!status || status->type != fs::file_type::directory || !status->ownedByRoot) {
    return false;
  }
  std::error_code error;
  const fs::path folder = fs::weakly_canonical(appFolder, error);
  if (error) {
    return false;
  }
  const fs::path local = systemPrefix / "local";
  if (isInsideFolder(folder, systemPrefix) && folder != local.lexically_normal() && !isInsideFolder(folder, local)) {
    return true;
  }
  // Without the query program (not a Debian system) no database lists the folder.
  const auto listed = platform::runProcess(
      platform::ProcessRequest{.executable = dpkgQuery, .arguments = {"-S", literalPattern(folder.string())}});
  return listed.ok() && listed->succeeded();
}

}  // namespace kz
