#include "platform/files.h"
#include "platform/process.h"
#include "support/loopback_client.h"
#include "support/loopback_http_server.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <string>

namespace kz {
namespace {

// The built metadata with its homepage (a build setting) moved to the given address, as a packager who sets it
// would ship it.
std::filesystem::path metadataWithHomepage(const testing::TempHome& home, const std::string& homepage) {
  auto text = platform::readWholeFile(KZ_METAINFO_FILE);
  EXPECT_TRUE(text.ok());
  std::string metadata = text.ok() ? *text : std::string();
  const std::string configured = KZ_HOMEPAGE_URL;
  const auto at = metadata.find("<url type=\"homepage\">" + configured + "</url>");
  EXPECT_NE(at, std::string::npos) << metadata;
  if (at != std::string::npos) {
    metadata.replace(metadata.find(configured, at), configured.size(), homepage);
  }
  const auto file = home.root() / "com.kzcloud.desktop.metainfo.xml";
  EXPECT_TRUE(platform::writeFileAtomically(file, metadata).ok());
  return file;
}

// The validator runs as a packager runs it, without --no-net: it fetches the homepage, so the metadata passes only
// when its homepage answers. A loopback server stands in for the real site.
TEST(SoftwareCentreMetadata, PassesTheOnlineValidatorWhenItsHomepageAnswers) {
  testing::TempHome home;
  home.exportToProcess();  // the validator's cache goes to the temporary home
  testing::LoopbackHttpServer site;
  site.setHandler([](const auto&) { return testing::LoopbackHttpServer::Response::text(200, "<html></html>"); });
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(testing::freeLoopbackPort()) + "/";

  struct Case {
    std::string homepage;
    bool passes;
  };
  for (const auto& [homepage, passes] : {Case{site.url("/"), true}, Case{unreachable, false}}) {
    const auto file = metadataWithHomepage(home, homepage);
    auto run = platform::runProcess({"/usr/bin/appstreamcli", {"validate", file.string()}, std::nullopt, {}});
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run->succeeded(), passes) << homepage << "\n" << run->standardOutput << run->standardError;
  }
  EXPECT_GE(site.requestCount(), 1u);
}

}  // namespace
}  // namespace kz
