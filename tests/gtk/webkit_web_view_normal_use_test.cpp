#include "webkit_web_view_fixture.h"

#include "support/captured_log.h"

namespace kz {
namespace {

using nlohmann::json;

// The front end as a user moves through it: each step is its own script, run by the user's click on its control, and
// lands where a browser lands it, in the page's address, the History API's state and the Navigation API's entries:
// routes it pushes and fragment routes, steps back, forward and by a count through both APIs, reloads, its second and
// third pages and back across them. A page of its package that is missing is refused, and the history stays as it was.
TEST_F(WebKitWebViewTest, TheFrontEndsStepsLandWhereABrowserLandsThem) {
  const std::string shell =
      "<!doctype html><html><body style='margin:0'><button style='width:100vw;height:100vh' "
      "onclick='window.next && window.next()'>step</button></body></html>";
  testing::LoopbackHttpServer server;
  server.setHandler([&](const testing::LoopbackHttpServer::Request& request) {
    const bool missing = request.path.ends_with("/missing.html");
    // Like the front end's server, it answers every route of the front end with its page.
    return testing::LoopbackHttpServer::Response{
        missing ? 404 : 200, {{"Content-Type", "text/html"}}, missing ? "<!doctype html><p>not found</p>" : shell};
  });
  localServerPort_ = server.port();
  const std::string folder = server.url("/web-content/1.0/pc/");
  struct Step {
    std::string script;
    std::string lands;    // the page's address there, after the package's folder
    std::string entries;  // the Navigation API's entries, after the package's folder
    int current;          // the current entry's index among them
    bool sameDocument;    // the document stays, with its state; otherwise another one shows (new or kept by the engine)
    std::string state = "";  // history.state there, as JSON, where the step keeps or brings back one
  };
  const Step steps[] = {
      {"history.pushState({n: 1}, '', 'r1')", "r1", "index.html r1", 1, true, R"({"n":1})"},
      {"history.pushState({n: 2}, '', 'r2')", "r2", "index.html r1 r2", 2, true, R"({"n":2})"},
      {"location.hash = '#/f1'", "r2#/f1", "index.html r1 r2 r2#/f1", 3, true},
      {"history.go(-2)", "r1", "index.html r1 r2 r2#/f1", 1, true, R"({"n":1})"},
      {"navigation.forward()", "r2", "index.html r1 r2 r2#/f1", 2, true, R"({"n":2})"},
      {"history.forward()", "r2#/f1", "index.html r1 r2 r2#/f1", 3, true},
      {"history.back()", "r2", "index.html r1 r2 r2#/f1", 2, true, R"({"n":2})"},
      {"navigation.back()", "r1", "index.html r1 r2 r2#/f1", 1, true, R"({"n":1})"},
      {"navigation.traverseTo(navigation.entries()[3].key)", "r2#/f1", "index.html r1 r2 r2#/f1", 3, true},
      {"history.replaceState({n: 9}, '', 'r9')", "r9", "index.html r1 r2 r9", 3, true, R"({"n":9})"},
      {"location.reload()", "r9", "index.html r1 r2 r9", 3, false, R"({"n":9})"},
      {"navigation.reload()", "r9", "index.html r1 r2 r9", 3, false, R"({"n":9})"},
      {"history.go(0)", "r9", "index.html r1 r2 r9", 3, false, R"({"n":9})"},
      {"location.href = 'second.html'", "second.html", "index.html r1 r2 r9 second.html", 4, false},
      {"location.href = 'third.html'", "third.html", "index.html r1 r2 r9 second.html third.html", 5, false},
      {"navigation.back()", "second.html", "index.html r1 r2 r9 second.html third.html", 4, false},
      {"history.go(-3)", "r1", "index.html r1 r2 r9 second.html third.html", 1, false, R"({"n":1})"},
      {"navigation.forward()", "r2", "index.html r1 r2 r9 second.html third.html", 2, true, R"({"n":2})"},
      {"navigation.traverseTo(navigation.entries()[5].key)", "third.html",
       "index.html r1 r2 r9 second.html third.html", 5, false},
      {"location.href = 'missing.html'", "third.html", "index.html r1 r2 r9 second.html third.html", 5, true},
      {"history.back()", "second.html", "index.html r1 r2 r9 second.html third.html", 4, false},
      {"navigation.forward()", "third.html", "index.html r1 r2 r9 second.html third.html", 5, false},
  };
  const std::string entries =
      "navigation.entries().map(e => e.url.slice(" + std::to_string(folder.size()) + ")).join(' ')";
  // Each step marks the document it starts from with its number.
  const auto landed = [&](const Step& step, int number) {
    return evaluate("document.URL") == json(folder + step.lands) && evaluate("document.readyState") == json("complete") &&
           evaluate("navigation.currentEntry ? navigation.currentEntry.index : -1") == json(step.current) &&
           evaluate("window.step === " + std::to_string(number)) == json(step.sameDocument);
  };
  ASSERT_TRUE(loadFreshPage(folder + "index.html"));
  ASSERT_TRUE(waitUntilDrawn(backend().widget()));
  int number = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.script);
    ++number;
    testing::CapturedLog log;
    evaluate("window.step = " + std::to_string(number) + "; window.next = () => { window.next = null; " + step.script +
             "; }; 1");
    clickWidgetAt(backend().widget(), 320, 240);
    // The missing page is refused once its response came: until then the page it stays on shows as landed.
    if (step.script.find("missing") != std::string::npos) {
      ASSERT_TRUE(iterateUntil([&] { return !log.linesContaining("已阻止加载: " + folder + "missing.html").empty(); }));
    }
    ASSERT_TRUE(iterateUntil([&] { return landed(step, number); }, 1000000))
        << evaluate("document.URL") << " " << evaluate(entries) << " "
        << evaluate("navigation.currentEntry ? navigation.currentEntry.index : 'no current entry'");
    EXPECT_EQ(evaluate(entries), json(step.entries));
    EXPECT_EQ(evaluate("JSON.stringify(history.state)"), json(step.state.empty() ? "null" : step.state));
    EXPECT_EQ(evaluate("navigation.currentEntry.url === document.URL"), json(true));
    if (step.script.find("missing") == std::string::npos) {
      EXPECT_TRUE(log.linesContaining("已阻止加载").empty());
    }
  }
}

}  // namespace
}  // namespace kz
