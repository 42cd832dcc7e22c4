/*
 * Pins down small helpers that turn colour text, file paths and locale settings into plain values,
 * with attention to what comes back for bad or missing input. The parsing tests run a table of
 * cases through one loop, so a new rule needs only a new row. The file tests use real files in a
 * temporary home and a real descriptor.
 */
#include "foundation/file_extensions.h"
#include "foundation/hex_color.h"
#include "foundation/locale_codes.h"
#include "platform/files.h"
#include "platform/preferred_languages.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <unistd.h>

namespace kz {
namespace {

using platform::ui::Color;
using testing::TempHome;

TEST(HexColor, ReadsTheTextByItsLength) {
  struct Case {
    std::string text;
    double alpha;
    Color expected;
  };
  const auto rgb = [](int r, int g, int b, double a) {
    return Color::calibratedRGB(r / 255.0, g / 255.0, b / 255.0, a);
  };
  const Color transparent = Color::calibratedWhite(0, 0);
  // Four digits carry their own alpha, which beats the argument: the final 8 of FFF8 doubles to
  // 0x88 and the 0.3 is ignored. Five or seven characters give the transparent colour, but six
  // with a bad digit keep what stands before it: 12ZZ56 reads as the number 0x12, so only blue is
  // set.
  const std::vector<Case> cases = {
      {"#FFF", 1, rgb(255, 255, 255, 1)},
      {"0xfff", 1, rgb(255, 255, 255, 1)},
      {"F0A", 1, rgb(0xFF, 0x00, 0xAA, 1)},
      {"FFF8", 0.3, rgb(255, 255, 255, 0x88 / 255.0)},
      {" \n#336699\t ", 0.5, rgb(0x33, 0x66, 0x99, 0.5)},
      {"0X336699", 1, rgb(0x33, 0x66, 0x99, 1)},
      {"#11223344", 1, rgb(0x11, 0x22, 0x33, 0x44 / 255.0)},
      {"#1#2#3", 1, rgb(0x11, 0x22, 0x33, 1)},
      {"12ZZ56", 1, rgb(0, 0, 0x12, 1)},
      {"ZZ1234", 1, transparent},
      {"12345", 1, transparent},
      {"1234567", 1, transparent},
      {"", 1, transparent},
      {"#", 1, transparent},
      {"12 345", 1, rgb(0, 0, 0x12, 1)},
      // Characters, not bytes, are counted: six characters, of which only "12" is read.
      {"12é456", 1, rgb(0, 0, 0x12, 1)},
  };
  for (const auto& c : cases) {
    const Color color = colorFromHex(c.text, c.alpha);
    // The space is compared too, so unreadable text must give the same kind of colour as
    // calibratedWhite, not merely a clear one.
    EXPECT_EQ(color.space, c.expected.space) << c.text;
    EXPECT_DOUBLE_EQ(color.red, c.expected.red) << c.text;
    EXPECT_DOUBLE_EQ(color.green, c.expected.green) << c.text;
    EXPECT_DOUBLE_EQ(color.blue, c.expected.blue) << c.text;
    EXPECT_DOUBLE_EQ(color.alpha, c.expected.alpha) << c.text;
  }
}

TEST(FileExtensions, FileSizeGivesZeroForWhatCannotBeRead) {
  TempHome home;
  const auto folder = home.root();
  ASSERT_TRUE(platform::writeFileAtomically(folder / "five", "12345").ok());
  ASSERT_TRUE(platform::writeFileAtomically(folder / "empty", "").ok());
  EXPECT_EQ(fileSize(folder / "five"), 5);
  EXPECT_EQ(fileSize(folder / "empty"), 0);
  EXPECT_EQ(fileSize(folder / "missing"), 0);
  // The link's own size would be the length of its target path, so 5 shows that the link is
  // followed.
  std::filesystem::create_symlink(folder / "five", folder / "link");
  EXPECT_EQ(fileSize(folder / "link"), 5);
}

TEST(FileExtensions, CloseQuietlyClosesAndIgnoresErrors) {
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  closeQuietly(fd);
  // F_GETFD fails on a closed descriptor. The check holds only while nothing opens another file in
  // between, since the number could be reused.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  closeQuietly(fd);  // already closed: nothing to report
}

TEST(LocaleCodes, LanguageAndRegionOfTheFirstPreferredLanguage) {
  struct Case {
    std::vector<std::string> preferred;
    std::string language;
    std::optional<std::string> region;
  };
  // The region comes from the first entry alone: "fr" has none, and the DE of the second entry is
  // not borrowed.
  const std::vector<Case> cases = {
      {{"zh-Hans-CN", "en-US"}, "zh", "CN"},
      {{"pt-BR"}, "pt", "BR"},
      {{"fr", "de-DE"}, "fr", std::nullopt},
      {{}, "en", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string name = c.preferred.empty() ? "none" : c.preferred[0];
    EXPECT_EQ(preferredLanguageCode(c.preferred), c.language) << name;
    EXPECT_EQ(preferredRegionCode(c.preferred), c.region) << name;
  }
}

TEST(PreferredLanguages, ComeFromTheLocaleVariablesInOrder) {
  struct Case {
    std::map<std::string, std::string> environment;
    std::vector<std::string> expected;
  };
  // LANGUAGE comes first and is split at colons, its empty last piece skipped. The en_US of
  // LC_MESSAGES is then a duplicate and is dropped. Encodings after a dot and modifiers after an
  // at sign are cut, and C and POSIX name no language.
  const std::vector<Case> cases = {
      {{{"LANG", "zh_CN.UTF-8"}}, {"zh-CN"}},
      {{{"LANGUAGE", "zh_TW:en_US:"}, {"LC_MESSAGES", "en_US.UTF-8"}, {"LANG", "de_DE@euro"}},
       {"zh-TW", "en-US", "de-DE"}},
      {{{"LC_ALL", "C"}, {"LANG", "C.UTF-8"}}, {}},
      {{{"LANG", "POSIX"}}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    auto environment = [&c](const std::string& name) -> std::optional<std::string> {
      auto found = c.environment.find(name);
      return found == c.environment.end() ? std::nullopt : std::optional(found->second);
    };
    EXPECT_EQ(platform::preferredLanguages(environment), c.expected);
  }
}

}  // namespace
}  // namespace kz
