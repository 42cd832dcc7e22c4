#include "platform/single_instance.h"

#include "support/temp_home.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>

namespace kz::platform {
namespace {

using Role = SingleInstance::Role;

SingleInstance::Options lockOptions(const testing::TempHome& home) {
  return {.applicationId = "com.kzcloud.desktop.test", .useSessionBus = false, .runtimeFolder = home.root() / "run"};
}

// Turns GLib's default context until the count reaches the goal; each turn waits for an event, none sleeps.
void iterateUntil(const int& count, int goal) {
  for (int turn = 0; count < goal && turn < 100; ++turn) {
    g_main_context_iteration(nullptr, TRUE);
  }
}

TEST(SingleInstance, ALaterClaimHandsOverToTheFirstUntilItEnds) {
  testing::TempHome home;
  int activations = 0;
  auto first = std::make_unique<SingleInstance>(lockOptions(home), [&] { ++activations; });
  ASSERT_EQ(first->claim(), Role::primary) << first->failure();
  EXPECT_STREQ(first->mechanism(), "runtime lock");

  for (int start = 1; start <= 2; ++start) {
    SingleInstance later(lockOptions(home), [] { ADD_FAILURE() << "a later start is never asked to come forward"; });
    EXPECT_EQ(later.claim(), Role::handedOver) << later.failure();
    iterateUntil(activations, start);
    EXPECT_EQ(activations, start);
  }

  first.reset();
  EXPECT_FALSE(std::filesystem::exists(lockOptions(home).runtimeFolder / "com.kzcloud.desktop.test.socket"));
  SingleInstance next(lockOptions(home), [] {});
  EXPECT_EQ(next.claim(), Role::primary) << next.failure();
}

TEST(SingleInstance, ASocketLeftByACrashedFirstDoesNotBlockTheNext) {
  testing::TempHome home;
  SingleInstance probe(lockOptions(home), [] {});
  std::ofstream(probe.socketPath()) << "left over";
  int activations = 0;
  SingleInstance first(lockOptions(home), [&] { ++activations; });
  ASSERT_EQ(first.claim(), Role::primary) << first.failure();
  SingleInstance later(lockOptions(home), [] {});
  EXPECT_EQ(later.claim(), Role::handedOver) << later.failure();
  iterateUntil(activations, 1);
  EXPECT_EQ(activations, 1);
}

TEST(SingleInstance, AHeldLockWithoutAListenerIsAFailedStartNotAHandOver) {
  testing::TempHome home;
  SingleInstance first(lockOptions(home), [] {});
  ASSERT_EQ(first.claim(), Role::primary);
  std::filesystem::remove(first.socketPath());
  SingleInstance later(lockOptions(home), [] {});
  EXPECT_EQ(later.claim(), Role::failed);
  EXPECT_NE(later.failure().find("does not answer"), std::string::npos) << later.failure();
}

TEST(SingleInstance, AnUnusableRuntimeFolderFailsTheClaim) {
  testing::TempHome home;
  SingleInstance instance({.applicationId = "com.kzcloud.desktop.test", .runtimeFolder = home.root() / "missing"},
                          [] {});
  EXPECT_EQ(instance.claim(), Role::failed);
  EXPECT_NE(instance.failure().find("cannot open"), std::string::npos) << instance.failure();
}

}  // namespace
}  // namespace kz::platform
