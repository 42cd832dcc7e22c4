/*
 * Issues tokens for page values and turns them back, keeping a record of issued tokens in an
 * encrypted file. Both public requests run on the file queue and post their completion to the main
 * queue. Encrypting adds entries to the cached record and saves it once per request, undoing them
 * if anything fails. Decrypting takes the value out of the token itself and uses the record only
 * to check that the token is still accepted. The record, its byte count and its file stamp belong
 * together and are touched under lock_.
 */
#include "bridge/web_crypto_store.h"

#include "bridge/encrypted_object_file.h"
#include "foundation/native2web_message.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/json_text.h"


namespace kz {

namespace {

// The length of the vector at the front of a decoded token; the ciphertext is everything after it.
constexpr size_t kVectorLength = 16;

// The stored form of a value: text as it is, anything else as its compact JSON text.
std::optional<nlohmann::json> storedValue(const nlohmann::json& value) {
  if (value.is_string()) {
    // The flag keeps text and other values apart: the text "5" and the number 5 both store the
    // value "5", but only the number is parsed again on the way back.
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
  // The shape is checked in full before any typed read, because get and get_ref throw on the wrong
  // type.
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

std::size_t entryBytes(const std::string& token, const nlohmann::json& stored) {
  return token.size() + (stored.is_string() ? stored.get_ref<const std::string&>().size() : 0);
}

// Base64 text of a stored value no longer than the bound.
constexpr std::size_t kMaxStoredEntryText = (WebCryptoStore::kMaxValueBytes + 2) / 3 * 4;

}  // namespace

WebCryptoStore::WebCryptoStore(SecureStorageManager& storage, const std::string& passphrase,
                               platform::MainQueue& mainQueue, RandomSource randomSource)
    : storage_(storage),
      mainQueue_(mainQueue),
      key_(CryptoHelper::sha256Digest(passphrase)),
      randomSource_(std::move(randomSource)) {}

void WebCryptoStore::encrypt(std::vector<nlohmann::json> values, TokensCompletion completion) {
  // The work happens in the capture list of the inner lambda: encryptNow runs here on the file
  // queue, and only its result travels to the main queue. Capturing this is sound because
  // fileQueue_ is destroyed first and finishes its work before the other members go.
  fileQueue_.async([this, values = std::move(values), completion = std::move(completion)]() mutable {
    mainQueue_.post([tokens = encryptNow(values), completion = std::move(completion)]() mutable {
      std::move(completion)(std::move(tokens));
    });
  });
}

void WebCryptoStore::decrypt(std::vector<std::string> tokens, ValuesCompletion completion) {
  fileQueue_.async([this, tokens = std::move(tokens), completion = std::move(completion)]() mutable {
    mainQueue_.post([values = decryptNow(tokens), completion = std::move(completion)]() mutable {
      std::move(completion)(std::move(values));
    });
  });
}

std::optional<WebCryptoStore::FileStamp> WebCryptoStore::fileStamp() const {
  const auto status = platform::fileStatus(storage_.storageDirectory() / kFileName);
  if (!status) {
    return std::nullopt;
  }
  return FileStamp{status->identity, status->size,
                   std::chrono::duration_cast<std::chrono::nanoseconds>(status->modified.time_since_epoch()).count()};
}

// The caller must hold lock_ for as long as it uses the returned pointer, which points at the
// cache itself.
std::optional<nlohmann::json>* WebCryptoStore::entries() {
  auto stamp = fileStamp();
  // A missing file has no stamp, and two missing stamps compare equal, so loaded_ is needed to
  // tell the first call from an unchanged absence.
  if (loaded_ && stamp == stamp_) {
    return &entries_;
  }
  loaded_ = true;
  // Taken before the read: if the file changes during loading, the next call sees a different
  // stamp and reads again.
  stamp_ = stamp;
  entries_ = loadEncryptedObject(storage_, kFileName);
  entriesBytes_ = 0;
  if (entries_) {
    // Values past the bound come from before there was one; their weight made every later save slow, so they go.
    for (auto it = entries_->begin(); it != entries_->end();) {
      // The bound is in Base64 characters: 262144 bytes of stored text give (262144 + 2) / 3 * 4 =
      // 349528. Entries that are not text go as well.
      if (!it->is_string() || it->get_ref<const std::string&>().size() > kMaxStoredEntryText) {
        it = entries_->erase(it);
      } else {
        entriesBytes_ += entryBytes(it.key(), *it);
        ++it;
      }
    }
  }
  return &entries_;
}

// Changes only the entries in memory and the caller's running total; saving, or taking the tokens
// back, is left to encryptNow.
std::optional<std::string> WebCryptoStore::issueToken(const nlohmann::json& value, nlohmann::json& entries,
                                                      std::size_t& bytes) {
  auto stored = storedValue(value);
  if (!stored) {
    return std::nullopt;
  }
  const std::string storedText = platform::jsonText(*stored);
  if (storedText.size() > kMaxValueBytes) {
    return std::nullopt;
  }
  CryptoHelper::Vector vector{};
  // A fresh vector for each token means that equal values get different tokens, each with an entry
  // of its own.
  if (randomSource_(vector) != 0) {
    return std::nullopt;
  }
  const std::string_view vectorBytes(reinterpret_cast<const char*>(vector.data()), vector.size());
  auto ciphertext = CryptoHelper::aesEncrypt(storedText, key_, vectorBytes);
  if (!ciphertext) {
    return std::nullopt;
  }
  std::string token = platform::base64Encode(std::string(vectorBytes) + *ciphertext);
  nlohmann::json entry = platform::base64Encode(storedText);
  const std::size_t added = entryBytes(token, entry);
  // Checked before the insertion, so a refused value leaves neither an entry nor a changed total.
  if (bytes + added > kMaxStoreBytes) {
    return std::nullopt;
  }
  entries[token] = std::move(entry);
  bytes += added;
  return token;
}

std::optional<std::vector<std::string>> WebCryptoStore::encryptNow(const std::vector<nlohmann::json>& values) {
  std::lock_guard<std::mutex> guard(lock_);
  // A values file that is there but cannot be read is kept as it is: saving over it would void every token it holds.
  auto& cached = *entries();
  if (!cached) {
    return std::nullopt;
  }
  std::vector<std::string> tokens;
  // A working copy: entriesBytes_ takes the new total only after a successful save, so the
  // rollback below has only entries to undo.
  std::size_t bytes = entriesBytes_;
  bool issued = true;
  for (const auto& value : values) {
    auto token = issueToken(value, *cached, bytes);
    if (!token) {
      issued = false;
      break;
    }
    tokens.push_back(std::move(*token));
  }
  if (issued && storage_.saveJson(*cached, kFileName)) {
    entriesBytes_ = bytes;
    // The save changed the file, so its new stamp is recorded; otherwise the next call would read
    // back what is already cached.
    stamp_ = fileStamp();
    return tokens;
  }
  // All or nothing: the tokens of this request are taken back.
  for (const auto& token : tokens) {
    cached->erase(token);
  }
  return std::nullopt;
}

std::optional<nlohmann::json> WebCryptoStore::valueOfToken(const std::string& token) {
  auto bytes = platform::base64Decode(token);
  // A token of 16 bytes or fewer has no ciphertext after its vector.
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
  // Locked only for the lookup; the decryption above uses nothing but the token and key_, which
  // stays unchanged after construction.
  std::lock_guard<std::mutex> guard(lock_);
  const auto& cached = *entries();
  if (!cached || !cached->contains(token)) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::vector<nlohmann::json>> WebCryptoStore::decryptNow(const std::vector<std::string>& tokens) {
  std::vector<nlohmann::json> values;
  for (const auto& token : tokens) {
    auto value = valueOfToken(token);
    if (!value) {
      return std::nullopt;
    }
    values.push_back(std::move(*value));
  }
  return values;
}

}  // namespace kz
