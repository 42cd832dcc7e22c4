#pragma once

#include <string>

namespace kz {

// Supplies the signed-in user's identifier and token. Implementations load the stored user record on every call,
// so a sign-in or sign-out is seen at once; both are empty when no user is stored.
class UserIdentityProviding {
 public:
  virtual ~UserIdentityProviding() = default;
  virtual std::string userID() const = 0;
  // The stored record's `sign` field, the token for the service API and the streaming framework.
  virtual std::string userToken() const = 0;
};

}  // namespace kz
