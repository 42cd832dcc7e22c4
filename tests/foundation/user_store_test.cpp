/*
 * Follows a signed-in user's record from JSON to the stored file and back. KZDomesticUser decodes
 * strictly; MQWUserTool saves, loads and removes the record through SecureStorageManager, and
 * StoredUserIdentityProvider answers id and token from what the tool loads. The fixture plays the
 * window and device closers and also observes the login and logout notifications, putting
 * everything into one event list so that order can be compared. Work queued from another thread
 * waits in a fake run loop until a test runs it.
 */
#include "foundation/kz_domestic_user.h"
#include "foundation/mqw_user_tool.h"
#include "foundation/stored_user_identity_provider.h"
#include "support/fake_run_loop.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <thread>

namespace kz {
namespace {

using nlohmann::json;

// For records a test expects to be valid; a rejected one has no value to take, so rejection is
// tested on decode itself.
KZDomesticUser decodeUser(const json& object) { return KZDomesticUser::decode(object).value(); }

TEST(KZDomesticUser, MinimalRecordDecodesAndEncodesOnlyWhatIsThere) {
  // An unknown member is dropped and a null optional one counts as absent, so neither comes back
  // from encode.
  auto user = decodeUser({{"uid", "1"}, {"token", "t"}, {"unknown", 5}, {"sign", nullptr}});
  EXPECT_EQ(user.uid(), "1");
  EXPECT_EQ(user.token(), "t");
  EXPECT_FALSE(user.sign);
  EXPECT_FALSE(user.isbindwxqq);
  EXPECT_TRUE(user.thirdAccountList.empty());
  // The account list is the exception to leaving out absent members: it is written as an empty
  // array even though the input had none.
  EXPECT_EQ(user.encode(), (json{{"uid", "1"}, {"token", "t"}, {"thirdAccountList", json::array()}}));
}

TEST(KZDomesticUser, FullRecordSurvivesARoundTrip) {
  const json full = {{"uid", "42"},
                     {"token", "tok"},
                     {"username", "u"},
                     {"nickname", "昵称"},
                     {"portraiturl", "https://p.invalid/a.png"},
                     {"isbindphone", 1},
                     {"isadult", 0},
                     {"phone", "13800000000"},
                     {"firstlogin", 9007199254740993LL},
                     {"isreg", -1},
                     {"realname", "r"},
                     {"cardID", "c"},
                     {"isbindwxqq", 3},
                     {"sign", "s"},
                     {"kzYunVerify", 2},
                     {"thirdAccountList",
                      json::array({{{"thirdAccountType", "WX"}, {"thirdAccountNickName", "n"}},
                                   {{"thirdAccountType", "QQ"}, {"thirdAccountPortrait", "p"}}})},
                     {"unsetPassword", true},
                     {"createTime", "2024-01-01"}};
  auto user = decodeUser(full);
  EXPECT_EQ(user.isbindwxqq, KZDomesticUser::ThirdBindType::wxqq);
  // This is 2^53 + 1, which a double cannot hold; a detour through floating point would turn it
  // into 9007199254740992.
  EXPECT_EQ(user.firstlogin, 9007199254740993LL);
  ASSERT_EQ(user.thirdAccountList.size(), 2u);
  EXPECT_EQ(user.thirdAccountList[1].thirdAccountType, KZDomesticUserThirdAccountType::QQ);
  EXPECT_EQ(user.encode(), full);
  EXPECT_EQ(decodeUser(user.encode()), user);
}

TEST(KZDomesticUser, StrictDecodingRejectsMissingAndMistypedValues) {
  // A valid record that most cases copy and spoil in one member, so the rejection can be pinned on
  // that member.
  const json base = {{"uid", "1"}, {"token", "t"}};
  struct Case {
    const char* name;
    json object;
  };
  const Case cases[] = {
      {"no token", {{"uid", "1"}}},
      {"uid number", {{"uid", 1}, {"token", "t"}}},
      {"token null", {{"uid", "1"}, {"token", nullptr}}},
      {"not an object", json::array({base})},
      {"bind type 4", [&] { auto o = base; o["isbindwxqq"] = 4; return o; }()},
      {"integer as text", [&] { auto o = base; o["isbindphone"] = "1"; return o; }()},
      {"fractional integer", [&] { auto o = base; o["isadult"] = 1.5; return o; }()},
      {"boolean as number", [&] { auto o = base; o["unsetPassword"] = 1; return o; }()},
      {"list not a list", [&] { auto o = base; o["thirdAccountList"] = json::object(); return o; }()},
      {"unknown account type",
       [&] { auto o = base; o["thirdAccountList"] = json::array({{{"thirdAccountType", "wx"}}}); return o; }()},
  };
  for (const auto& c : cases) {
    // An optional member of the wrong type fails the whole record; it is not skipped as a null one
    // is.
    auto result = KZDomesticUser::decode(c.object);
    EXPECT_FALSE(result.ok()) << c.name;
  }
}

class UserStoreTest : public ::testing::Test, public PlayerWindowsClosing, public DevicesClosing {
 protected:
  // Passing this as both closers and logging into lines_ from two lambdas ties the storage and the
  // tool to the fixture, so it must outlive them and stay at one address.
  UserStoreTest()
      : storage_(home_.folders(), [this](const std::string& line) { lines_.push_back(line); }),
        tool_(storage_, center_, loop_, this, this, [this](const std::string& line) { lines_.push_back(line); }) {
    for (const char* name : {kUserLoginNotification, kUserLogoutNotification}) {
      observers_.emplace_back(center_, name, [this](const platform::Notification& n) { events_.push_back(n.name); });
    }
  }

