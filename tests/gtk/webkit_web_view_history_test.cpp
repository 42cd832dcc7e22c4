#include "webkit_web_view_fixture.h"

#include "platform/web/web_url.h"
#include "support/captured_log.h"
#include "support/machine_load.h"

#include <condition_variable>
#include <mutex>

namespace kz {
namespace {

using nlohmann::json;

// The front end loaded from its files: a frame from a file of its own package steps back through the history (the
// engine counts each file as an origin of its own), even inside another page of the package, while a sandboxed frame
// on the same page still takes no step, nor does a file of the package that a sandboxed frame loads.
TEST_F(WebKitWebViewTest, TheFrontEndsOwnFileFramesStepThroughTheHistory) {
  const auto folder = home_.root() / "web" / "pc";
  const std::string stepBack = "<script>history.back(); setTimeout(() => { parent.postMessage('later', '*'); }, 300);"
                               "</script>";
  ASSERT_TRUE(platform::writeFileAtomically(folder / "frame.html", stepBack).ok());
  ASSERT_TRUE(platform::writeFileAtomically(folder / "outer.html", "<iframe src='frame.html'></iframe>").ok());
  ASSERT_TRUE(platform::writeFileAtomically(page(), "<p>index</p>").ok());
  ASSERT_TRUE(platform::writeFileAtomically(
                  folder / "second.html",
                  "<p>second</p><script>window.addEventListener('message', (event) => {"
                  "  if (event.data === 'later') window.later = true; });</script>").ok());
  const std::string index = platform::fileUrlFromPath(page());
  const std::string later = "<script>setTimeout(() => { parent.postMessage('later', '*'); }, 800);</script>";
  const std::pair<std::string, bool> rows[] = {
      {"<iframe src='frame.html'></iframe>", true},
      {"<iframe sandbox='allow-scripts' srcdoc=\"" + htmlAttribute(stepBack) + "\"></iframe>", false},
      // The front end's own package page inside another of its pages.
      {"<iframe src='outer.html'></iframe>", true},
      // A sandboxed frame that sends itself to a file of the package, and one that holds such a file in a frame.
      {"<iframe sandbox='allow-scripts' srcdoc=\"" + htmlAttribute("<script>location.href = 'frame.html';</script>") +
           "\"></iframe><iframe srcdoc=\"" + htmlAttribute(later) + "\"></iframe>", false},
      {"<iframe sandbox='allow-scripts' srcdoc=\"" + htmlAttribute("<iframe src='frame.html'></iframe>" + later) +
           "\"></iframe>", false},
  };
  for (const auto& [frame, goesBack] : rows) {
    SCOPED_TRACE(frame);
    view_->loadFile(page());
    ASSERT_TRUE(iterateUntil([&] {
      return evaluate("document.URL") == json(index) && evaluate("window.kept === undefined") == json(true);
    }, 1000000));
    evaluate("location.href = 'second.html'; 1");
    ASSERT_TRUE(iterateUntil([&] {
      return evaluate("document.readyState === 'complete' && document.URL.endsWith('second.html')") == json(true);
    }, 1000000));
    evaluate("window.kept = 'kept'; document.body.insertAdjacentHTML('beforeend', " + scriptLiteral(frame) + "); 1");
    if (goesBack) {
      ASSERT_TRUE(iterateUntil([&] { return evaluate("document.URL") == json(index); }, 1000000));
      evaluate("window.kept = 'back'; 1");  // the next row waits for a new document
      continue;
    }
    ASSERT_TRUE(iterateUntil([&] { return evaluate("window.later === true") == json(true); }, 1000000));
    EXPECT_EQ(evaluate("window.kept || 'gone'"), json("kept"));
  }
}

// A frame of another origin takes no step through the page's history: after the front end moved on to its second
// page, a sandboxed frame's and a data: frame's history.back() and history.go(-1) leave the second page showing with
// its state, and so do a data: frame's steps through a frame it made that may not run scripts. A frame of the front
// end's own origin does go back, and so does the front end itself.
TEST_F(WebKitWebViewTest, AForeignFrameTakesNoStepThroughTheHistory) {
  testing::LoopbackHttpServer server;
  const auto [index, second] = serveFrontEnd(
      server, "<!doctype html><html><body><p>index</p></body></html>",
      "<!doctype html><html><body><p>second</p><script>window.addEventListener('message', (event) => {"
      "  if (event.data === 'later') window.later = true; });</script></body></html>");
  const std::string later = "setTimeout(() => { parent.postMessage('later', '*'); }, 300);";
  const std::string stepBack = "<script>history.back(); history.go(-1);" + later + "</script>";
  // A frame that may not run scripts, made and stepped by a data: frame.
  const auto throughScriptlessChild = [&](const std::string& step) {
    return "<body><script>const f = document.createElement('iframe'); f.setAttribute('sandbox', 'allow-same-origin');"
           "document.body.append(f); " + later + step + "</script>";
  };
  struct Row {
    std::string frame;
    std::string topScript;
    bool goesBack;
  };
  const Row rows[] = {
      {"<iframe sandbox='allow-scripts' srcdoc=\"" + htmlAttribute(stepBack) + "\"></iframe>", "", false},
      {"<iframe src=\"data:text/html," + htmlAttribute(stepBack) + "\"></iframe>", "", false},
      {"<iframe src=\"data:text/html," + htmlAttribute(throughScriptlessChild("f.contentWindow.history.back();")) +
           "\"></iframe>", "", false},
      {"<iframe src=\"data:text/html," +
           htmlAttribute(throughScriptlessChild("f.contentWindow.History.prototype.go.call(history, -1);")) +
           "\"></iframe>", "", false},
      {"<iframe srcdoc=\"" + htmlAttribute(stepBack) + "\"></iframe>", "", true},
      {"", "history.back();", true},
      {"", "navigation.back();", true},
  };
  LoadCounter loads;
  view_->setDelegate(&loads);
  for (const auto& [frame, topScript, goesBack] : rows) {
    SCOPED_TRACE(frame + topScript);
    view_->loadURL(index);
    ASSERT_TRUE(iterateUntil([&] {
      return evaluate("document.URL") == json(index) && evaluate("window.kept === undefined") == json(true);
    }, 1000000));
    evaluate("location.href = 'second.html'; 1");
    ASSERT_TRUE(iterateUntil([&] {
      return evaluate("document.URL") == json(second) && evaluate("document.readyState") == json("complete");
    }, 1000000));
    testing::CapturedLog log;
    evaluate("window.kept = 'kept'; document.body.insertAdjacentHTML('beforeend', " + scriptLiteral(frame) + "); " +
             topScript + " 1");
    if (goesBack) {
      ASSERT_TRUE(iterateUntil([&] { return evaluate("document.URL") == json(index); }, 1000000));
      EXPECT_TRUE(log.linesContaining("已阻止加载").empty());
      evaluate("window.kept = 'back'; 1");  // the next row waits for a new document
      continue;
    }
    // Had the page gone back, the frame would be gone with it and its later message never arrive.
    ASSERT_TRUE(iterateUntil([&] { return evaluate("window.later === true") == json(true); }, 1000000));
    EXPECT_EQ(evaluate("document.URL"), json(second));
    EXPECT_EQ(evaluate("window.kept || 'gone'"), json("kept"));
  }
  EXPECT_TRUE(loads.failed.empty()) << loads.failed.front().description();
  view_->setDelegate(nullptr);
}

// The front end's own steps lend nothing to a frame of another origin: after it steps between routes of its own
// (history.back()) or reloads (history.go(0)), a data: frame's step through a frame it made that
// may not run scripts is still refused, and the front end keeps its page and state.
TEST_F(WebKitWebViewTest, TheFrontEndsOwnStepsLendNothingToAForeignFrame) {
  testing::LoopbackHttpServer server;
  const auto [index, second] = serveFrontEnd(
      server, "<!doctype html><html><body><p>index</p></body></html>",
      "<!doctype html><html><body><p>second</p><script>window.addEventListener('message', (event) => {"
      "  if (event.data === 'later') window.later = true; });"
      "const framed = sessionStorage.getItem('frame');"
      "if (framed) { sessionStorage.removeItem('frame'); document.body.insertAdjacentHTML('beforeend', framed); }"
      "</script></body></html>");
  const std::string stepper =
      "<body><script>const f = document.createElement('iframe'); f.setAttribute('sandbox', 'allow-same-origin');"
      "document.body.append(f); setTimeout(() => { parent.postMessage('later', '*'); }, 800);"
      "setTimeout(() => { f.contentWindow.history.back(); }, 300);</script>";
  const std::string frame = "<iframe src=\"data:text/html," + htmlAttribute(stepper) + "\"></iframe>";
  const std::string insertFrame = "document.body.insertAdjacentHTML('beforeend', " + scriptLiteral(frame) + ");";
  const std::string steps[] = {
      "history.pushState({}, '', '#/r1'); setTimeout(() => history.back(), 0);" + insertFrame,
      "sessionStorage.setItem('frame', " + scriptLiteral(frame) + "); history.go(0);",  // the frame in the new page
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step);
    ASSERT_TRUE(loadFreshPage(index));
    evaluate("location.href = 'second.html'; 1");
    ASSERT_TRUE(iterateUntil([&] {
      return evaluate("document.URL") == json(second) && evaluate("document.readyState") == json("complete");
    }, 1000000));
    testing::CapturedLog log;
    evaluate("window.kept = 'kept'; " + step + " 1");
    ASSERT_TRUE(iterateUntil([&] {
      return evaluate("window.later === true") == json(true) || evaluate("document.URL") == json(index);
    }, 1000000));
    EXPECT_EQ(evaluate("document.URL"), json(second));
    EXPECT_FALSE(log.linesContaining("已阻止加载: " + index).empty());
    evaluate("window.kept = window.kept || 'reloaded'; 1");  // the next row waits for a new document
  }
}

// The decisions of the front end's own step that moves its frames count together, but a frame of another origin that
// steps the page back at the same moment (every 100 ms, through a frame it made that may not run scripts) takes no
// part in them: the top stays where it is, with its state. (Its refused step may cut the front end's step short, so
// where the frames end is not checked here; the front end's own steps are checked without such a frame below.)
TEST_F(WebKitWebViewTest, AForeignStepAmidTheFrontEndsOwnFrameStepMovesNoTop) {
  testing::LoopbackHttpServer server;
  const auto [index, second] = servePages(server, {{"index.html", "<!doctype html><p>index</p>"},
                                                   {"second.html",
                                                    "<!doctype html><p>second</p><iframe src='frame.html'></iframe>"
                                                    "<iframe src='frame.html'></iframe>"},
                                                   {"frame.html", "<!doctype html><p>frame</p>"},
                                                   {"frame2.html", "<!doctype html><p>frame2</p>"}});
  const std::string stepper =
      "<body><script>const f = document.createElement('iframe'); f.setAttribute('sandbox', 'allow-same-origin');"
      "document.body.append(f); setInterval(() => f.contentWindow.history.back(), 100);"
      "parent.postMessage('ready', '*');</script>";
  const std::string foreignFrame = "<iframe src=\"data:text/html," + htmlAttribute(stepper) + "\"></iframe>";
  struct Step {
    const char* script;
    bool movesBothFrames;
  };
  for (const Step& step : {Step{"frames[0].history.back();", false}, Step{"frames[0].navigation.back();", false},
                           Step{"history.go(-2);", true}}) {
    SCOPED_TRACE(step.script);
    ASSERT_TRUE(goOnToSecondWithFrames(index, second, "frame,frame"));
    evaluate(step.movesBothFrames
                 ? "frames[0].location.href = 'frame2.html'; frames[1].location.href = 'frame2.html'; 1"
                 : "frames[0].location.href = 'frame2.html'; 1");
    ASSERT_TRUE(iterateUntil(
        [&] { return frameTexts() == json(step.movesBothFrames ? "frame2,frame2" : "frame2,frame"); }, 1000000));
    testing::CapturedLog log;
    evaluate(
        "addEventListener('message', e => { if (e.data === 'ready') window.ready = true; });"
        "document.body.insertAdjacentHTML('beforeend', " +
        scriptLiteral(foreignFrame) + "); 1");
    ASSERT_TRUE(iterateUntil([&] { return evaluate("window.ready === true") == json(true); }, 1000000));
    evaluate("window.kept = 'kept'; setTimeout(() => { window.later = true; }, 1500); " + std::string(step.script) +
             " 1");
    ASSERT_TRUE(iterateUntil(
        [&] { return evaluate("document.URL") == json(index) || evaluate("window.later === true") == json(true); },
        1000000));
    EXPECT_EQ(evaluate("document.URL"), json(second));
    EXPECT_EQ(evaluate("window.kept || 'gone'"), json("kept"));
    EXPECT_FALSE(log.linesContaining("已阻止加载: " + index).empty());
    // The frame stops stepping before the next row loads its page (a frame stepping on and on can hold up a load).
    evaluate("window.kept = 'done'; document.querySelectorAll('iframe')[2].remove(); 1");
  }
}

// Nor does a frame of another origin move the front end's frames amid its own step: the front end steps its frame
// back once, and the frame's step 100 ms later (back again, or forward to undo it) is another step, refused.
TEST_F(WebKitWebViewTest, AForeignStepAmidTheFrontEndsOwnFrameStepMovesNoFrame) {
  testing::LoopbackHttpServer server;
  const auto [index, second] = servePages(
      server, {{"index.html", "<!doctype html><p>index</p>"},
               {"second.html",
                "<!doctype html><p>second</p><script>addEventListener('message', e => {"
                " if (e.data === 'ready') window.ready = true; });</script><iframe src='frame.html'></iframe>"},
               {"frame.html", "<!doctype html><p>frame</p>"},
               {"frame2.html", "<!doctype html><p>frame2</p>"},
               {"frame3.html", "<!doctype html><p>frame3</p>"}});
  for (const int foreignStep : {-1, 1}) {
    SCOPED_TRACE(foreignStep);
    const std::string stepper =
        "<body><script>const f = document.createElement('iframe'); f.setAttribute('sandbox', 'allow-same-origin');"
        "document.body.append(f); addEventListener('message', e => { if (e.data === 'go') setTimeout(() => "
        "f.contentWindow.history.go(" +
        std::to_string(foreignStep) +
        "), 100); }); parent.postMessage('ready', '*');"
        "</script>";
    ASSERT_TRUE(goOnToSecondWithFrames(index, second, "frame"));
    for (const std::string next : {"frame2", "frame3"}) {
      evaluate("frames[0].location.href = '" + next + ".html'; 1");
      ASSERT_TRUE(iterateUntil([&] { return frameTexts() == json(next); }, 1000000));
    }
    evaluate("document.body.insertAdjacentHTML('beforeend', " +
             scriptLiteral("<iframe src=\"data:text/html," + htmlAttribute(stepper) + "\"></iframe>") + "); 1");
    ASSERT_TRUE(iterateUntil([&] { return evaluate("window.ready === true") == json(true); }, 1000000));
    testing::CapturedLog log;
    evaluate(
        "window.kept = 'kept'; setTimeout(() => { window.later = true; }, 1500);"
        "frames[0].history.back(); frames[1].postMessage('go', '*'); 1");
    ASSERT_TRUE(iterateUntil([&] { return evaluate("window.later === true") == json(true); }, 1000000));
    EXPECT_EQ(evaluate("document.URL"), json(second));
    EXPECT_EQ(evaluate("window.kept"), json("kept"));
    EXPECT_EQ(frameTexts().get<std::string>().substr(0, 7), "frame2,");
    EXPECT_FALSE(log.linesContaining("已阻止加载").empty());
    evaluate("window.kept = 'done'; 1");  // the next row waits for a new document
  }
}

// The front end's ask names where its step goes, and a step of a frame of another origin elsewhere takes nothing from
// it: after the front end asked for a step that goes nowhere (nothing ahead, no entry with that key), the frame's
// step back is refused and the top keeps its page and state.
TEST_F(WebKitWebViewTest, AForeignStepTakesNothingFromTheFrontEndsAsk) {
  testing::LoopbackHttpServer server;
  const std::string stepper =
      "<body><script>const f = document.createElement('iframe'); f.setAttribute('sandbox', 'allow-same-origin');"
      "document.body.append(f); "
      "addEventListener('message', () => f.contentWindow.history.go(-2)); parent.postMessage('ready', '*');"
      "</script>";
  const auto [index, second] =
      servePages(server, {{"index.html", "<!doctype html><p>index</p>"},
                          {"second.html", "<!doctype html><p>second</p>"},
                          {"third.html",
                           "<!doctype html><p>third</p><script>addEventListener('message', e => {"
                           " if (e.data === 'ready') window.ready = true; });</script><iframe src=\"data:text/html," +
                               htmlAttribute(stepper) + "\"></iframe>"}});
  const std::string third = second.substr(0, second.rfind('/') + 1) + "third.html";
  const char* rows[] = {
      "history.forward();",
      "history.go(3);",
      "const none = navigation.traverseTo('none'); none.committed.catch(() => {}); none.finished.catch(() => {});",
  };
  for (const char* script : rows) {
    SCOPED_TRACE(script);
    ASSERT_TRUE(loadFreshPage(index));
    for (const std::string next : {"second.html", "third.html"}) {
      evaluate("location.href = '" + next + "'; 1");
      ASSERT_TRUE(iterateUntil(
          [&] {
            return evaluate("document.URL.endsWith('" + next + "') && document.readyState === 'complete'") ==
                   json(true);
          },
          1000000));
    }
    ASSERT_TRUE(iterateUntil([&] { return evaluate("window.ready === true") == json(true); }, 1000000));
    testing::CapturedLog log;
    evaluate("window.kept = 'kept'; " + std::string(script) + " frames[0].postMessage('go', '*'); 1");
    ASSERT_TRUE(iterateUntil(
        [&] { return evaluate("document.URL") != json(third) || !log.linesContaining("已阻止加载: " + index).empty(); },
        1000000));
    EXPECT_EQ(evaluate("document.URL"), json(third));
    EXPECT_EQ(evaluate("window.kept || 'gone'"), json("kept"));
  }
}

// The front end's Navigation API steps name the entry of its own they go to, even where several entries have one
// address: a step to its current entry (none is taken) lends nothing to a frame of another origin stepping to another
// entry of that address, and its steps to the first and the third of three entries of one page land on each, also
// where that page made a second entry at its own address. (The foreign frame is on the first page only: the engine
// adds entries for the frame it makes.)
TEST_F(WebKitWebViewTest, TheFrontEndsNavigationStepsNameTheirEntryAmongThoseOfOneAddress) {
  testing::LoopbackHttpServer server;
  const std::string stepper =
      "<body><script>const f = document.createElement('iframe'); f.setAttribute('sandbox', 'allow-same-origin');"
      "document.body.append(f); addEventListener('message', (e) => f.contentWindow.history.go(e.data));"
      "parent.postMessage('ready', '*');</script>";
  const auto [index, second] =
      servePages(server, {{"index.html",
                           "<!doctype html><p>index</p><script>addEventListener('message', e => {"
                           " if (e.data === 'ready') window.ready = true; });</script><iframe src=\"data:text/html," +
                               htmlAttribute(stepper) + "\"></iframe>"},
                          {"second.html", "<!doctype html><p>second</p>"},
                          {"home.html", "<!doctype html><p>home</p>"}});
  const std::string home = second.substr(0, second.rfind('/') + 1) + "home.html";
  struct Row {
    std::string page;  // the page of the first, third and fifth entries
    int entriesBack;   // where the front end's traverseTo() goes, from where it starts
    bool pushesItsAddressOnTheThird = false;  // a second entry of the third page, at its own address
  };
  const Row rows[] = {{index, 0}, {home, 4}, {home, 2}, {home, 3, true}};
  for (const Row& row : rows) {
    const std::string step = row.entriesBack == 0
                                 ? "navigation.traverseTo(navigation.currentEntry.key); frames[0].postMessage(-2, '*');"
                                 : "navigation.traverseTo(navigation.entries()[navigation.currentEntry.index - " +
                                       std::to_string(row.entriesBack) + "].key);";
    SCOPED_TRACE(step + (row.pushesItsAddressOnTheThird ? " (a route at the third page's address)" : ""));
    ASSERT_TRUE(loadFreshPage(row.page));
    const std::string page = row.page.substr(row.page.rfind('/') + 1);
    int made = 1;
    for (const std::string& next : {std::string("second.html"), page, std::string("second.html"), page}) {
      if (row.pushesItsAddressOnTheThird && ++made == 4) {
        evaluate("history.pushState({}, '', location.href); 1");
      }
      evaluate("window.kept = 'left'; location.href = '" + next + "'; 1");
      ASSERT_TRUE(iterateUntil(
          [&] {
            return evaluate("document.URL.endsWith('" + next +
                            "') && document.readyState === 'complete' && window.kept === undefined") == json(true);
          },
          1000000));
    }
    if (row.page == index) {
      ASSERT_TRUE(iterateUntil([&] { return evaluate("window.ready === true") == json(true); }, 1000000));
    }
    const int start = evaluate("navigation.currentEntry.index").get<int>();
    testing::CapturedLog log;
    evaluate("window.kept = 'kept'; setTimeout(() => { window.later = true; }, 1000); " + step + " 1");
    ASSERT_TRUE(iterateUntil([&] { return evaluate("window.kept !== 'kept' || window.later === true") == json(true); },
                             1000000));
    ASSERT_TRUE(iterateUntil([&] { return evaluate("document.readyState") == json("complete"); }, 1000000));
    EXPECT_EQ(evaluate("navigation.currentEntry.index"), json(start - row.entriesBack));
    if (row.entriesBack == 0) {
      EXPECT_EQ(evaluate("window.kept || 'gone'"), json("kept"));
      EXPECT_FALSE(log.linesContaining("已阻止加载: " + index).empty());
    } else {
      EXPECT_TRUE(log.linesContaining("已阻止加载: " + home).empty());
    }
    // The page a step back loaded anew is at the next row's address: that row waits for a new document.
    evaluate("window.kept = 'done'; 1");
  }
}

// A frame of the front end that steps back brings its page back with that page's own frame, even where that frame
// shows a page the top showed before: only the top document's address at the entry a step goes to is the top's.
TEST_F(WebKitWebViewTest, TheFrontEndsOwnFrameStepBringsBackAFrameAtAnAddressTheTopShowed) {
  testing::LoopbackHttpServer server;
  const auto [index, holder] =
      servePages(server, {{"index.html", "<!doctype html><p>index</p>"},
                          {"second.html", "<!doctype html><iframe src='nest.html'></iframe>"},
                          {"nest.html", "<!doctype html><p>nest</p><iframe src='index.html'></iframe>"},
                          {"frame2.html", "<!doctype html><p>frame2</p>"}});
  const auto nested = [&] {
    return evaluate(
        "(() => { try { return frames[0].document.body.textContent + '/' + "
        "frames[0].frames[0].document.body.textContent; } catch (e) { return 'none'; } })()");
  };
  ASSERT_TRUE(loadFreshPage(index));
  evaluate("location.href = 'second.html'; 1");
  ASSERT_TRUE(iterateUntil([&] { return nested() == json("nest/index"); }, 1000000));
  evaluate("frames[0].location.href = 'frame2.html'; 1");
  ASSERT_TRUE(iterateUntil([&] { return frameTexts() == json("frame2"); }, 1000000));
  testing::CapturedLog log;
  evaluate("setTimeout(() => { window.later = true; }, 1500); frames[0].history.back(); 1");
  ASSERT_TRUE(iterateUntil(
      [&] { return nested() == json("nest/index") || evaluate("window.later === true") == json(true); }, 1000000));
  EXPECT_EQ(nested(), json("nest/index"));
  EXPECT_EQ(evaluate("document.URL"), json(holder));
  EXPECT_TRUE(log.linesContaining("已阻止加载").empty());
}

// The front end's own frames step as before: one of its origin goes back within itself (history.back(),
// navigation.back()), and the front end's step back to a page the engine no longer keeps loads that page with its
// frame, which the engine brings back from the history as a step of its own.
TEST_F(WebKitWebViewTest, TheFrontEndsOwnFramesStepAndComeBackWithItsPages) {
  testing::LoopbackHttpServer server;
  const auto [index, second] = servePages(
      server, {{"index.html", "<!doctype html><html><body><p>index</p><iframe src='frame.html'></iframe>"
                              "<iframe srcdoc='<p>inline</p>'></iframe></body></html>"},
               {"frame.html", "<!doctype html><p>frame</p>"},
               {"frame2.html", "<!doctype html><p>frame2</p>"},
               {"two.html", "<!doctype html><iframe src='frame.html'></iframe><iframe src='frame.html'></iframe>"},
               {"second.html", "<!doctype html><html><body><p>second</p></body></html>"}});
  testing::CapturedLog log;
  for (const std::string step : {"history.back()", "navigation.back()"}) {
    SCOPED_TRACE(step);
    ASSERT_TRUE(loadFreshPage(index));
    ASSERT_TRUE(iterateUntil([&] { return frameTexts() == json("frame,inline"); }, 1000000));
    evaluate("window.kept = 'kept'; frames[0].location.href = 'frame2.html'; 1");
    ASSERT_TRUE(iterateUntil([&] { return frameTexts() == json("frame2,inline"); }, 1000000));
    evaluate("frames[0]." + step + "; 1");
    ASSERT_TRUE(iterateUntil([&] { return frameTexts() == json("frame,inline"); }, 1000000));
  }
  // One step that moves two of its frames back.
  const std::string twoFrames = index.substr(0, index.rfind('/') + 1) + "two.html";
  ASSERT_TRUE(loadFreshPage(twoFrames));
  ASSERT_TRUE(iterateUntil([&] { return frameTexts() == json("frame,frame"); }, 1000000));
  for (const char* move : {"frames[0].location.href = 'frame2.html'", "frames[1].location.href = 'frame2.html'"}) {
    const auto before = frameTexts();
    evaluate("window.kept = 'kept'; " + std::string(move) + "; 1");
    ASSERT_TRUE(iterateUntil([&] { return frameTexts() != before && evaluate("document.readyState") == json("complete"); },
                             1000000));
  }
  evaluate("history.go(-2); 1");
  ASSERT_TRUE(iterateUntil([&] { return frameTexts() == json("frame,frame"); }, 1000000));

  ASSERT_TRUE(loadFreshPage(index));
  evaluate("window.kept = 'kept'; 1");
  for (int n = 1; n <= 5; ++n) {
    const std::string url = second + "?" + std::to_string(n);
    evaluate("location.href = " + scriptLiteral(url) + "; 1");
    ASSERT_TRUE(iterateUntil([&] {
      return evaluate("document.URL") == json(url) && evaluate("document.readyState") == json("complete");
    }, 1000000));
  }
  evaluate("history.go(-5); 1");
  ASSERT_TRUE(iterateUntil([&] {
    return evaluate("document.URL") == json(index) && evaluate("document.readyState") == json("complete") &&
           frameTexts() == json("frame,inline");
  }, 1000000));
  EXPECT_EQ(evaluate("window.kept || 'loaded anew'"), json("loaded anew"));
  EXPECT_TRUE(log.linesContaining("已阻止加载").empty());
}

// While the front end's own step back to a page the engine no longer keeps waits for that page, a frame of another
// origin navigates its own child again and again: the page still comes back with its frames.
TEST_F(WebKitWebViewTest, AFrameNavigatingWhileTheFrontEndStepsKeepsNoFrameOfItsPageAway) {
  std::mutex mutex;
  std::condition_variable opened;
  bool holding = false;
  bool held = false;
  const std::map<std::string, std::string> pages = {
      {"index.html", "<!doctype html><html><body><p>index</p><iframe src='frame.html'></iframe>"
                     "<iframe srcdoc='<p>inline</p>'></iframe></body></html>"},
      {"frame.html", "<!doctype html><p>frame</p>"},
      {"second.html", "<!doctype html><html><body><p>second</p><script>window.navs = 0; addEventListener('message', "
                      "e => { if (e.data === 'nav') ++window.navs; });</script></body></html>"}};
  testing::LoopbackHttpServer server;
  server.setHandler([&](const testing::LoopbackHttpServer::Request& request) {
    const std::string name = request.path.substr(request.path.rfind('/') + 1);
    if (name == "index.html") {
      // The page the step goes back to is held while the frame navigates.
      std::unique_lock lock(mutex);
      held = holding;
      opened.wait_for(lock, std::chrono::seconds(testing::scaledByTheLoad(30)), [&] { return !holding; });
    }
    const auto found = pages.find(name);
    return testing::LoopbackHttpServer::Response{200,
                                                 {{"Content-Type", "text/html"}, {"Cache-Control", "no-store"}},
                                                 found != pages.end() ? found->second : pages.at("index.html")};
  });
  const auto open = [&] {
    {
      std::lock_guard lock(mutex);
      holding = false;
    }
    opened.notify_all();
  };
  localServerPort_ = server.port();
  const std::string index = server.url("/web-content/1.0/pc/index.html");
  ASSERT_TRUE(loadFreshPage(index));
  for (int n = 1; n <= 5; ++n) {
    const std::string url = server.url("/web-content/1.0/pc/second.html?" + std::to_string(n));
    evaluate("location.href = " + scriptLiteral(url) + "; 1");
    ASSERT_TRUE(iterateUntil([&] {
      return evaluate("document.URL") == json(url) && evaluate("document.readyState") == json("complete");
    }, 1000000));
  }
  const std::string navigating =
      "<body><script>const f = document.createElement('iframe'); document.body.append(f); let i = 0; setInterval(() => {"
      " f.contentWindow.location.replace('data:text/html,' + (++i)); top.postMessage('nav', '*'); }, 5);</script>";
  evaluate("document.body.insertAdjacentHTML('beforeend', " +
           scriptLiteral("<iframe src=\"data:text/html," + htmlAttribute(navigating) + "\"></iframe>") + "); 1");
  ASSERT_TRUE(iterateUntil([&] { return evaluate("window.navs > 3") == json(true); }, 1000000));
  testing::CapturedLog log;
  {
    std::lock_guard lock(mutex);
    holding = true;
  }
  evaluate("history.go(-5); 1");
  ASSERT_TRUE(iterateUntil([&] {
    std::lock_guard lock(mutex);
    return held;
  }, 1000000));
  const int navs = evaluate("window.navs").get<int>();
  ASSERT_TRUE(iterateUntil([&] { return evaluate("window.navs").get<int>() > navs + 3; }, 1000000));
  open();
  ASSERT_TRUE(iterateUntil([&] {
    return evaluate("document.URL") == json(index) && evaluate("document.readyState") == json("complete") &&
           frameTexts() == json("frame,inline");
  }, 1000000));
  EXPECT_TRUE(log.linesContaining("已阻止加载").empty());
}

// A frame allowed to navigate the top one replaces the front end's own history entry with a srcdoc page: the client
// loads the front-end page that showed again, not the older page before it in the history. When a frame does the same
// seconds later, the srcdoc page is refused before it loads: the page stays as it is, and no error page shows.
TEST_F(WebKitWebViewTest, AReplacedFrontEndPageComesBackAsItself) {
  const std::string script = "<script>top.location.replace('about:srcdoc');</script>";
  const std::string replacing[] = {
      "<iframe sandbox='allow-scripts allow-top-navigation' srcdoc=\"" + htmlAttribute(script) + "\"></iframe>",
      "<iframe sandbox='allow-scripts allow-top-navigation' src=\"data:text/html," + htmlAttribute(script) +
          "\"></iframe>",
  };
  const auto second = home_.root() / "web" / "pc" / "second.html";
  ASSERT_TRUE(platform::writeFileAtomically(page(), "<!doctype html><html><body><p>index</p></body></html>").ok());
  ASSERT_TRUE(platform::writeFileAtomically(second, "<!doctype html><html><body style='margin:0'><p>second</p>"
                                                    "</body></html>").ok());
  LoadCounter loads;
  view_->setDelegate(&loads);
  view_->loadFile(page());
  ASSERT_TRUE(iterateUntil([&] { return loads.finished == 1; }));
  evaluate("location.href = 'second.html'; 1");
  ASSERT_TRUE(iterateUntil([&] { return loads.finished == 2; }));
  const auto secondShows = [&] {
    return evaluate("document.URL") == json(platform::fileUrlFromPath(second)) &&
           evaluate("document.readyState") == json("complete");
  };
  ASSERT_TRUE(secondShows());
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    testing::CapturedLog log;
    const int finished = loads.finished;
    evaluate("window.kept = 'kept'; document.body.insertAdjacentHTML('beforeend', " +
             scriptLiteral(replacing[attempt]) + "); 1");
    ASSERT_TRUE(iterateUntil([&] { return !log.linesContaining("已阻止加载: about:srcdoc").empty(); }));
    ASSERT_TRUE(iterateUntil([&] { return (attempt == 1 || loads.finished > finished) && secondShows(); }));
    EXPECT_TRUE(loads.failed.empty()) << loads.failed.front().description();
    EXPECT_EQ(evaluate("document.querySelector('p').textContent"), json("second"));
    // The first time its entry was replaced, so it loaded afresh; the second time it never went away.
    EXPECT_EQ(evaluate("window.kept || 'gone'"), json(attempt == 0 ? "gone" : "kept"));
    // The next frame comes seconds later, once the page loaded again has settled.
    ASSERT_TRUE(iterateUntil([&] {
      return evaluate("performance.now()").get<double>() >
             std::chrono::duration<double, std::milli>(NativeWebView::kReloadSettleTime).count() + 1000;
    }, 1000000));
  }
  ASSERT_TRUE(waitUntilDrawn(backend().widget()));
  render(backend().widget(), "front-end-page-replaced-twice");
  view_->setDelegate(nullptr);
}

