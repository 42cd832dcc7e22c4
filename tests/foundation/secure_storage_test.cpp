/*
 * Tests the storage of JSON records as encrypted files in a private folder, together with the
 * cipher and digest helpers. A save serialises the values, encrypts them under a derived key with
 * a random vector and writes the vector ahead of the ciphertext; a load reverses this and gives
 * nothing if a step fails. The fixture collects the managers' messages, so tests can check what a
 * failure says and that it reveals no content. Later tests cover obstacles at a record's name,
 * deletion, and temporary copies left by a killed writer.
 */
#include "foundation/crypto_helper.h"
#include "foundation/kz_encryption_util.h"
#include "foundation/secure_storage_manager.h"
#include "platform/build_settings.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/temp_home.h"
#include "support/unreadable_files.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <csignal>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kz {
namespace {

using StringMap = std::map<std::string, std::string>;

class SecureStorageTest : public ::testing::Test {
 protected:
  // Managers made in one test share the home folder and the list of messages, so one can stand for
  // a restart of another. The callback captures the fixture, which therefore has to outlive the
  // manager.
  SecureStorageManager makeManager(SecureStorageManager::RandomSource random = CryptoHelper::fillRandomBytes) {
    return SecureStorageManager(home_.folders(), [this](const std::string& line) { lines_.push_back(line); },
                                std::move(random));
  }
  platform::fs::path folder() const { return home_.folders().applicationSupport() / "com.kzcloud.desktop"; }
  std::string readFile(const std::string& name) const { return platform::readWholeFile(folder() / name).value(); }
  // A failed assertion returns from this helper only; the calling test carries on.
  void writeFile(const std::string& name, const std::string& data) const {
    ASSERT_TRUE(platform::writeFileAtomically(folder() / name, data).ok());
  }

