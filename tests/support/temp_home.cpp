/*
 * Makes a uniquely named folder and a table of home variables that point into it. Lookups read a
 * copy of the table, while exportToProcess() writes it to the real environment and keeps the
 * former values for the destructor to put back.
 */
#include "support/temp_home.h"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace kz::testing {

TempHome::TempHome() {
  // mkdtemp() writes the chosen name over the X characters, so it needs a mutable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "kz-test-home-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  root_ = pattern;
  variables_ = {
      {"HOME", root_.string()},
      {"XDG_CONFIG_HOME", (root_ / ".config").string()},
      {"XDG_CACHE_HOME", (root_ / ".cache").string()},
      {"XDG_DATA_HOME", (root_ / ".local" / "share").string()},
      {"XDG_RUNTIME_DIR", (root_ / "run").string()},
  };
  std::filesystem::create_directories(root_ / "run");
}

TempHome::~TempHome() {
  for (const auto& [name, value] : savedProcessVariables_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

platform::EnvironmentLookup TempHome::environment() const {
  // The copy lets the lookup outlive this object, but later changes through variables() do not
  // reach it.
  return [variables = variables_](const std::string& name) -> std::optional<std::string> {
    auto found = variables.find(name);
    if (found == variables.end()) {
      return std::nullopt;
    }
    return found->second;
  };
}

void TempHome::exportToProcess() {
  for (const auto& [name, value] : variables_) {
    // Saved on the first export alone; a second would record this home's own path as the value to
    // restore.
    if (!savedProcessVariables_.count(name)) {
      const char* previous = std::getenv(name.c_str());
      savedProcessVariables_[name] = previous ? std::optional<std::string>(previous) : std::nullopt;
    }
    ::setenv(name.c_str(), value.c_str(), 1);
  }
}

}  // namespace kz::testing
