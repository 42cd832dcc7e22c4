/*
 * Pins down how versions are ordered, which server fields make up an update offer, and how the
 * outcome of a check reaches the user. The first tests call compareVersionsNumerically() and
 * makeUpdateInfo() directly on hand-built documents. The fixture tests run whole checks on a fake
 * loop and must drive it before offers or alerts appear. The last test covers the JSON form of an
 * offer.
 */
#include "support/captured_log.h"
#include "support/fake_run_loop.h"
#include "update/client_update_check.h"
#include "update/version_comparison.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kz {
namespace {

// A run of digits counts as one number, so 2.0.9 comes before 2.0.10 and 1.01 equals 1.1. When one
// version is the start of the other, the longer is higher, which puts 1.0.0-beta above 1.0.0. The
// last pair has 20 and 21 digits, more than a 64-bit integer holds, so converting the runs to such
// integers would break it.
TEST(VersionComparisonTest, OrdersDigitRunsByValue) {
  struct Case {
    const char* left;
    const char* right;
    int order;
  };
  const std::vector<Case> cases = {
      {"2.0.9", "2.0.10", -1}, {"1.10.0", "1.9.2", 1},  {"2.1.0", "2.1.0", 0},   {"1.01", "1.1", 0},
      {"2.0", "2.0.1", -1},    {"2.0.1", "2.0", 1},     {"", "0", -1},           {"1.0a", "1.0b", -1},
      {"10", "9", 1},          {"1.0.0-beta", "1.0.0", 1}, {"99999999999999999999", "100000000000000000000", -1},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(compareVersionsNumerically(item.left, item.right), item.order) << item.left << " vs " << item.right;
    // Swapping the sides must flip the sign, and equal versions give 0 both ways.
    EXPECT_EQ(compareVersionsNumerically(item.right, item.left), -item.order) << item.right << " vs " << item.left;
  }
}

// Leaves the checksum and the mandatory flag unset, so a test can see where an offer takes them
// from.
ForceInfo entry(std::string version, std::string address) {
  ForceInfo info;
  info.pcClientVersion = std::move(version);
  info.pcClientDownload = std::move(address);
  return info;
}

// The .kzpkg ending matters: makeUpdateInfo() gives no offer for an address whose path ends
// otherwise.
const std::string kPackage = "https://download.kzcloud.invalid/client/kzcloud-2.1.0.kzpkg";

// An empty newPC list still counts as present, so the 9.9.9 entry at the top level is not
// consulted. With no entry to choose, version, address, checksum, flag and notes come from newPC
// itself, and the HTML break in the notes becomes a newline.
TEST(MakeUpdateInfoTest, NewPCListIsUsedEvenWhenEmptyAndItsOwnFieldsFillTheOffer) {
  VersionResponse document;
  document.forceInfo = std::vector<ForceInfo>{entry("9.9.9", "https://x.invalid/top.kzpkg")};
  document.newPC = NewPCInfo{};
  document.newPC->forceInfo = std::vector<ForceInfo>{};
  document.newPC->pcClientVersion = "2.1.0";
  document.newPC->pcClientDownload = kPackage;
  document.newPC->pcClientSHA256 = "ABCD";
  document.newPC->pcClientIsMandatory = true;
  document.newPC->pcClientUpdateContent = "First.<br />Second.";

  const auto offer = ClientUpdateCheck::makeUpdateInfo(document, "2.0.0");
  ASSERT_TRUE(offer.has_value());
  EXPECT_EQ(*offer, (UpdateInfo{"2.1.0", std::nullopt, kPackage, "ABCD", true, "First.\nSecond."}));
}

// Two entries tie at 2.0.10 and the earlier one, b, wins. 2.0.9 loses although it would win a
// plain text comparison, and the entry without a version does not disturb the choice. The entries
// carry no notes, so the document's own are used.
TEST(MakeUpdateInfoTest, BestEntryIsTheFirstOfTheHighestVersion) {
  VersionResponse document;
  document.forceInfo = std::vector<ForceInfo>{entry("2.0.9", "https://x.invalid/a.kzpkg"),
                                              entry("2.0.10", "https://x.invalid/b.kzpkg"),
                                              entry("2.0.10", "https://x.invalid/c.kzpkg"), ForceInfo{}};
  document.pcClientUpdateContent = "top notes";
  const auto offer = ClientUpdateCheck::makeUpdateInfo(document, "2.0.0");
  ASSERT_TRUE(offer.has_value());
  EXPECT_EQ(offer->version, "2.0.10");
  EXPECT_EQ(offer->downloadURL, "https://x.invalid/b.kzpkg");
  EXPECT_EQ(offer->releaseNotes, "top notes");
  EXPECT_EQ(offer->sha256, std::nullopt);
  EXPECT_FALSE(offer->isMandatory);
}

// The entry's 3.0.0 wins over the 4.0.0 that newPC names itself, since a list with a usable entry
// decides the version. Only what that entry leaves unset is taken from newPC.
TEST(MakeUpdateInfoTest, ChecksumAndFlagFallBackFromTheEntryToNewPCButNotToTheDocument) {
  VersionResponse document;
  document.newPC = NewPCInfo{};
  document.newPC->forceInfo = std::vector<ForceInfo>{entry("3.0.0", kPackage)};
  document.newPC->pcClientSHA256 = "from-newpc";
  document.newPC->pcClientIsMandatory = true;
  document.newPC->pcClientVersion = "4.0.0";
  auto offer = ClientUpdateCheck::makeUpdateInfo(document, "2.0.0");
  ASSERT_TRUE(offer.has_value());
  EXPECT_EQ(offer->version, "3.0.0");
  EXPECT_EQ(offer->sha256, "from-newpc");
  EXPECT_TRUE(offer->isMandatory);

  // A flag set to false is not the same as an absent one: it must override the true in newPC.
  document.newPC->forceInfo->front().pcClientSHA256 = "from-entry";
  document.newPC->forceInfo->front().pcClientIsMandatory = false;
  offer = ClientUpdateCheck::makeUpdateInfo(document, "2.0.0");
  EXPECT_EQ(offer->sha256, "from-entry");
  EXPECT_FALSE(offer->isMandatory);
}

// An offer needs a version strictly above the running one and an address whose path ends in
// .kzpkg, in any letter case. The query does not count: client.kzpkg?sig=abc.zip passes and
// client.zip?f=a.kzpkg does not. A path of just /kzpkg fails, as it has no extension.
TEST(MakeUpdateInfoTest, OfferRule) {
  struct Case {
    std::optional<std::string> version;
    std::optional<std::string> address;
    const char* running;
    bool offered;
  };
  const std::vector<Case> cases = {
      {"2.1.0", kPackage, "2.0.9", true},
      {"2.1.0", kPackage, "2.1.0", false},
      {"2.0.10", kPackage, "2.0.9", true},
      {"1.1", kPackage, "1.01", false},
      {std::nullopt, kPackage, "0.1", false},
      {"2.1.0", std::nullopt, "2.0.0", false},
      {"2.1.0", "not an address", "2.0.0", false},
      {"2.1.0", "https://x.invalid/client.KZPKG", "2.0.0", true},
      {"2.1.0", "https://x.invalid/client.kzpkg?sig=abc.zip", "2.0.0", true},
      {"2.1.0", "https://x.invalid/client.zip?f=a.kzpkg", "2.0.0", false},
      {"2.1.0", "https://x.invalid/client.dmg", "2.0.0", false},
      {"2.1.0", "https://x.invalid/client.pkg", "2.0.0", false},
      {"2.1.0", "https://x.invalid/kzpkg", "2.0.0", false},
  };
  for (const auto& item : cases) {
    VersionResponse document;
    document.pcClientVersion = item.version;
    document.pcClientDownload = item.address;
    EXPECT_EQ(ClientUpdateCheck::makeUpdateInfo(document, item.running).has_value(), item.offered)
        << item.version.value_or("-") << " " << item.address.value_or("-") << " over " << item.running;
  }
}

// The running version is 2.1.0. Member order matters: the loop comes first because the log and the
// check are built on it, and the vectors precede the check whose callbacks fill them.
class ClientUpdateCheckTest : public ::testing::Test {
 protected:
  testing::FakeRunLoop loop;
  testing::CapturedLog log{loop};
  std::vector<UpdateInfo> presented;
  std::vector<std::pair<std::string, std::string>> alerts;
  ClientUpdateCheck check{loop, "2.1.0", [this](const UpdateInfo& info) { presented.push_back(info); },
                          [this](const std::string& title, const std::string& message) {
                            alerts.emplace_back(title, message);
                          }};
};

// The server's 2.1.0 equals the running version, so neither check has anything to offer. The one
// made with false leaves a log line and no alert; the manual one shows an alert.
TEST_F(ClientUpdateCheckTest, OnlyTheRequestedCheckSaysThereIsNothingNew) {
  VersionResponse latest;
  latest.forceInfo = std::vector<ForceInfo>{entry("2.1.0", kPackage)};
  check.checkClientUpdate(latest, false);
  loop.runUntilIdle();
  EXPECT_TRUE(alerts.empty());
  EXPECT_TRUE(log.hasLineEndingWith("当前已是最新客户端版本，或接口未返回有效的 DMG 更新参数"));

  check.handleManualUpdateCheckResult(latest);
  EXPECT_TRUE(alerts.empty()) << "the alert is queued on the main queue";
  loop.runUntilIdle();
  // ASSERT stops the test here when no alert came, as the next line reads the first element.
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0], (std::pair<std::string, std::string>("暂无更新", "当前已经是最新版本")));
  EXPECT_TRUE(presented.empty());
}

