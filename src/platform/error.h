#pragma once

#include <map>
#include <string>

namespace kz::platform {

// An error value in the shape the rest of the client expects: a component domain, a code, a user-facing text and
// optional extra information as named texts. Kept free of the JSON library: nearly every file includes this one.
struct Error {
  std::string domain;
  int code = 0;
  std::string text;
  std::map<std::string, std::string> userInfo;

  Error() = default;
  Error(std::string domain, int code, std::string text = {}, std::map<std::string, std::string> userInfo = {});

  // "Error Domain=<domain> Code=<code>" followed by the text when there is one.
  std::string description() const;

  // The text when there is one, else the default description.
  std::string localizedDescription() const;

  bool operator==(const Error& other) const = default;
};

}  // namespace kz::platform