// The front end moved through routes of its own (pushState, then a fragment) before a frame sent the top frame to a
// srcdoc page: the way back returns to the route it was left on, and the same document comes back with its state and
// still reaches its handlers.
TEST_F(WebKitWebViewTest, TheFrontEndComesBackOnTheRouteItWasLeftOn) {
  ASSERT_TRUE(platform::writeFileAtomically(page(), "<!doctype html><html><body><p>bridge</p></body></html>").ok());
  LoadCounter loads;
  view_->setDelegate(&loads);
  view_->loadFile(page());
  ASSERT_TRUE(iterateUntil([&] { return loads.finished == 1; }));
  const std::string left = platform::fileUrlFromPath(page()) + "#/route2";
  evaluate("window.kept = 'kept'; history.pushState({}, '', '#/route1'); location.hash = '#/route2'; 1");
  ASSERT_TRUE(iterateUntil([&] { return view_->webView().currentURL() == left; }));
  testing::CapturedLog log;
  evaluate("document.body.insertAdjacentHTML('beforeend', " +
           scriptLiteral("<iframe sandbox='allow-scripts allow-top-navigation' srcdoc=\"" +
                         htmlAttribute("<script>top.location = 'about:srcdoc';</script>") + "\"></iframe>") +
           "); 1");
  ASSERT_TRUE(iterateUntil([&] { return !log.linesContaining("↩️ 返回前端页面").empty(); }));
  ASSERT_TRUE(iterateUntil([&] {
    return evaluate("document.URL") == json(left) && evaluate("document.readyState") == json("complete");
  }));
  EXPECT_EQ(evaluate("window.kept || 'gone'"), json("kept"));
  EXPECT_TRUE(loads.failed.empty()) << loads.failed.front().description();
  evaluate("window.webkit.messageHandlers.web2native.postMessage({type: 'get', macrequestid: 'back'}); 1");
  ASSERT_NE(echo_, nullptr);
  ASSERT_TRUE(iterateUntil([&] { return !echo_->received.empty() && echo_->received.back() == "back"; }));
  view_->setDelegate(nullptr);
}