// 2.2.0 is above the running 2.1.0. The offer must not be presented inside the call itself, so the
// list is still empty until the loop runs.
TEST_F(ClientUpdateCheckTest, AnOfferIsHandedOverOnTheMainQueue) {
  VersionResponse newer;
  newer.forceInfo = std::vector<ForceInfo>{entry("2.2.0", kPackage)};
  check.handleManualUpdateCheckResult(newer);
  EXPECT_TRUE(presented.empty());
  loop.runUntilIdle();
  ASSERT_EQ(presented.size(), 1u);
  EXPECT_EQ(presented[0].version, "2.2.0");
  EXPECT_TRUE(alerts.empty());
}

// The manual handler takes an error in place of a response. Alert and log are compared with the
// error's own description, so rewording that description does not break the test.
TEST_F(ClientUpdateCheckTest, AFailedRequestIsLoggedAndShown) {
  const NetworkError error = NetworkError::server(500, "busy");
  check.handleManualUpdateCheckResult(error);
  loop.runUntilIdle();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].first, "检查更新失败");
  EXPECT_EQ(alerts[0].second, error.errorDescription());
  EXPECT_TRUE(log.hasLineEndingWith("重新获取客户端更新信息失败：" + error.errorDescription()));
}

// Unset optional fields are left out rather than written as null, so the bare offer has three
// keys. On reading, a missing isMandatory gives no offer at all, and so does a build of the wrong
// type: the text "7" is refused where the number 7 is accepted.
TEST(UpdateInfoTest, JsonLeavesOutAbsentFieldsAndRequiresTheRest) {
  const UpdateInfo bare{"2.0.0", std::nullopt, kPackage, std::nullopt, false, std::nullopt};
  EXPECT_EQ(bare.toJson(), (nlohmann::json{{"version", "2.0.0"}, {"downloadURL", kPackage}, {"isMandatory", false}}));
  const UpdateInfo full{"2.0.0", 7, kPackage, "ab", true, "notes"};
  EXPECT_EQ(UpdateInfo::fromJson(full.toJson()), full);
  EXPECT_EQ(UpdateInfo::fromJson({{"version", "2.0.0"}, {"downloadURL", kPackage}}), std::nullopt);
  EXPECT_EQ(UpdateInfo::fromJson({{"version", "2.0.0"}, {"downloadURL", kPackage}, {"isMandatory", false}, {"build", "7"}}),
            std::nullopt);
}

}  // namespace
}  // namespace kz
