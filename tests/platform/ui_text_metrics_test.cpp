#include "platform/ui/text_metrics.h"

#include "platform/ui/application.h"
#include "platform/ui/headless_host.h"

#include <gtest/gtest.h>

namespace kz::platform::ui {
namespace {

// The estimate at 12 points: a wide character 12, a narrow one 7.2, a line 14.4.
const Font kFont = Font::system(12);

TEST(WrappedTextEstimate, CountsTheLinesALabelBreaksInto) {
  const struct {
    const char* text;
    double width;
    int lines;
  } cases[] = {
      {"", 100, 1},
      {"已应用方案", 100, 1},
      // "已应用 kzsample_shooter.kmp" just fits the first line; "，" never starts a line, so it takes the file name
      // with it onto the second, and the counts wrap onto a third.
      {"已应用 kzsample_shooter.kmp，共 7 个按键", 190, 3},
      // Words move whole to the next line.
      {"alpha beta gamma", 80, 2},
      // A word wider than the line is cut between its characters: 40 narrow characters, 13 to a line.
      {"kzsample_shooter_extremely_long_name.kmp", 100, 4},
  };
  for (const auto& c : cases) {
    const Size size = estimatedWrappedTextSize(c.text, kFont, c.width);
    EXPECT_DOUBLE_EQ(size.height, c.lines * 14.4) << c.text;
    EXPECT_LE(size.width, c.width) << c.text;
  }
}

TEST(WrappedTextEstimate, TheApplicationsHostIsAskedInsteadOfTheEstimate) {
  EXPECT_DOUBLE_EQ(measureWrappedText("text", kFont, 40).height, 14.4) << "no application";
  HeadlessWindowHost host;
  Application application(host);
  host.setWrappedTextMeasurer([](const std::string&, const Font&, double width) { return Size{width, 99}; });
  EXPECT_EQ(measureWrappedText("text", kFont, 40), (Size{40, 99}));
  host.setWrappedTextMeasurer({});
  EXPECT_DOUBLE_EQ(measureWrappedText("text", kFont, 40).height, 14.4);
}

TEST(WrappedTextEstimate, BreaksTheLinesWhereTheHostsLineMeasureSaysTheyEnd) {
  HeadlessWindowHost host;
  Application application(host);
  // Ten points a byte: "alpha beta " no longer fits 80 points, though the estimate puts it at 79.2.
  host.setTextMeasurer([](const std::string& text, const Font&) { return Size{10.0 * text.size(), 10}; });
  EXPECT_DOUBLE_EQ(measureWrappedText("alpha beta gamma", kFont, 80).height, 30);
  EXPECT_DOUBLE_EQ(estimatedWrappedTextSize("alpha beta gamma", kFont, 80).height, 2 * 14.4);
}

TEST(TextFittingWidth, CutsTheTextAtItsEndAndKeepsTheSuffix) {
  EXPECT_EQ(textFittingWidth("方案一", "（自定义）", kFont, 200), "方案一（自定义）");
  const std::string cut = textFittingWidth("kzsample_shooter_方案_很长的名字", "（自定义）", kFont, 124);
  EXPECT_EQ(cut, "kzsampl…（自定义）");
  EXPECT_LE(measureText(cut, kFont).width, 124);
  // Room for the suffix alone: nothing of the text is left, the cut still shows.
  EXPECT_EQ(textFittingWidth("名字", "（自定义）", kFont, 70), "…（自定义）");
}

}  // namespace
}  // namespace kz::platform::ui
