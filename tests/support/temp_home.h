#pragma once

#include "platform/folders.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace kz::testing {

// A fresh temporary folder that stands in for the user's home, removed with everything in it at the end of the
// test. Its environment() names HOME and the XDG folders inside it, so nothing touches the real home.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::map<std::string, std::string>& variables() { return variables_; }
  platform::EnvironmentLookup environment() const;
  platform::Folders folders() const { return platform::Folders(environment()); }

  // Also points the process environment at this home until destruction (for code that reads the real environment).
  void exportToProcess();

 private:
  std::filesystem::path root_;
  std::map<std::string, std::string> variables_;
  std::map<std::string, std::optional<std::string>> savedProcessVariables_;
};

}  // namespace kz::testing
