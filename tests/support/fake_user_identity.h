#pragma once

#include "foundation/user_identity_providing.h"

#include <string>

namespace kz::testing {

// A signed-in user for tests: whatever the test puts in uid and sign, both empty for "nobody signed in".
class FakeUserIdentity final : public UserIdentityProviding {
 public:
  std::string userID() const override { return uid; }
  std::string userToken() const override { return sign; }

  std::string uid;
  std::string sign;
};

}  // namespace kz::testing
