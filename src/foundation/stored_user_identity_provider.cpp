/*
 * Both getters turn a missing user into an empty string; userToken does the same for a record
 * without sign.
 */
#include "foundation/stored_user_identity_provider.h"

namespace kz {

std::string StoredUserIdentityProvider::userID() const {
  auto user = userTool_.loadUser();
  return user ? user->uid() : std::string();
}

std::string StoredUserIdentityProvider::userToken() const {
  auto user = userTool_.loadUser();
  return user && user->sign ? *user->sign : std::string();
}

}  // namespace kz
