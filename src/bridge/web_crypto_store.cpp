#include "bridge/web_crypto_store.h"

#include "bridge/encrypted_object_file.h"
#include "foundation/native2web_message.h"
#include "platform/crypto.h"
#include "platform/json_text.h"

namespace kz {

namespace {

constexpr size_t kVectorLength = 16;

// The stored form of a value: text as it is, anything else as its compact JSON text.
std::optional<nlohmann::json> storedValue(const nlohmann::json& value) {
  if (value.is_string()) {
    return nlohmann::json{{"isString", true}, {"value", value}};
  }
  // The message check refuses what cannot be written as JSON text (numbers that are not finite, bad UTF-8).
  if (!Native2WebMessage{"", std::nullopt, value, std::nullopt}.jsonString()) {
    return std::nullopt;
  }
  return nlohmann::json{{"isString", false}, {"value", platform::jsonText(value)}};
}

std::optional<nlohmann::json> valueFromStored(std::string_view plaintext) {
  auto stored = platform::parseJson(plaintext);
  if (!stored.is_object() || !stored.contains("isString") || !stored["isString"].is_boolean() ||
      !stored.contains("value") || !stored["value"].is_string()) {
    return std::nullopt;
  }
  if (stored["isString"].get<bool>()) {
    return stored["value"];
  }
  auto value = platform::parseJson(stored["value"].get_ref<const std::string&>());
  if (value.is_discarded()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

WebCryptoStore::WebCryptoStore(SecureStorageManager& storage, const std::string& passphrase,
                               RandomSource randomSource)
    : storage_(storage), key_(CryptoHelper::sha256Digest(passphrase)), randomSource_(std::move(randomSource)) {}

std::optional<nlohmann::json> WebCryptoStore::loadEntries() { return loadEncryptedObject(storage_, kFileName); }

std::optional<std::string> WebCryptoStore::encrypt(const nlohmann::json& value) {
  auto stored = storedValue(value);
  if (!stored) {
    return std::nullopt;
  }
  const std::string storedText = platform::jsonText(*stored);
  CryptoHelper::Vector vector{};
  if (randomSource_(vector) != 0) {
    return std::nullopt;
  }
  const std::string_view vectorBytes(reinterpret_cast<const char*>(vector.data()), vector.size());
  auto ciphertext = CryptoHelper::aesEncrypt(storedText, key_, vectorBytes);
  if (!ciphertext) {
    return std::nullopt;
  }
  std::string token = platform::base64Encode(std::string(vectorBytes) + *ciphertext);

  std::lock_guard<std::mutex> guard(lock_);
  // A values file that is there but cannot be read is kept as it is: saving over it would void every token it holds.
  auto entries = loadEntries();
  if (!entries) {
    return std::nullopt;
  }
  (*entries)[token] = platform::base64Encode(storedText);
  if (!storage_.saveJson(*entries, kFileName)) {
    return std::nullopt;
  }
  return token;
}

std::optional<nlohmann::json> WebCryptoStore::decrypt(const std::string& token) {
  auto bytes = platform::base64Decode(token);
  if (!bytes || bytes->size() <= kVectorLength) {
    return std::nullopt;
  }
  const std::string_view all(*bytes);
  auto plaintext = CryptoHelper::aesDecrypt(all.substr(kVectorLength), key_, all.substr(0, kVectorLength));
  if (!plaintext) {
    return std::nullopt;
  }
  auto value = valueFromStored(*plaintext);
  if (!value) {
    return std::nullopt;
  }
  std::lock_guard<std::mutex> guard(lock_);
  auto entries = loadEntries();
  if (!entries || !entries->contains(token)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace kz