  testing::TempHome home_;
  std::vector<std::string> lines_;
};

TEST_F(SecureStorageTest, SavedRecordLoadsBackAndHasTheDocumentedSize) {
  auto manager = makeManager();
  const StringMap values = {{"a", "1"}, {"name", "张三"}};
  ASSERT_TRUE(manager.save(values, "web-crypto-values.json"));
  EXPECT_EQ(manager.load<StringMap>("web-crypto-values.json"), values);

  const size_t jsonLength = nlohmann::json(values).dump().size();
  // The file is a 16 byte vector plus the padded ciphertext. This record is 25 bytes of JSON,
  // since each Chinese character takes three, so it fills 16 * (25 / 16 + 1) = 32 bytes and the
  // file has 48. A length that divides evenly still gains a whole block.
  EXPECT_EQ(readFile("web-crypto-values.json").size(), 16 + 16 * (jsonLength / 16 + 1));
  EXPECT_TRUE(lines_.empty());
}

TEST_F(SecureStorageTest, FileDecryptsWithTheOpensslToolUnderTheDerivedKey) {
  auto manager = makeManager();
  ASSERT_TRUE(manager.save(StringMap{{"k", "v"}}, "user_data.encrypted"));
  const std::string file = readFile("user_data.encrypted");
  // The tool takes the vector as an argument, so its input must be the ciphertext without the
  // leading 16 bytes.
  writeFile("ciphertext.bin", file.substr(16));

  // The key is SHA-256 of prefix + service + suffix.
  const std::string expectedKey = platform::sha256(platform::BuildSettings::storageKeyPrefix() +
                                                   "com.kzcloud.desktop" + platform::BuildSettings::storageKeySuffix());
  EXPECT_EQ(manager.encryptionKey(), expectedKey);
  // Passing the raw key with -K bypasses the tool's own password derivation. Getting the JSON back
  // shows that the file uses ordinary AES-256-CBC with standard padding, independently of this
  // program's decryption.
  auto result = platform::runProcess({"/usr/bin/openssl",
                                      {"enc", "-d", "-aes-256-cbc", "-K", platform::hexLower(expectedKey), "-iv",
                                       platform::hexLower(file.substr(0, 16)), "-in",
                                       (folder() / "ciphertext.bin").string()}});
  ASSERT_TRUE(result.ok());
  ASSERT_TRUE(result->succeeded()) << result->standardError;
  EXPECT_EQ(result->standardOutput, R"({"k":"v"})");
}

TEST_F(SecureStorageTest, FilesArePrivateAndEachSaveUsesAFreshVector) {
  auto manager = makeManager();
  ASSERT_TRUE(manager.save(StringMap{{"a", "b"}}, "f"));
  const std::string first = readFile("f");
  ASSERT_TRUE(manager.save(StringMap{{"a", "b"}}, "f"));
  const std::string second = readFile("f");
  // The same values under the same key would give identical files if the vector were ever reused.
  EXPECT_NE(first.substr(0, 16), second.substr(0, 16));
  EXPECT_EQ(manager.load<StringMap>("f"), (StringMap{{"a", "b"}}));

  struct stat fileStatus {};
  struct stat folderStatus {};
  ASSERT_EQ(::stat((folder() / "f").c_str(), &fileStatus), 0);
  ASSERT_EQ(::stat(folder().c_str(), &folderStatus), 0);
  EXPECT_EQ(fileStatus.st_mode & 0777, 0600u);
  EXPECT_EQ(folderStatus.st_mode & 0777, 0700u);
}

TEST_F(SecureStorageTest, FailedRandomSourceFailsTheSaveAndKeepsTheEarlierFile) {
  auto good = makeManager();
  ASSERT_TRUE(good.save(StringMap{{"a", "old"}}, "f"));
  // Reports failure without filling the vector. The save has to stop there, before it touches the
  // file already in place.
  auto broken = makeManager([](CryptoHelper::Vector&) { return -1; });
  EXPECT_FALSE(broken.save(StringMap{{"a", "new"}}, "f"));
  EXPECT_EQ(lines_.back(), "保存加密数据失败: the secure random source failed");
  EXPECT_EQ(good.load<StringMap>("f"), (StringMap{{"a", "old"}}));
}

TEST_F(SecureStorageTest, DamagedFilesLoadAsNothingWithTheirMessages) {
  auto manager = makeManager();
  ASSERT_TRUE(manager.save(StringMap{{"secret", "hunter2-value"}}, "good"));
  const std::string good = readFile("good");
  std::string tampered = good;
  // In CBC, flipping bits in one ciphertext block flips the same bits in the next plaintext block.
  // The JSON has 26 bytes, so the padding is six bytes of value 6, and this change turns the last
  // of them into 6 ^ 0x5a = 92, which is no valid padding length.
  tampered[good.size() - 17] = static_cast<char>(tampered[good.size() - 17] ^ 0x5a);  // breaks the last block's padding

  // A plaintext that decrypts fine but is not JSON gets its own line, which must not quote what it read.
  const std::string vector(16, '\x07');
  // The text is exactly 16 bytes long, which is the size the expected message gives, and it
  // contains the word that no message may repeat.
  const std::string notJson = vector + *CryptoHelper::aesEncrypt("hunter2 not json", manager.encryptionKey(), vector);

  struct Case {
    std::string name;
    std::optional<std::string> contents;
    std::optional<std::string> expectedLine;  // nothing: no line at all
  };
  // Sixteen bytes hold a vector and no ciphertext, which loads as nothing without a message.
  // Seventeen leave a single byte and the truncated file leaves 27, neither a whole number of
  // blocks, so decryption fails.
  const Case cases[] = {
      {"missing", std::nullopt, "读取加密数据失败: "},
      {"exactly16", std::string(16, 'x'), std::nullopt},
      {"seventeen", std::string(17, 'x'), "解密数据失败"},
      {"truncated", good.substr(0, good.size() - 5), "解密数据失败"},
      {"tampered", tampered, "解密数据失败"},
      {"notjson", notJson, "读取加密数据失败: the decrypted data is not valid JSON (16 bytes)"},
  };
  for (const auto& c : cases) {
    lines_.clear();
    if (c.contents) {
      writeFile(c.name, *c.contents);
    }
    EXPECT_FALSE(manager.load<StringMap>(c.name)) << c.name;
    if (!c.expectedLine) {
      EXPECT_TRUE(lines_.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(lines_.size(), 1u) << c.name;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix
    // and leaves room for the system's own error text.
    EXPECT_EQ(lines_[0].rfind(*c.expectedLine, 0), 0u) << c.name << ": " << lines_[0];
    EXPECT_EQ(lines_[0].find("hunter2"), std::string::npos) << c.name;
  }
}

// Whatever stands in a record's place that is not a record's file is refused at once (a pipe is not waited on, a
// device not read without end), said in one line, and left where it is.
TEST_F(SecureStorageTest, WhatIsNotARecordsFileLoadsAsNothingAtOnce) {
  auto manager = makeManager();
  // No save has run yet in this test, so the folder has to be created before anything can be
  // planted in it.
  ASSERT_TRUE(platform::ensurePrivateFolder(folder()).ok());
  constexpr auto maxBytes = SecureStorageManager::kMaxFileBytes;
  for (const testing::UnreadableKind kind : testing::unreadableKinds()) {
    lines_.clear();
    const std::string name = std::string("user_data-") + testing::nameOf(kind);
    ASSERT_TRUE(testing::plantUnreadable(folder() / name, kind, maxBytes)) << name;
    EXPECT_FALSE(manager.load<StringMap>(name)) << name;
    // The size is spelled out in the message, so this text has to change together with
    // kMaxFileBytes.
    const std::string why = kind == testing::UnreadableKind::oversize ? "larger than 268435456 bytes"
                            : kind == testing::UnreadableKind::link   ? "a link"
                                                                      : "not a regular file";
    ASSERT_EQ(lines_.size(), 1u) << name;
    EXPECT_NE(lines_[0].find(why), std::string::npos) << name << ": " << lines_[0];
    EXPECT_TRUE(testing::isPlanted(folder() / name, kind, maxBytes)) << name;
  }
}

TEST_F(SecureStorageTest, RecordOfTheWrongShapeLoadsAsNothing) {
  auto manager = makeManager();
  // An array is valid JSON and decrypts well, so the failure comes from converting it to a map.
  ASSERT_TRUE(manager.saveJson(nlohmann::json::array({1, 2}), "f"));
  EXPECT_FALSE(manager.load<StringMap>("f"));
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].rfind("读取加密数据失败: ", 0), 0u);
}

// A folder at a record's name fails every save; the first save sets it aside whole and later ones go on as usual.
TEST_F(SecureStorageTest, AFolderAtARecordsNameIsSetAsideOnceAndTheRecordSaved) {
  auto manager = makeManager();
  platform::fs::create_directories(folder() / "user" / "inner");
  // The first round meets the folder and the second an ordinary file. The single message and
  // single renamed folder checked below show that nothing is set aside the second time.
  for (const char* uid : {"1", "2"}) {
    ASSERT_TRUE(manager.save(StringMap{{"uid", uid}}, "user")) << uid;
    EXPECT_EQ(manager.load<StringMap>("user"), (StringMap{{"uid", uid}}));
  }
  std::vector<platform::fs::path> setAside;
  for (const auto& entry : platform::fs::directory_iterator(folder())) {
    if (entry.path().filename().string().starts_with("user.corrupt-")) setAside.push_back(entry.path());
  }
  ASSERT_EQ(setAside.size(), 1u);
  EXPECT_TRUE(platform::fs::is_directory(setAside.front() / "inner"));
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_NE(lines_[0].find("已另存为 " + setAside.front().filename().string()), std::string::npos) << lines_[0];
}

TEST_F(SecureStorageTest, DeleteRemovesTheFileAndReportsAMissingOne) {
  auto manager = makeManager();
  // Even an empty map produces a file, so there is something to delete.
  ASSERT_TRUE(manager.save(StringMap{}, "f"));
  EXPECT_TRUE(manager.deleteFile("f"));
  EXPECT_FALSE(platform::fs::exists(folder() / "f"));
  EXPECT_FALSE(manager.deleteFile("f"));
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].rfind("删除文件失败: ", 0), 0u);
}

