#pragma once

#include "platform/result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kz {

enum class KZDomesticUserThirdAccountType { WX, QQ };

// One bound external sign-in account of the user.
struct KZDomesticUserThirdAccount {
  std::optional<KZDomesticUserThirdAccountType> thirdAccountType;
  std::optional<std::string> thirdAccountNickName;
  std::optional<std::string> thirdAccountPortrait;

  static platform::Result<KZDomesticUserThirdAccount> decode(const nlohmann::json& object);
  nlohmann::json encode() const;
  bool operator==(const KZDomesticUserThirdAccount&) const = default;
};

// The signed-in user's record as the service describes it. Records are made only by decoding; `uid` and `token`
// are fixed, every other field may be changed by its holder. `sign` is the user token for the service and the
// streaming framework; `token` is kept with the record and used for nothing else.
class KZDomesticUser {
 public:
  enum class ThirdBindType : int { none = 0, wx = 1, qq = 2, wxqq = 3 };

  // The strict decoding of a stored record: "uid" and "token" must be texts, every other known key is optional
  // but must have its type when present (null counts as absent), unknown keys are ignored. A failure names the
  // offending key, never its value.
  static platform::Result<KZDomesticUser> decode(const nlohmann::json& object);
  // Writes "uid", "token" and "thirdAccountList" always, every other field only when present.
  nlohmann::json encode() const;

  const std::string& uid() const { return uid_; }
  const std::string& token() const { return token_; }

  std::optional<std::string> sign;
  std::optional<std::string> username;
  std::optional<std::string> nickname;
  std::optional<std::string> portraiturl;
  std::optional<std::int64_t> isbindphone;
  std::optional<std::int64_t> isadult;
  std::optional<std::string> phone;
  std::optional<std::int64_t> firstlogin;
  std::optional<std::int64_t> isreg;
  std::optional<std::string> realname;
  std::optional<std::string> cardID;
  std::optional<ThirdBindType> isbindwxqq;
  std::optional<std::int64_t> kzYunVerify;
  std::vector<KZDomesticUserThirdAccount> thirdAccountList;
  std::optional<bool> unsetPassword;
  std::optional<std::string> createTime;

  bool operator==(const KZDomesticUser&) const = default;

 private:
  KZDomesticUser(std::string uid, std::string token) : uid_(std::move(uid)), token_(std::move(token)) {}

  std::string uid_;
  std::string token_;
};

}  // namespace kz

// Lets the encrypted storage save and load the record like any other JSON-coded value.
template <>
struct nlohmann::adl_serializer<kz::KZDomesticUser> {
  static kz::KZDomesticUser from_json(const nlohmann::json& object);
  static void to_json(nlohmann::json& object, const kz::KZDomesticUser& user) { object = user.encode(); }
};
