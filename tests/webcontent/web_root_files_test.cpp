/*
 * Checks which paths WebRootFiles opens beneath the web root, how it follows a root that changes,
 * and how it turns local paths into relative links. The root comes from a callback that reads a
 * field of the fixture, so a test moves it by assigning that field. Most lookups go through the
 * fixture's open(), which also checks that a file is handed out exactly when no problem is
 * reported.
 */
#include "webcontent/web_root_files.h"

#include "support/captured_log.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace kz {
namespace {

namespace fs = std::filesystem;
using FileProblem = WebRootFiles::FileProblem;

class WebRootFilesTest : public ::testing::Test {
 protected:
  WebRootFilesTest() {
    webRoot = home.root() / "KZYWebContent";
    fs::create_directories(webRoot / "1.0" / "pc");
    std::ofstream(webRoot / "1.0" / "pc" / "app.js") << "app";
    // This file really exists beside the root, so "../secret.txt" is reported missing because it
    // lies outside and not because nothing is there.
    std::ofstream(home.root() / "secret.txt") << "secret";
  }

  FileProblem open(const std::string& relative) {
    std::optional<platform::FileBody> file;
    const FileProblem problem = files.open(relative, file);
    EXPECT_EQ(file.has_value(), problem == FileProblem::none) << relative;
    return problem;
  }

  testing::TempHome home;
  fs::path webRoot;
  // The lambda reads webRoot at each call instead of copying it once, which lets a later
  // assignment take effect.
  WebRootFiles files{[this] { return webRoot; }};
};

TEST_F(WebRootFilesTest, OpensRegularFilesBeneathTheRootOnly) {
  std::optional<platform::FileBody> file;
  ASSERT_EQ(files.open("1.0/pc/app.js", file), FileProblem::none);
  EXPECT_EQ(file->length(), 3u);

  struct Case {
    std::string relative;
    FileProblem problem;
  };
  // A path that continues below a regular file counts as missing, while an existing folder is
  // unreadable.
  for (const Case& c : std::vector<Case>{{"", FileProblem::missing},
                                         {"1.0/pc/none.js", FileProblem::missing},
                                         {"../secret.txt", FileProblem::missing},
                                         {"/etc/passwd", FileProblem::missing},
                                         {"1.0/pc/app.js/more", FileProblem::missing},
                                         {"1.0/pc", FileProblem::unreadable}}) {
    EXPECT_EQ(open(c.relative), c.problem) << c.relative;
  }
}

// The root stays open between requests; a folder put in its place, or a root elsewhere, is still found.
TEST_F(WebRootFilesTest, FollowsARootReplacedOrMoved) {
  ASSERT_EQ(open("1.0/pc/app.js"), FileProblem::none);
  // The new folder has the same path but is a different one. A handle still held on the old folder
  // would not show 2.0/new.js.
  fs::remove_all(webRoot);
  fs::create_directories(webRoot / "2.0");
  std::ofstream(webRoot / "2.0" / "new.js") << "new";
  EXPECT_EQ(open("2.0/new.js"), FileProblem::none);
  EXPECT_EQ(open("1.0/pc/app.js"), FileProblem::missing);

  webRoot = home.root() / "elsewhere";
  fs::create_directories(webRoot);
  std::ofstream(webRoot / "moved.js") << "moved";
  EXPECT_EQ(open("moved.js"), FileProblem::none);
}

TEST_F(WebRootFilesTest, LinkPathsKeepOneFragmentAndEncodeEachPiece) {
  const std::string pc = (webRoot / "1.0" / "pc").string();
  EXPECT_EQ(files.linkPath(pc + "/index.html"), "1.0/pc/index.html");
  // Doubled slashes and "." pieces vanish and the space becomes %20. The first # starts the
  // fragment, and the second is cut off with all that follows.
  EXPECT_EQ(files.linkPath(pc + "//sub/./my page.html#/home#more"), "1.0/pc/sub/my%20page.html#/home");
  // An empty fragment still keeps its #.
  EXPECT_EQ(files.linkPath(pc + "/a.html#"), "1.0/pc/a.html#");

  testing::CapturedLog log;
  // The sibling's path begins with the same text as the root, so comparing plain prefixes would
  // accept it.
  EXPECT_EQ(files.linkPath(webRoot.string() + "-sibling/index.html"), std::nullopt);
  // Three steps up from pc pass 1.0 and the root and end in the home folder; the log shows the
  // path after that is resolved.
  EXPECT_EQ(files.linkPath(pc + "/../../../secret.txt"), std::nullopt);
  EXPECT_TRUE(log.hasLineEndingWith("⚠️ 本地 web 文件不在服务目录内: " + (home.root() / "secret.txt").string()));
}

}  // namespace
}  // namespace kz
