#include "foundation/kz_domestic_user.h"

#include "platform/json_reading.h"

#include <stdexcept>

namespace kz {

namespace {

const char* const kDomain = "KZDomesticUser";

platform::Error keyError(const std::string& key, const std::string& problem) {
  return platform::Error(kDomain, 0, "\"" + key + "\" " + problem);
}

// Reads one optional member: absent and null give an absent field; a present value must pass `read`.
template <typename T, typename Read>
std::optional<platform::Error> readOptional(const nlohmann::json& object, const char* key, std::optional<T>& field,
                                            Read read) {
  auto found = object.find(key);
  if (found == object.end() || found->is_null()) {
    field.reset();
    return std::nullopt;
  }
  std::optional<T> value = read(*found);
  if (!value) {
    return keyError(key, "has the wrong type");
  }
  field = std::move(value);
  return std::nullopt;
}

std::optional<KZDomesticUser::ThirdBindType> readBindType(const nlohmann::json& value) {
  auto number = platform::jsonInteger(value);
  if (!number || *number < 0 || *number > 3) {
    return std::nullopt;
  }
  return static_cast<KZDomesticUser::ThirdBindType>(*number);
}

std::optional<KZDomesticUserThirdAccountType> readAccountType(const nlohmann::json& value) {
  if (value == "WX") {
    return KZDomesticUserThirdAccountType::WX;
  }
  if (value == "QQ") {
    return KZDomesticUserThirdAccountType::QQ;
  }
  return std::nullopt;
}

template <typename T>
void writeOptional(nlohmann::json& object, const char* key, const std::optional<T>& field) {
  if (field) {
    object[key] = *field;
  }
}

}  // namespace

platform::Result<KZDomesticUserThirdAccount> KZDomesticUserThirdAccount::decode(const nlohmann::json& object) {
  if (!object.is_object()) {
    return keyError("thirdAccountList", "holds an element that is not an object");
  }
  KZDomesticUserThirdAccount account;
  for (auto error : {readOptional(object, "thirdAccountType", account.thirdAccountType, readAccountType),
                     readOptional(object, "thirdAccountNickName", account.thirdAccountNickName, platform::jsonString),
                     readOptional(object, "thirdAccountPortrait", account.thirdAccountPortrait, platform::jsonString)}) {
    if (error) {
      return *error;
    }
  }
  return account;
}

nlohmann::json KZDomesticUserThirdAccount::encode() const {
  nlohmann::json object = nlohmann::json::object();
  if (thirdAccountType) {
    object["thirdAccountType"] = *thirdAccountType == KZDomesticUserThirdAccountType::WX ? "WX" : "QQ";
  }
  writeOptional(object, "thirdAccountNickName", thirdAccountNickName);
  writeOptional(object, "thirdAccountPortrait", thirdAccountPortrait);
  return object;
}

platform::Result<KZDomesticUser> KZDomesticUser::decode(const nlohmann::json& object) {
  if (!object.is_object()) {
    return platform::Error(kDomain, 0, "the record is not a JSON object");
  }
  std::string required[2];
  const char* requiredKeys[2] = {"uid", "token"};
  for (int i = 0; i < 2; ++i) {
    auto found = object.find(requiredKeys[i]);
    if (found == object.end() || !found->is_string()) {
      return keyError(requiredKeys[i], "is missing or not a text");
    }
    required[i] = found->get<std::string>();
  }
  KZDomesticUser user(std::move(required[0]), std::move(required[1]));
  // In the order of the record's coding keys.
  for (auto error : {readOptional(object, "username", user.username, platform::jsonString),
                     readOptional(object, "nickname", user.nickname, platform::jsonString),
                     readOptional(object, "portraiturl", user.portraiturl, platform::jsonString),
                     readOptional(object, "isbindphone", user.isbindphone, platform::jsonInteger),
                     readOptional(object, "isadult", user.isadult, platform::jsonInteger),
                     readOptional(object, "phone", user.phone, platform::jsonString),
                     readOptional(object, "firstlogin", user.firstlogin, platform::jsonInteger),
                     readOptional(object, "isreg", user.isreg, platform::jsonInteger),
                     readOptional(object, "realname", user.realname, platform::jsonString),
                     readOptional(object, "cardID", user.cardID, platform::jsonString),
                     readOptional(object, "isbindwxqq", user.isbindwxqq, readBindType),
                     readOptional(object, "sign", user.sign, platform::jsonString),
                     readOptional(object, "kzYunVerify", user.kzYunVerify, platform::jsonInteger)}) {
    if (error) {
      return *error;
    }
  }
  auto list = object.find("thirdAccountList");
  if (list != object.end() && !list->is_null()) {
    if (!list->is_array()) {
      return keyError("thirdAccountList", "is not a list");
    }
    for (const auto& element : *list) {
      auto account = KZDomesticUserThirdAccount::decode(element);
      if (!account.ok()) {
        return account.error();
      }
      user.thirdAccountList.push_back(std::move(account).value());
    }
  }
  for (auto error : {readOptional(object, "unsetPassword", user.unsetPassword, platform::jsonBoolean),
                     readOptional(object, "createTime", user.createTime, platform::jsonString)}) {
    if (error) {
      return *error;
    }
  }
  return user;
}

nlohmann::json KZDomesticUser::encode() const {
  nlohmann::json object = nlohmann::json::object();
  object["uid"] = uid_;
  object["token"] = token_;
  writeOptional(object, "username", username);
  writeOptional(object, "nickname", nickname);
  writeOptional(object, "portraiturl", portraiturl);
  writeOptional(object, "isbindphone", isbindphone);
  writeOptional(object, "isadult", isadult);
  writeOptional(object, "phone", phone);
  writeOptional(object, "firstlogin", firstlogin);
  writeOptional(object, "isreg", isreg);
  writeOptional(object, "realname", realname);
  writeOptional(object, "cardID", cardID);
  if (isbindwxqq) {
    object["isbindwxqq"] = static_cast<int>(*isbindwxqq);
  }
  writeOptional(object, "sign", sign);
  writeOptional(object, "kzYunVerify", kzYunVerify);
  nlohmann::json accounts = nlohmann::json::array();
  for (const auto& account : thirdAccountList) {
    accounts.push_back(account.encode());
  }
  object["thirdAccountList"] = std::move(accounts);
  writeOptional(object, "unsetPassword", unsetPassword);
  writeOptional(object, "createTime", createTime);
  return object;
}

}  // namespace kz

kz::KZDomesticUser nlohmann::adl_serializer<kz::KZDomesticUser>::from_json(const nlohmann::json& object) {
  auto user = kz::KZDomesticUser::decode(object);
  if (!user.ok()) {
    throw std::invalid_argument(user.error().text);
  }
  return std::move(user).value();
}