// The front end posts without pause while a frame puts a srcdoc page in the top frame: the document the client goes
// back to is the same one, and everything it posted, just before it left too, is its own and handled.
TEST_F(WebKitWebViewTest, TheFrontEndDocumentThatComesBackKeepsItsMessages) {
  constexpr int kMessages = 1500;
  ASSERT_TRUE(platform::writeFileAtomically(
                  page(), "<!doctype html><html><body><p>bridge</p><script>"
                          "window.sent = 0;"
                          "window.posting = () => {"
                          "  window.webkit.messageHandlers.web2native.postMessage("
                          "      {type: 'get', macrequestid: String(window.sent)});"
                          "  if (++window.sent < " + std::to_string(kMessages) + ") setTimeout(window.posting, 0);"
                          "};</script></body></html>").ok());
  LoadCounter loads;
  view_->setDelegate(&loads);
  view_->loadFile(page());
  ASSERT_TRUE(iterateUntil([&] { return loads.finished == 1; }));
  testing::CapturedLog log;
  evaluate("window.posting(); setTimeout(() => document.body.insertAdjacentHTML('beforeend', " +
           scriptLiteral("<iframe sandbox='allow-scripts allow-top-navigation' srcdoc=\"" +
                         htmlAttribute("<script>top.location = 'about:srcdoc';</script>") + "\"></iframe>") +
           "), 20); 1");
  ASSERT_TRUE(iterateUntil([&] { return !log.linesContaining("↩️ 返回前端页面").empty(); }, 1000000));
  ASSERT_TRUE(iterateUntil([&] { return evaluate("window.sent || 0") == json(kMessages); }, 1000000));
  evaluate("1");  // one more round trip, for messages still on their way
  ASSERT_NE(echo_, nullptr);
  EXPECT_EQ(echo_->received.size(), static_cast<size_t>(kMessages));
  EXPECT_TRUE(log.linesContaining("已拒绝非本地前端页面的消息").empty());
  view_->setDelegate(nullptr);
}

