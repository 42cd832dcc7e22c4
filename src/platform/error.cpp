/*
 * Builds error values and turns them into two texts: a technical one that always names the domain
 * and code, and one for users that names them only when the error has no text.
 */
#include "platform/error.h"

#include <fmt/format.h>

#include <utility>

namespace kz::platform {

Error::Error(std::string domain, int code, std::string text, std::map<std::string, std::string> userInfo)
    : domain(std::move(domain)), code(code), text(std::move(text)), userInfo(std::move(userInfo)) {}

std::string Error::description() const {
  std::string result = fmt::format("Error Domain={} Code={}", domain, code);
  if (!text.empty()) {
    result += fmt::format(" \"{}\"", text);
  }
  return result;
}

std::string Error::localizedDescription() const {
  if (!text.empty()) {
    return text;
  }
  return fmt::format("The operation couldn't be completed. ({} error {}.)", domain, code);
}

}  // namespace kz::platform
