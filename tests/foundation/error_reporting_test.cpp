/*
 * Follows the tags, user and breadcrumbs that the service keeps in the reporting client's scope.
 * Identity comes from a fake machine folder, sign-in and sign-out go through the user tool, and
 * window changes are direct calls. Start comes first: window changes and breadcrumbs before it
 * leave no trace. The tests read the client's scope, so nothing has to be sent.
 */
#include "foundation/sentry_service.h"
#include "platform/files.h"
#include "support/fake_run_loop.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

namespace kz {
namespace {

using nlohmann::json;
using Tags = std::map<std::string, std::string>;

// Wires the real service to a machine folder, storage and spool that all lie in one temporary
// home. The user tool and the service share one notification center, the link by which a sign-in
// can reach the tags.
class ErrorReportingTest : public ::testing::Test {
 protected:
  ErrorReportingTest()
      : machine_(home_.root() / "machine"),
        deviceInfo_(machine_),
        storage_(home_.folders(), [](const std::string&) {}),
        userTool_(storage_, center_, loop_, nullptr, nullptr, [](const std::string&) {}),
        client_(home_.root() / "spool", loop_),
        service_(client_, deviceInfo_, userTool_, center_, "") {}

  void setSerial(const std::string& serial) {
    ASSERT_TRUE(platform::createFolders(home_.root() / "machine/sys/class/dmi/id").ok());
    ASSERT_TRUE(platform::writeFileAtomically(home_.root() / "machine/sys/class/dmi/id/product_serial", serial).ok());
  }
  // The value of the decoded record is taken directly, so the record must be one that decodes to a
  // user.
  void signIn(const json& record) { ASSERT_TRUE(userTool_.saveUser(KZDomesticUser::decode(record).value())); }
  Tags tags() const { return client_.scope().tags; }

