/*
 * Checks how the first-responder role passes between candidates and falls back to the slot's
 * owner. Candidates write their become and resign calls into one shared log, so the closing log
 * comparisons fix the order of each handover as well as its result. The owner is a candidate too,
 * yet the expected logs hold no entry for it: it takes the role back without being asked.
 */
#include "platform/ui/first_responder_slot.h"
#include "platform/ui/responder.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kz::platform::ui {
namespace {

using Log = std::vector<std::string>;

// A responder whose consent the test sets, writing each question it is asked to a shared log.
class Candidate : public Responder {
 public:
  Candidate(std::string name, Log& log) : name_(std::move(name)), log_(log) {}

  bool accepts = true;
  bool becomes = true;
  bool resigns = true;

  bool acceptsFirstResponder() const override { return accepts; }
  bool becomeFirstResponder() override {
    log_.push_back(name_ + ".become");
    return becomes;
  }
  bool resignFirstResponder() override {
    log_.push_back(name_ + ".resign");
    return resigns;
  }

 private:
  std::string name_;
  Log& log_;
};

class UiFirstResponderSlotTest : public ::testing::Test {
 protected:
  // Declared first because owner keeps a reference to it, and slot is in turn built from owner.
  Log log;
  Candidate owner{"owner", log};
  FirstResponderSlot slot{owner};
};

TEST_F(UiFirstResponderSlotTest, AResponderThatDeclinesLeavesTheRoleWhereItWas) {
  Candidate first("first", log);
  Candidate refusing("refusing", log);
  refusing.becomes = false;
  Candidate unwilling("unwilling", log);
  unwilling.accepts = false;

  ASSERT_TRUE(slot.make(&first));
  EXPECT_FALSE(slot.make(&unwilling));
  // The first one resigned before the newcomer declined: the owner holds the role, not the first.
  EXPECT_EQ(slot.current(), &owner);

  ASSERT_TRUE(slot.make(&first));
  first.resigns = false;
  // The holder refuses to resign, so the newcomer is never asked to become and leaves no entry in
  // the log.
  EXPECT_FALSE(slot.make(&refusing));
  EXPECT_EQ(slot.current(), &first);
  EXPECT_TRUE(slot.make(&first)) << "asking again for the current one asks nobody";
  EXPECT_EQ(log, (Log{"first.become", "first.resign", "first.become", "first.resign"}));
}

TEST_F(UiFirstResponderSlotTest, TheOwnerTakesTheRoleBackWhenGivenNullOrWhenTheResponderIsGone) {
  auto passing = std::make_unique<Candidate>("passing", log);
  ASSERT_TRUE(slot.make(passing.get()));
  // The candidate dies while holding the role, and the log expects no passing.resign for it.
  passing.reset();
  EXPECT_EQ(slot.current(), &owner);

  Candidate next("next", log);
  ASSERT_TRUE(slot.make(&next));
  EXPECT_TRUE(slot.make(nullptr));
  EXPECT_EQ(slot.current(), &owner);
  EXPECT_EQ(log, (Log{"passing.become", "next.become", "next.resign"}));
}

}  // namespace
}  // namespace kz::platform::ui