  void closeAll() override { events_.push_back("closeAll"); }
  void closeAllDevices() override { events_.push_back("closeAllDevices"); }

  // Members are built in this order and destroyed in reverse: the lists and the notification
  // center exist before the observers, storage and tool that use them, and are still there when
  // those go away.
  testing::TempHome home_;
  testing::FakeRunLoop loop_;
  platform::NotificationCenter center_;
  std::vector<std::string> lines_;
  std::vector<std::string> events_;
  std::vector<platform::ScopedObserver> observers_;
  SecureStorageManager storage_;
  MQWUserTool tool_;
};

TEST_F(UserStoreTest, SaveReplacesTheRecordAndPostsLoginEachTime) {
  ASSERT_TRUE(tool_.saveUser(decodeUser({{"uid", "1"}, {"token", "a"}})));
  ASSERT_TRUE(tool_.saveUser(decodeUser({{"uid", "2"}, {"token", "b"}, {"sign", "s2"}})));
  EXPECT_EQ(events_, (std::vector<std::string>{"user_login", "user_login"}));
  // Storage and tool log into the same list, so one line per save also shows that a successful
  // write adds no line of its own.
  EXPECT_EQ(lines_, (std::vector<std::string>{"用户数据保存成功", "用户数据保存成功"}));
  auto loaded = tool_.loadUser();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->uid(), "2");

  // A token update replaces only `sign`, straight through the storage, and posts nothing.
  loaded->sign = "fresh";
  // Notifications come from the tool, not the storage, so writing the file directly leaves the
  // event count at the two logins.
  ASSERT_TRUE(storage_.save(*loaded, MQWUserTool::userDataFile()));
  EXPECT_EQ(events_.size(), 2u);
  StoredUserIdentityProvider identity(tool_);
  EXPECT_EQ(identity.userID(), "2");
  // The identity's token is the record's sign, not its token member: the result is "fresh", while
  // token is still "b".
  EXPECT_EQ(identity.userToken(), "fresh");
}

TEST_F(UserStoreTest, LogoutOnTheMainThreadClosesWindowsThenDevicesBeforePostingLogout) {
  ASSERT_TRUE(tool_.saveUser(decodeUser({{"uid", "1"}, {"token", "a"}, {"sign", "s"}})));
  // Drops the login event and the save line, leaving just what logout produces to compare.
  events_.clear();
  lines_.clear();
  EXPECT_TRUE(tool_.logout());
  EXPECT_EQ(events_, (std::vector<std::string>{"closeAll", "closeAllDevices", "user_logout"}));
  EXPECT_EQ(lines_, (std::vector<std::string>{"用户登出成功"}));
  EXPECT_FALSE(tool_.loadUser());
  StoredUserIdentityProvider identity(tool_);
  // With no stored user the provider answers empty strings, so callers get no separate signal for
  // being signed out.
  EXPECT_EQ(identity.userID(), "");
  EXPECT_EQ(identity.userToken(), "");
}

TEST_F(UserStoreTest, LogoutOffTheMainThreadQueuesTheClosingAfterTheNotification) {
  ASSERT_TRUE(tool_.saveUser(decodeUser({{"uid", "1"}, {"token", "a"}})));
  events_.clear();
  bool result = false;
  // Joining at once makes it safe to read result and events_ here, and shows that logout returns
  // without waiting for the main loop to run.
  std::thread([&] { result = tool_.logout(); }).join();
  EXPECT_TRUE(result);
  // The notification has gone out on the calling thread, while both closers still wait in the
  // loop; observers therefore run before the windows are closed, the reverse of the main-thread
  // order.
  EXPECT_EQ(events_, (std::vector<std::string>{"user_logout"}));
  loop_.runUntilIdle();
  EXPECT_EQ(events_, (std::vector<std::string>{"user_logout", "closeAll", "closeAllDevices"}));
}

TEST_F(UserStoreTest, LogoutWhileSignedOutDoesNothingElse) {
  EXPECT_FALSE(tool_.logout());
  EXPECT_TRUE(events_.empty());
  ASSERT_EQ(lines_.size(), 2u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // rest of the line is left open.
  EXPECT_EQ(lines_[0].rfind("删除文件失败: ", 0), 0u);
  EXPECT_EQ(lines_[1], "用户登出失败");
  // Draining the loop brings out a closing that was queued rather than run directly, which the
  // earlier check could not see.
  loop_.runUntilIdle();
  EXPECT_TRUE(events_.empty());
}

TEST_F(UserStoreTest, UndecodableFileReadsAsSignedOutButLogoutStillRemovesIt) {
  // Writes raw JSON past the user type, because a numeric uid cannot be produced by saving a
  // KZDomesticUser.
  ASSERT_TRUE(storage_.saveJson(json{{"uid", 5}, {"token", "secret-token"}}, MQWUserTool::userDataFile()));
  EXPECT_FALSE(tool_.loadUser());
  for (const auto& line : lines_) {
    // The failed decode may be logged, but the log must not quote the record, which holds a
    // credential.
    EXPECT_EQ(line.find("secret-token"), std::string::npos) << line;
  }
  // Logout does not depend on decoding the record; otherwise a damaged file would stay on disk
  // with its token.
  EXPECT_TRUE(tool_.logout());
  EXPECT_FALSE(platform::fs::exists(storage_.storageDirectory() / MQWUserTool::userDataFile()));
}

}  // namespace
}  // namespace kz
