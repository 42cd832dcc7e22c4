#pragma once

#include "foundation/mqw_user_tool.h"
#include "foundation/user_identity_providing.h"

namespace kz {

// The application's identity for the device layer: reads the stored user record on every call.
class StoredUserIdentityProvider final : public UserIdentityProviding {
 public:
  explicit StoredUserIdentityProvider(const MQWUserTool& userTool) : userTool_(userTool) {}

  std::string userID() const override;
  std::string userToken() const override;

 private:
  const MQWUserTool& userTool_;
};

}  // namespace kz
