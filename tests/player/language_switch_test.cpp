#include "support/player_window_fixture.h"

#include "foundation/language_manager.h"
#include "platform/shared_instance.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kz {
namespace {

using ::testing::ElementsAre;
using platform::ui::ControlState;
using Language = LanguageManager::Language;
using ID = ControlButtonID;

// A player window with the shipped language bundles, its language switched as the page's setting switches it.
class PlayerLanguage : public testing::PlayerWindowFixture {
 protected:
  // The quality menu's items as shown, the checked one marked with a star.
  std::vector<std::string> qualityMenu(AspectRatioWindowController& window) {
    window.partsForTesting().toolbar.qualityBtn()->performClick();
    std::vector<std::string> titles;
    for (const auto& item : host.lastPoppedUpMenu()->items()) {
      titles.push_back(item->title() + (item->state() == ControlState::on ? "*" : ""));
    }
    return titles;
  }

  LanguageManager language{notifications, KZ_SOURCE_RESOURCES_DIR};
  platform::Installation<LanguageManager> installed{language};
};

TEST_F(PlayerLanguage, CaptionsAndTheQualityMenuFollowTheLanguageAndKeepTheChoice) {
  auto window = open(7);
  EXPECT_EQ(window->partsForTesting().buttons.controlButton(ID::volumeDown)->title(), "音量-");
  EXPECT_THAT(qualityMenu(*window), ElementsAre("超清", "高清*", "标清", "流畅"));

  language.setLanguage(Language::english);
  EXPECT_EQ(window->partsForTesting().buttons.controlButton(ID::volumeUp)->title(), "Vol +");
  EXPECT_EQ(window->partsForTesting().buttons.controlButton(ID::snapshot)->title(), "Snap");
  EXPECT_EQ(window->partsForTesting().toolbar.qualityBtn()->title(), "720p");
  EXPECT_THAT(qualityMenu(*window), ElementsAre("1080p", "720p*", "480p", "360p"));
  host.lastPoppedUpMenu()->itemWithTitle("480p")->performAction();
  EXPECT_EQ(window->partsForTesting().toolbar.qualityBtn()->title(), "480p");

  // Back in Chinese the window still shows the step chosen in English.
  language.setLanguage(Language::simplifiedChinese);
  EXPECT_EQ(window->partsForTesting().toolbar.qualityBtn()->title(), "标清");
  EXPECT_THAT(qualityMenu(*window), ElementsAre("超清", "高清", "标清*", "流畅"));
  EXPECT_EQ(window->partsForTesting().buttons.controlButton(ID::previous)->title(), "上一台");
}

}  // namespace
}  // namespace kz
