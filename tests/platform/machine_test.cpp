/*
 * Checks what is read about the machine: its Ethernet address, serial number and system version.
 * The first two come from a small imitation of sysfs in a temporary folder, whose root is passed
 * to the reader, so the results do not depend on the computer running the tests.
 */
#include "platform/files.h"
#include "platform/machine.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

namespace kz::platform {
namespace {

// A small sysfs: physical interfaces live under a PCI device, virtual ones under devices/virtual, and
// sys/class/net holds relative links to both, as on a real system.
class FakeSysfs {
 public:
  // A failed ASSERT leaves only this helper, and the calling test goes on.
  void addInterface(const std::string& name, const std::string& address, bool isVirtual, const std::string& type = "1") {
    const fs::path device = root() / "sys/devices" / (isVirtual ? "virtual" : "pci0000:00/0000:00:03.0") / "net" / name;
    ASSERT_TRUE(createFolders(device).ok());
    ASSERT_TRUE(writeFileAtomically(device / "address", address + "\n").ok());
    ASSERT_TRUE(writeFileAtomically(device / "type", type + "\n").ok());
    ASSERT_TRUE(createFolders(root() / "sys/class/net").ok());
    // The target is relative to the folder holding the link, as in "../../devices/virtual/net/lo",
    // so it stays inside the temporary tree.
    fs::create_directory_symlink(fs::relative(device, root() / "sys/class/net"), root() / "sys/class/net" / name);
  }
  void setSerial(const std::string& text) {
    ASSERT_TRUE(createFolders(root() / "sys/class/dmi/id").ok());
    ASSERT_TRUE(writeFileAtomically(root() / "sys/class/dmi/id/product_serial", text).ok());
  }
  const fs::path& root() const { return home_.root(); }

 private:
  testing::TempHome home_;
};

TEST(Machine, MacAddressComesFromTheFirstPhysicalEthernetInterface) {
  FakeSysfs sysfs;
  sysfs.addInterface("lo", "00:00:00:00:00:00", true, "772");
  sysfs.addInterface("docker0", "02:42:ac:11:00:02", true);
  sysfs.addInterface("ib0", "80:00:02:08:fe:80", false, "32");
  // Also physical and added before enp3s0, yet not the expected answer: the choice does not follow
  // the order of creation. By name, enp3s0 comes first.
  sysfs.addInterface("wlp2s0", "11:22:33:44:55:66", false);
  sysfs.addInterface("enp3s0", "A4:83:E7:01:02:0F", false);
  EXPECT_EQ(Machine(sysfs.root()).ethernetMacAddress(), "a4:83:e7:01:02:0f");
}

TEST(Machine, NoPhysicalInterfaceOrNoSysfsGivesNothing) {
  FakeSysfs sysfs;
  // Nothing has been added yet, so even sys/class/net does not exist.
  EXPECT_FALSE(Machine(sysfs.root()).ethernetMacAddress());
  sysfs.addInterface("lo", "00:00:00:00:00:00", true, "772");
  sysfs.addInterface("veth1", "aa:bb:cc:dd:ee:ff", true);
  // Physical, but its address cannot be read as one, so it is passed over.
  sysfs.addInterface("eth9", "garbage", false);
  EXPECT_FALSE(Machine(sysfs.root()).ethernetMacAddress());
}

TEST(Machine, SerialNumberIsTrimmedAndAbsentWhenEmptyOrMissing) {
  FakeSysfs sysfs;
  EXPECT_FALSE(Machine(sysfs.root()).serialNumber());
  sysfs.setSerial("  \n");
  EXPECT_FALSE(Machine(sysfs.root()).serialNumber());
  sysfs.setSerial("C02XL0ABJGH5\n");
  EXPECT_EQ(Machine(sysfs.root()).serialNumber(), "C02XL0ABJGH5");
}

TEST(Machine, OsVersionTakesThreeNumbersFromTheRelease) {
  // A fourth number is dropped, and missing ones are filled with zero.
  const std::pair<std::string, std::string> cases[] = {
      {"6.1.0-18-amd64", "6.1.0"}, {"5.15.153.1-microsoft-standard-WSL2", "5.15.153"}, {"6.8", "6.8.0"}, {"", "0.0.0"}};
  for (const auto& [release, expected] : cases) {
    EXPECT_EQ(osVersionFromRelease(release), expected) << release;
  }
  // Reads the running system, so only the fallback value can be ruled out.
  EXPECT_NE(Machine().osVersion(), "0.0.0");
}

}  // namespace
}  // namespace kz::platform