// Directory order is unspecified, so callers compare the number of names or a list with a single
// entry.
std::vector<std::string> temporarySiblings(const platform::fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : platform::fs::directory_iterator(folder)) {
    if (entry.path().filename().string().find(".tmp-") != std::string::npos) {
      names.push_back(entry.path().filename().string());
    }
  }
  return names;
}

// Kills a child that saves the record over and over until a kill leaves a temporary copy behind.
bool killWriterMidSave(SecureStorageManager& manager, const nlohmann::json& record,
                       const platform::fs::path& folder) {
  // A kill can come too late, after the copy has already become the record, so several attempts
  // are allowed before giving up.
  for (int attempt = 0; attempt < 50; ++attempt) {
    const pid_t writer = ::fork();
    if (writer == 0) {
      // The child must never leave this loop, or it would go on running the rest of the test as a
      // second process.
      for (;;) {
        manager.saveJson(record, "user");
      }
    }
    while (temporarySiblings(folder).empty()) {
      // With WNOHANG the call returns 0 while the child is still running, so any other result ends
      // the wait.
      if (::waitpid(writer, nullptr, WNOHANG) != 0) {
        return false;  // the writer ended by itself
      }
    }
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    // Looks again once the writer is gone, because it may have finished its save between the
    // sighting and the kill.
    if (!temporarySiblings(folder).empty()) {
      return true;
    }
  }
  return false;
}