// Frames that keep trying: one sends the top frame to a srcdoc page every 100 ms, one steps forward through the
// history every 200 ms (where the refused page's entry lies). The front end gives way once, then stays shown and
// running: the window shows it in 9 of 10 pictures or more and its timers keep counting.
TEST_F(WebKitWebViewTest, FramesTryingAgainAndAgainDoNotKeepTheFrontEndAway) {
  const auto framed = [](const std::string& script) {
    return "<iframe sandbox='allow-scripts allow-top-navigation' style='width:10px;height:10px;border:0' srcdoc=\"" +
           htmlAttribute("<script>" + script + "</script>") + "\"></iframe>";
  };
  ASSERT_TRUE(platform::writeFileAtomically(
                  page(), "<!doctype html><html><body style='margin:0;background:rgb(51,102,204)'><p>bridge</p>"
                          "<script>window.pings = 0; setInterval(() => { ++window.pings; }, 50);</script>"
                          "</body></html>").ok());
  LoadCounter loads;
  view_->setDelegate(&loads);
  view_->loadFile(page());
  ASSERT_TRUE(iterateUntil([&] { return loads.finished == 1; }));
  ASSERT_TRUE(waitUntilDrawn(backend().widget()));
  testing::CapturedLog log;
  evaluate("document.body.insertAdjacentHTML('beforeend', " +
           scriptLiteral(framed("setInterval(() => { top.location = 'about:srcdoc'; }, 100);") +
                         framed("setInterval(() => { history.forward(); }, 200);")) + "); 1");
  ASSERT_TRUE(iterateUntil([&] { return !log.linesContaining("↩️ 返回前端页面").empty(); }));
  const auto pings = [&] { return evaluate("window.pings || 0").get<int>(); };
  int shown = 0;
  for (int picture = 0; picture < 10; ++picture) {
    const int before = pings();
    ASSERT_TRUE(iterateUntil([&] { return pings() >= before + 4; }, 1000000)) << picture;
    const auto image = render(backend().widget(), "front-end-while-frames-keep-trying");
    const auto pixel = image.at(300, 300);
    shown += pixel.red == 51 && pixel.green == 102 && pixel.blue == 204 ? 1 : 0;
  }
  EXPECT_GE(shown, 9);
  EXPECT_EQ(log.linesContaining("↩️ 返回前端页面").size(), 1u);
  EXPECT_TRUE(loads.failed.empty()) << loads.failed.front().description();
  EXPECT_EQ(evaluate("document.URL"), json(platform::fileUrlFromPath(page())));
  view_->setDelegate(nullptr);
}

}  // namespace
}  // namespace kz
