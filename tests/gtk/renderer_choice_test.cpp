#include "gui_test.h"

#include "platform/gtk/renderer_choice.h"

namespace kz::testing {
namespace {

using platform::gtk::preferredRenderer;
using platform::gtk::RendererFacts;

TEST(RendererChoiceTest, CairoOnlyWhereAnXServerWouldDrawGlInSoftware) {
  struct Case {
    const char* what;
    RendererFacts facts;
    std::optional<std::string> renderer;
  };
  const Case cases[] = {
      {"X server without a graphics device", {.x11 = true}, "cairo"},
      {"software GL asked for on a device", {.softwareGlForced = true, .x11 = true, .directRendering = true}, "cairo"},
      {"X server with direct rendering", {.x11 = true, .directRendering = true}, std::nullopt},
      {"the user's own renderer stands", {.rendererNamed = true, .x11 = true}, std::nullopt},
      {"Wayland keeps GTK's choice", {.softwareGlForced = true}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(preferredRenderer(c.facts), c.renderer) << c.what;
  }
}

// The virtual X server of the GUI tests has no graphics device, as a server in a container or a remote session.
TEST(RendererChoiceTest, TheVirtualServerOffersNoDirectRendering) {
  const RendererFacts facts = platform::gtk::rendererFactsOfDisplay();
  EXPECT_TRUE(facts.x11);
  EXPECT_FALSE(facts.directRendering);
}

}  // namespace
}  // namespace kz::testing
