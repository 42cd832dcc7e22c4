/*
 * Checks the encryption, digest, HMAC, hex, Base64 and random-byte functions against fixed
 * published answers, round trips and malformed input. The NIST constants are decoded once, before
 * any test runs, and both cipher tests share them; everything else is local to its test, so the
 * tests can run in any order. Functions that can refuse their input return an empty result, which
 * is why a test asserts success before it reads the value. Ciphertexts, digests and HMACs are
 * mostly compared as hex, so a mismatch prints as readable text.
 */
#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <array>
#include <utility>

namespace kz::platform {
namespace {

// Reads two digits at a time, so "603d" gives the bytes 0x60 and 0x3d; an odd last digit would be
// dropped. It does not use bytesFromHexLower, so a mistake there cannot alter the vectors the
// cipher is judged by.
Bytes fromHex(std::string_view hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

// NIST SP 800-38A, F.2.5 and F.2.6 (CBC-AES256), four blocks.
const Bytes kNistKey = fromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const Bytes kNistVector = fromHex("000102030405060708090a0b0c0d0e0f");
const Bytes kNistPlaintext = fromHex(
    "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17"
    "ad2b417be66c3710");
const Bytes kNistCiphertext = fromHex(
    "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fc"
    "da6c19078c6a9d1b");

TEST(Crypto, AesCbcMatchesNistVectorsAndAddsOnePaddingBlock) {
  auto encrypted = aes256Cbc(CipherOperation::encrypt, kNistPlaintext, kNistKey, kNistVector);
  ASSERT_TRUE(encrypted);
  // The plaintext is 64 bytes, already a whole number of 16-byte blocks, so the padding takes a
  // block of its own and the result is 80 bytes. In CBC a block depends only on itself and those
  // before it, so the first 64 bytes still equal the unpadded NIST ciphertext.
  ASSERT_EQ(encrypted->size(), kNistPlaintext.size() + 16);
  EXPECT_EQ(hexLower(encrypted->substr(0, 64)), hexLower(kNistCiphertext));

  auto decrypted = aes256Cbc(CipherOperation::decrypt, *encrypted, kNistKey, kNistVector);
  ASSERT_TRUE(decrypted);
  EXPECT_EQ(*decrypted, kNistPlaintext);
}

TEST(Crypto, AesCbcRefusesBadLengthsAndDamagedInput) {
  auto encrypted = aes256Cbc(CipherOperation::encrypt, "secret", kNistKey, kNistVector);
  ASSERT_TRUE(encrypted);
  // Six bytes of text and ten of padding fill one block.
  EXPECT_EQ(encrypted->size(), 16u);

  EXPECT_FALSE(aes256Cbc(CipherOperation::encrypt, "x", kNistKey.substr(0, 31), kNistVector));
  EXPECT_FALSE(aes256Cbc(CipherOperation::encrypt, "x", kNistKey, kNistVector.substr(0, 15)));
  EXPECT_FALSE(aes256Cbc(CipherOperation::decrypt, encrypted->substr(0, 15), kNistKey, kNistVector));
  // Even an empty plaintext encrypts to one block of padding, so an empty ciphertext is never
  // valid.
  EXPECT_FALSE(aes256Cbc(CipherOperation::decrypt, "", kNistKey, kNistVector));
  // The NIST ciphertext carries no padding, so decrypting it alone fails the padding check.
  EXPECT_FALSE(aes256Cbc(CipherOperation::decrypt, kNistCiphertext, kNistKey, kNistVector));
}

TEST(Crypto, DigestsMatchPublishedVectors) {
  // The last input is 56 bytes: with the marker byte and the 8-byte length it needs 65, so the
  // padding spills into a second 64-byte block.
  const std::pair<std::string, std::string> sha256Cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& [input, expected] : sha256Cases) {
    EXPECT_EQ(hexLower(sha256(input)), expected) << input;
  }

  const std::pair<std::string, std::string> md5Cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [input, expected] : md5Cases) {
    EXPECT_EQ(hexLower(md5(input)), expected) << input;
  }
}

// Pieces of uneven sizes, an empty one among them, must give the digest of the whole: a file is hashed as it is read.
TEST(Crypto, DigestFedInPiecesMatchesTheWhole) {
  const std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  for (DigestAlgorithm algorithm : {DigestAlgorithm::md5, DigestAlgorithm::sha256}) {
    Digest digest(algorithm);
    // The pieces are 1, 0, 30 and 25 bytes, 56 in all.
    digest.update(text.substr(0, 1));
    digest.update("");
    digest.update(text.substr(1, 30));
    digest.update(text.substr(31));
    EXPECT_EQ(digest.finish(), algorithm == DigestAlgorithm::md5 ? md5(text) : sha256(text));
  }
  EXPECT_EQ(hexLower(Digest(DigestAlgorithm::sha256).finish()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Crypto, HexReadsBackOnlyWhatHexLowerWrites) {
  // All 256 values, so zero and the bytes that are negative in a signed char are covered too.
  const Bytes allBytes = [] {
    Bytes bytes;
    for (int value = 0; value < 256; ++value) bytes.push_back(static_cast<char>(value));
    return bytes;
  }();
  EXPECT_EQ(bytesFromHexLower(hexLower(allBytes)), allBytes);
  EXPECT_EQ(bytesFromHexLower(""), Bytes());
  // Odd lengths, an uppercase digit and a non-digit, then forms that a lenient number parser such
  // as std::stoi would accept: a sign, a leading space, a 0x prefix.
  for (const char* text : {"0", "abc", "0A", "0g", "-1", " 01", "0x"}) {
    EXPECT_EQ(bytesFromHexLower(text), std::nullopt) << text;
  }
}

TEST(Crypto, HmacMatchesPublishedVectors) {
  // RFC 2202 and RFC 4231, test case 2 of each.
  EXPECT_EQ(hexLower(hmacSha1("Jefe", "what do ya want for nothing?")), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
  EXPECT_EQ(hexLower(hmacSha256("Jefe", "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Crypto, Base64RoundTripsRfcVectorsAndRejectsMalformedText) {
  // Lengths 0 to 6 cover each remainder modulo 3: one byte over gives two padding signs, two over
  // give one, none gives none.
  const std::pair<std::string, std::string> cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64Encode(plain), encoded);
    EXPECT_EQ(base64Decode(encoded), plain) << encoded;
  }
  // The length is given because the first byte is zero, where a plain C string would end.
  const Bytes binary("\x00\xff\x10", 3);
  EXPECT_EQ(base64Decode(base64Encode(binary)), binary);
  // In turn: a length that is not a multiple of four, a character outside the alphabet, padding
  // before a digit, and padding alone.
  for (const char* malformed : {"Zg=", "Zm9v!A==", "Z=g=", "===="}) {
    EXPECT_FALSE(base64Decode(malformed)) << malformed;
  }
}

TEST(Crypto, SecureRandomFillsAndVaries) {
  std::array<unsigned char, 16> first{};
  std::array<unsigned char, 16> second{};
  ASSERT_TRUE(secureRandomBytes(first.data(), first.size()));
  ASSERT_TRUE(secureRandomBytes(second.data(), second.size()));
  // Both arrays start zeroed, so a call that reported success without writing would leave them
  // equal and fail here. Two random 16-byte values match by chance once in 2^128.
  EXPECT_NE(first, second);
}

}  // namespace
}  // namespace kz::platform