TEST_F(SecureStorageTest, NoCopyOfARecordOutlivesAKilledWriterOrTheFilesDeletion) {
  auto manager = makeManager();
  // A token of 4 MiB makes each save last long enough for the parent to catch a temporary copy on
  // disk.
  const nlohmann::json record = {{"token", std::string(4 << 20, 't')}, {"uid", "42"}};
  ASSERT_TRUE(manager.saveJson(record, "user"));
  ASSERT_TRUE(killWriterMidSave(manager, record, folder()));

  // The next start removes what the dead writer left and keeps the record itself.
  auto restarted = makeManager();
  EXPECT_TRUE(temporarySiblings(folder()).empty());
  EXPECT_EQ(restarted.loadJson("user"), record);

  // A copy a live writer holds stays at start-up, but not past the deletion of its file (signing out).
  const std::string live = fmt::format("user.tmp-{}-1f", ::getpid());
  // Belongs to another record, so deleting "user" must leave it in place. Both names carry this
  // process's id, which marks their writer as alive.
  const std::string other = fmt::format("other.tmp-{}-2f", ::getpid());
  writeFile(live, "copy");
  writeFile(other, "copy");
  auto again = makeManager();
  EXPECT_EQ(temporarySiblings(folder()).size(), 2u);
  EXPECT_TRUE(again.deleteFile("user"));
  EXPECT_EQ(temporarySiblings(folder()), std::vector<std::string>{other});
}

TEST(CryptoHelper, PaddingAndBlockRules) {
  const std::string key(32, 'k');
  const std::string vector(16, 'v');
  // Empty input is padded to one full block. Decrypting it gives an empty string, which is a
  // success and differs from the missing value returned for a bad length.
  auto empty = CryptoHelper::aesEncrypt("", key, vector);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 16u);
  EXPECT_EQ(CryptoHelper::aesDecrypt(*empty, key, vector), "");
  EXPECT_FALSE(CryptoHelper::aesDecrypt(empty->substr(0, 10), key, vector));
  // The key is one byte short of the 32 that AES-256 needs, and is refused instead of being filled
  // up.
  EXPECT_FALSE(CryptoHelper::aesEncrypt("x", key.substr(1), vector));
}

// Each digest is 16 bytes and so 32 hex digits. Empty input has a digest of its own and is not
// treated as an error.
TEST(KZEncryptionUtil, Md5IsLowerCaseHexOfUtf8Bytes) {
  EXPECT_EQ(KZEncryptionUtil::md5(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(KZEncryptionUtil::md5("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
}

}  // namespace
}  // namespace kz