  // Later members are built from earlier ones, with the service last, so this order must be kept.
  testing::TempHome home_;
  testing::FakeRunLoop loop_;
  platform::NotificationCenter center_;
  platform::Machine machine_;
  DeviceInfoManager deviceInfo_;
  SecureStorageManager storage_;
  MQWUserTool userTool_;
  platform::reporting::Client client_;
  SentryService service_;
};

TEST_F(ErrorReportingTest, StartTagsTheMachineAndTheStoredUserOnce) {
  // The line break at the end of the serial file is trimmed, as the tag below holds only SER-123.
  setSerial("SER-123\n");
  signIn({{"uid", "42"}, {"token", "t"}, {"username", "alice"}, {"phone", "13800000000"}});
  service_.start();

  EXPECT_TRUE(client_.isStarted());
  EXPECT_EQ(client_.options().releaseName,
            "com.kzcloud.desktop@" + deviceInfo_.appVersion() + "+" + deviceInfo_.buildNumber());
  EXPECT_EQ(client_.options().environment, "release");
  EXPECT_FALSE(client_.options().debug);
  auto started = tags();
  EXPECT_EQ(started["app_device_id"], "SER-123");
  EXPECT_EQ(started["bundle_id"], "com.kzcloud.desktop");
  EXPECT_EQ(started["app_version"], deviceInfo_.appVersion());
  // The tag's name is fixed, but its value is whatever system version the machine reports.
  EXPECT_EQ(started["macos_version"], deviceInfo_.osVersion());
  EXPECT_TRUE(started["cpu_arch"] == "intel" || started["cpu_arch"] == "apple_silicon");
  EXPECT_EQ(started["window_context"], "app_window");
  EXPECT_EQ(started["user_id"], "42");
  EXPECT_EQ(client_.scope().user, (platform::reporting::User{"42", "alice", "13800000000"}));

  // A second start changes nothing: the window context set since then stays.
  service_.setCloudPhoneWindow(7, "P1");
  // Were the tags set again here, the window context would fall back to "app_window".
  service_.start();
  EXPECT_EQ(tags()["window_context"], "cloud_phone_window");
}

TEST_F(ErrorReportingTest, UserFollowsSignInAndSignOut) {
  service_.start();
  EXPECT_EQ(tags()["user_id"], "anonymous");
  EXPECT_FALSE(client_.scope().user);

  // The service is not called directly; saving the user is enough to change the tags.
  signIn({{"uid", "7"}, {"token", "t"}});
  EXPECT_EQ(tags()["user_id"], "7");
  // A missing name and phone stay absent and do not become empty texts.
  EXPECT_EQ(client_.scope().user, (platform::reporting::User{"7", std::nullopt, std::nullopt}));

  ASSERT_TRUE(userTool_.logout());
  EXPECT_EQ(tags()["user_id"], "anonymous");
  EXPECT_FALSE(client_.scope().user);

  // An empty identifier counts as nobody: the record is saved, but the tags stay anonymous.
  signIn({{"uid", ""}, {"token", "t"}});
  EXPECT_EQ(tags()["user_id"], "anonymous");
  EXPECT_FALSE(client_.scope().user);
}

TEST_F(ErrorReportingTest, MachineIdentifierFallsBackFromSerialToAddressToFixedText) {
  // With neither a serial nor a network device in the fake machine, only the fixed text is left.
  EXPECT_EQ(service_.appDeviceID(), "unknown-mac-device");
  const auto device = home_.root() / "machine/sys/devices/pci0000:00/net/eth0";
  ASSERT_TRUE(platform::createFolders(device).ok());
  ASSERT_TRUE(platform::writeFileAtomically(device / "address", "a4:83:e7:01:02:0f\n").ok());
  ASSERT_TRUE(platform::writeFileAtomically(device / "type", "1\n").ok());
  ASSERT_TRUE(platform::createFolders(home_.root() / "machine/sys/class/net").ok());
  // The entry under class/net is a link to the device's folder, as in the real sysfs, so the
  // lookup has to follow links.
  platform::fs::create_directory_symlink(device, home_.root() / "machine/sys/class/net/eth0");
  EXPECT_EQ(service_.appDeviceID(), "a4:83:e7:01:02:0f");
  // The address is still there, so this shows that the serial comes first. It also shows that the
  // identifier is worked out anew at each call.
  setSerial("SER");
  EXPECT_EQ(service_.appDeviceID(), "SER");
}

TEST_F(ErrorReportingTest, FrontWindowTagsFollowOnlyTheWindowLastInFront) {
  service_.start();
  service_.setCloudPhoneWindow(7, "Phone 7");
  EXPECT_EQ(tags()["cloud_device_name"], "Phone 7");
  // An empty name and no name both remove the name tag. Otherwise "Phone 7" from the earlier call
  // would remain.
  for (const std::optional<std::string>& name : {std::optional<std::string>(""), std::optional<std::string>()}) {
    service_.setCloudPhoneWindow(7, name);
    EXPECT_EQ(tags()["cloud_device_id"], "7");
    EXPECT_EQ(tags().count("cloud_device_name"), 0u);
  }

  service_.setCloudPhoneWindow(9, "Phone 9");
  // Window 7 is no longer in front, so its late clearing must not wipe the tags of window 9.
  service_.clearCloudPhoneWindow(7);
  EXPECT_EQ(service_.activeCloudDeviceID(), "9");
  EXPECT_EQ(tags()["cloud_device_id"], "9");
  EXPECT_EQ(tags()["cloud_device_name"], "Phone 9");

  service_.clearCloudPhoneWindow(9);
  EXPECT_FALSE(service_.activeCloudDeviceID());
  EXPECT_EQ(tags()["window_context"], "app_window");
  EXPECT_EQ(tags().count("cloud_device_id"), 0u);
  EXPECT_EQ(tags().count("cloud_device_name"), 0u);
}

TEST_F(ErrorReportingTest, BreadcrumbDataMergesDeviceIdentifiersOnlyWhenPresent) {
  // Neither this breadcrumb nor the window set next is kept, because the service has not started.
  service_.recordBreadcrumb("cloud_phone.event", "sdk.early", 2, "1");
  service_.setCloudPhoneWindow(3, std::nullopt);
  EXPECT_TRUE(client_.scope().breadcrumbs.empty());
  EXPECT_FALSE(service_.activeCloudDeviceID());

  service_.start();
  service_.recordBreadcrumb("cloud_phone.stream", "sdk.onRealPlayReady", 2, std::nullopt);
  service_.setCloudPhoneWindow(7, std::nullopt);
  // The caller's data uses the two reserved keys on purpose: the service's values replace them,
  // while the unrelated "code" is passed on.
  service_.recordBreadcrumb("cloud_phone.event", "sdk.onError", 4, "12",
                            {{"code", 5}, {"device_id", "caller"}, {"active_cloud_device_id", "caller"}});
  // An empty device identifier is treated like none, so only the active window's identifier is
  // added.
  service_.recordBreadcrumb("cloud_phone.event", "sdk.kick", 3, "");

  auto breadcrumbs = client_.scope().breadcrumbs;
  ASSERT_EQ(breadcrumbs.size(), 3u);
  EXPECT_EQ(breadcrumbs[0].category, "cloud_phone.stream");
  EXPECT_EQ(breadcrumbs[0].message, "sdk.onRealPlayReady");
  // With nothing to merge the data is absent, not an empty object.
  EXPECT_FALSE(breadcrumbs[0].data);
  EXPECT_EQ(breadcrumbs[1].level, 4);
  EXPECT_EQ(breadcrumbs[1].data, (json{{"code", 5}, {"device_id", "12"}, {"active_cloud_device_id", "7"}}));
  EXPECT_EQ(breadcrumbs[2].data, (json{{"active_cloud_device_id", "7"}}));
}

}  // namespace
}  // namespace kz
