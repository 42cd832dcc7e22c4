/*
 * Wraps OpenSSL's digests, HMAC, AES-256-CBC and random bytes, and adds strict base64 and hex
 * conversion. Data known in full goes through the one-shot functions, while Digest takes it in
 * pieces. Failed digests and HMACs come back empty; the cipher and the decoders return nullopt
 * instead, because empty output can be a valid result there.
 */
#include "platform/crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

namespace kz::platform {

namespace {

const unsigned char* bytesOf(std::string_view data) { return reinterpret_cast<const unsigned char*>(data.data()); }

// An empty result can only mean failure, since even empty input has a digest of full length.
Bytes digest(const EVP_MD* algorithm, std::string_view data) {
  unsigned char output[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), output, &length, algorithm, nullptr) != 1) {
    return {};
  }
  return Bytes(reinterpret_cast<const char*>(output), length);
}

Bytes hmac(const EVP_MD* algorithm, std::string_view key, std::string_view data) {
  unsigned char output[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (HMAC(algorithm, key.data(), static_cast<int>(key.size()), bytesOf(data), data.size(), output, &length) ==
      nullptr) {
    return {};
  }
  return Bytes(reinterpret_cast<const char*>(output), length);
}

const EVP_MD* digestAlgorithm(DigestAlgorithm algorithm) {
  return algorithm == DigestAlgorithm::md5 ? EVP_md5() : EVP_sha256();
}

}  // namespace

struct Digest::Context {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> state{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

Digest::Digest(DigestAlgorithm algorithm) : context_(std::make_unique<Context>()) {
  EVP_DigestInit_ex(context_->state.get(), digestAlgorithm(algorithm), nullptr);
}

// Defaulted here, where Context is complete, because destroying the owned context needs the full
// type.
Digest::~Digest() = default;

// Pieces are hashed as one stream: "ab" then "c" gives the digest of "abc".
void Digest::update(std::string_view data) { EVP_DigestUpdate(context_->state.get(), data.data(), data.size()); }

// Ends the stream. The context is not initialised again, so neither update nor finish may follow.
Bytes Digest::finish() {
  unsigned char output[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_->state.get(), output, &length) != 1) {
    return {};
  }
  return Bytes(reinterpret_cast<const char*>(output), length);
}

std::optional<Bytes> aes256Cbc(CipherOperation operation, std::string_view input, std::string_view key,
                               std::string_view initializationVector) {
  // AES-256 takes a 32-byte key and CBC a 16-byte initialization vector. The cap on the input
  // keeps its length, and the output length with padding, within OpenSSL's int parameters.
  if (key.size() != 32 || initializationVector.size() != 16 || input.size() > INT_MAX - 32) {
    return std::nullopt;
  }
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  if (!context) {
    return std::nullopt;
  }
  const int encrypt = operation == CipherOperation::encrypt ? 1 : 0;
  if (EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, bytesOf(key), bytesOf(initializationVector),
                        encrypt) != 1) {
    return std::nullopt;
  }
  // Padding adds 1 to 16 bytes when encrypting, so one spare block is enough: 5 bytes become 16,
  // and 16 become 32.
  Bytes output(input.size() + 16, '\0');
  auto* out = reinterpret_cast<unsigned char*>(output.data());
  int written = 0;
  if (EVP_CipherUpdate(context.get(), out, &written, bytesOf(input), static_cast<int>(input.size())) != 1) {
    return std::nullopt;
  }
  int finalWritten = 0;
  // Encryption writes the padded last block here. Decryption checks and strips the padding, and
  // fails if the input is empty or not a whole number of 16-byte blocks.
  if (EVP_CipherFinal_ex(context.get(), out + written, &finalWritten) != 1) {
    return std::nullopt;
  }
  output.resize(static_cast<size_t>(written + finalWritten));
  return output;
}

Bytes sha256(std::string_view data) { return digest(EVP_sha256(), data); }
Bytes md5(std::string_view data) { return digest(EVP_md5(), data); }
Bytes hmacSha1(std::string_view key, std::string_view data) { return hmac(EVP_sha1(), key, data); }
Bytes hmacSha256(std::string_view key, std::string_view data) { return hmac(EVP_sha256(), key, data); }

std::string base64Encode(std::string_view data) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock appends: 5 bytes need 8 + 1, and the resize drops the NUL.
  std::string output(4 * ((data.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(output.data()), bytesOf(data),
                                     static_cast<int>(data.size()));
  output.resize(static_cast<size_t>(length));
  return output;
}

std::optional<Bytes> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) {
    return std::nullopt;
  }
  // EVP_DecodeBlock would itself skip whitespace around the text, so the alphabet is checked first
  // to refuse it.
  for (char c : text) {
    const bool valid = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                       c == '/' || c == '=';
    if (!valid) {
      return std::nullopt;
    }
  }
  Bytes output(text.size() / 4 * 3 + 1, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(output.data()), bytesOf(text),
                                     static_cast<int>(text.size()));
  if (length < 0) {
    return std::nullopt;
  }
  // EVP_DecodeBlock counts the padding as zero bytes; take them off again.
  size_t padding = 0;
  // For "QQ==" the decoder reports 3 bytes; two are padding, which leaves the single byte "A".
  if (!text.empty() && text.back() == '=') {
    padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  }
  // Padding may stand only at the very end: "A===" still has "A=" after two are taken off and is
  // refused.
  if (text.substr(0, text.size() - padding).find('=') != std::string_view::npos) {
    return std::nullopt;
  }
  output.resize(static_cast<size_t>(length) - padding);
  return output;
}

std::string hexLower(std::string_view data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(data.size() * 2);
  // Reading as unsigned keeps bytes from 0x80 up from giving a negative table index.
  for (unsigned char byte : data) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

// Accepts only what hexLower produces, so "1f" gives byte 31 while "1F" or an odd length gives
// nullopt. Empty text gives empty bytes.
std::optional<Bytes> bytesFromHexLower(std::string_view text) {
  if (text.size() % 2 != 0) {
    return std::nullopt;
  }
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  Bytes bytes;
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = nibble(text[i]);
    const int low = nibble(text[i + 1]);
    if (high < 0 || low < 0) {
      return std::nullopt;
    }
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

bool secureRandomBytes(unsigned char* buffer, size_t count) {
  // The count is checked before it is narrowed to int. On false the buffer must not be used as
  // random data.
  return count <= INT_MAX && RAND_bytes(buffer, static_cast<int>(count)) == 1;
}

}  // namespace kz::platform
