#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace kz::platform {

// An error value in the shape the rest of the client expects: a component domain, a code, a user-facing text and
// optional extra information.
struct Error {
  std::string domain;
  int code = 0;
  std::string text;
  nlohmann::json userInfo = nlohmann::json::object();

  Error() = default;
  Error(std::string domain, int code, std::string text = {}, nlohmann::json userInfo = nlohmann::json::object());

  // "Error Domain=<domain> Code=<code>" followed by the text when there is one.
  std::string description() const;

  // The text when there is one, else the default description.
  std::string localizedDescription() const;

  bool operator==(const Error& other) const = default;
};

}  // namespace kz::platform
