#include "webkit_web_view_fixture.h"

#include "platform/json_text.h"
#include "platform/ui/key_codes.h"
#include "platform/web/web_url.h"
#include "support/captured_log.h"

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>

namespace kz {
namespace {

using nlohmann::json;

// A frame cannot put a page of its own into the top frame: sandboxed frames allowed to navigate the top one (no
// user action) try an empty page and a blob: page they made (the engine keeps the later of the two navigations),
// which is refused before it shows, or a srcdoc page, which the engine shows without asking and which gives way to
// the front end at once. The front end stays, with what its page held, and no error page shows.
TEST_F(WebKitWebViewTest, AFrameCannotReplaceTheFrontEndWithAPageOfItsOwn) {
  const std::string blobFrame =
      "<script>const blob = new Blob(['<p>sign in</p>'], {type: 'text/html'});"
      "top.location = URL.createObjectURL(blob);</script>";
  const auto framed = [](const std::string& html) {
    return "<iframe sandbox='allow-scripts allow-top-navigation' srcdoc=\"" + htmlAttribute(html) + "\"></iframe>";
  };
  // Front-end addresses that hold no page: a missing file, the package folder itself, a script.
  // Named as the front end names its files: relative to its page, which the frame's srcdoc document shares.
  const auto sendTop = [&](const std::string& relative) {
    return framed("<script>top.location = " + platform::jsonText(relative) + ";</script>");
  };
  const auto folder = home_.root() / "web" / "pc";
  ASSERT_TRUE(platform::writeFileAtomically(folder / "common.js", "document.title = 'script';").ok());
  const std::pair<std::string, std::string> cases[] = {
      {framed("<script>top.location = 'about:blank';</script>") + framed(blobFrame), "blob:null/"},
      {sendTop("missing.html"), platform::fileUrlFromPath(folder / "missing.html")},
      {sendTop("./"), platform::fileUrlFromPath(folder) + "/"},
      {sendTop("common.js"), platform::fileUrlFromPath(folder / "common.js")},
      // Last: from then on every srcdoc page is refused, in a frame as in the top.
      {framed("<script>top.location = 'about:srcdoc';</script>"), "about:srcdoc"},
  };
  ASSERT_TRUE(platform::writeFileAtomically(this->page(), "<!doctype html><html><body style='margin:0'><p>bridge</p>"
                                                          "</body></html>").ok());
  LoadCounter loads;
  view_->setDelegate(&loads);
  view_->loadFile(this->page());
  ASSERT_TRUE(iterateUntil([&] { return loads.finished == 1; }));
  evaluate("window.kept = 'kept'; 1");
  for (const auto& [frames, refused] : cases) {
    SCOPED_TRACE(refused);
    testing::CapturedLog log;
    evaluate("document.body.insertAdjacentHTML('beforeend', " + scriptLiteral(frames) + "); 1");
    ASSERT_TRUE(iterateUntil([&] { return !log.linesContaining("已阻止加载: " + refused).empty(); }));
    ASSERT_TRUE(iterateUntil([&] {
      return evaluate("document.URL") == json(platform::fileUrlFromPath(this->page())) &&
             evaluate("document.readyState") == json("complete");
    }));
    EXPECT_TRUE(loads.failed.empty()) << loads.failed.front().description();
    EXPECT_EQ(evaluate("document.querySelector('p').textContent"), json("bridge"));
    EXPECT_EQ(evaluate("window.kept || 'gone'"), json("kept"));
    EXPECT_TRUE(workspace_.openedURLs().empty());
    ASSERT_TRUE(waitUntilDrawn(backend().widget()));
    render(backend().widget(), "page-a-frame-put-on-top-refused");
  }
  view_->setDelegate(nullptr);
}

// Only the top document, or a frame of its own origin, sends the top frame to another page of the front end. A frame
// of another origin (sandboxed, with or without scripts) cannot: its script, its form and its link the user clicks are
// refused, and the front end stays with its state. The front end's own timer beside such a frame, the user's click on
// its own link right after a click in the frame, and a frame of its own origin do load the page.
TEST_F(WebKitWebViewTest, OnlyTheTopDocumentSendsTheTopFrameToAnotherFrontEndPage) {
  testing::LoopbackHttpServer server;
  const auto [index, secondURL] = serveFrontEnd(
      server,
      "<!doctype html><html><body style='margin:0'><p>bridge</p><div style='height:100px'></div></body></html>",
      "<!doctype html><html><body><p>second</p></body></html>");
  const auto frame = [](const std::string& sandbox, const std::string& html) {
    return "<iframe " + (sandbox.empty() ? std::string() : "sandbox='" + sandbox + "' ") +
           "style='display:block;width:300px;height:100px;border:0' srcdoc=\"" + htmlAttribute(html) + "\"></iframe>";
  };
  const std::string link =
      "<a href='second.html' target='_top' style='display:block;height:100px;background:#c63'>second</a>";
  const std::string foreignScripted = "allow-scripts allow-top-navigation allow-forms";
  struct Row {
    std::string name;
    std::string frames;
    // What the page runs as the frame goes on it, and where the user then clicks, in turn.
    std::string script;
    std::vector<std::pair<double, double>> clicks;
    bool loads = false;
  };
  const Row rows[] = {
      {"a foreign frame's script",
       frame(foreignScripted, "<script>setTimeout(() => { top.location = 'second.html'; }, 50);</script>")},
      {"a link in a frame without scripts", frame("allow-top-navigation", link), "", {{150, 200}}},
      {"the front end's own timer", frame(foreignScripted, "<p>beside</p>"),
       "setTimeout(() => { location.href = 'second.html'; }, 50);", {}, true},
      {"the front end's link after a click in the frame",
       frame(foreignScripted, "<input style='width:280px;height:80px'>"),
       "document.body.insertAdjacentHTML('afterbegin', \"<a href='second.html' "
       "style='position:absolute;left:400px;top:0;width:200px;height:100px;background:#36c'>next</a>\");",
       {{150, 200}, {500, 50}}, true},
      {"a foreign frame's form the user sends",
       frame(foreignScripted, "<form action='second.html' target='_top' style='margin:0'>"
                              "<button style='width:280px;height:80px'>send</button></form>"),
       "", {{150, 200}}},
      {"a frame of its own origin",
       frame("", "<script>setTimeout(() => { top.location = 'second.html'; }, 50);</script>"), "", {}, true},
  };
  LoadCounter loads;
  view_->setDelegate(&loads);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(loadFreshPage(index));
    testing::CapturedLog log;
    evaluate("window.kept = 'kept'; document.body.insertAdjacentHTML('beforeend', " + scriptLiteral(row.frames) +
             "); document.querySelector('iframe').onload = () => { window.frameLoaded = true; }; " + row.script +
             " 1");
    ASSERT_TRUE(waitUntilDrawn(backend().widget()));
    if (!row.clicks.empty()) {
      ASSERT_TRUE(iterateUntil([&] { return evaluate("window.frameLoaded === true") == json(true); }, 1000000));
    }
    for (const auto& [x, y] : row.clicks) {
      clickWidgetAt(backend().widget(), x, y);
    }
    if (row.loads) {
      ASSERT_TRUE(iterateUntil([&] {
        return view_->webView().currentURL() == secondURL &&
               evaluate("document.querySelector('p') && document.querySelector('p').textContent") == json("second");
      }, 1000000));
      EXPECT_TRUE(log.linesContaining("已阻止加载").empty());
      continue;
    }
    ASSERT_TRUE(iterateUntil([&] { return !log.linesContaining("已阻止加载: " + secondURL).empty(); }));
    EXPECT_EQ(evaluate("document.URL"), json(index));
    EXPECT_EQ(evaluate("document.querySelector('p').textContent"), json("bridge"));
    EXPECT_EQ(evaluate("window.kept || 'gone'"), json("kept"));
    EXPECT_TRUE(loads.failed.empty()) << loads.failed.front().description();
    render(backend().widget(), "front-end-kept-against-a-foreign-frame");
  }
  view_->setDelegate(nullptr);
}

// The engine's web processes this test process started (through the sandbox's launcher, when there is one).
size_t webProcesses() {
  std::map<std::string, std::string> parents;
  std::vector<std::string> webProcesses;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // pid (name) state parent ...
    const auto nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos) {
      continue;
    }
    std::istringstream rest(line.substr(nameEnd + 1));
    std::string state;
    std::string parent;
    rest >> state >> parent;
    const std::string process = entry.path().filename().string();
    parents[process] = parent;
    if (line.find("(WebKitWebProces") != std::string::npos) {
      webProcesses.push_back(process);
    }
  }
  // This process's number as /proc names it, which may lie outside the namespace the test runs in.
  const std::string self = std::filesystem::read_symlink("/proc/self").string();
  return std::count_if(webProcesses.begin(), webProcesses.end(), [&](std::string process) {
    for (int depth = 0; depth < 8 && parents.contains(process); ++depth) {
      process = parents[process];
      if (process == self) {
        return true;
      }
    }
    return false;
  });
}

// A navigation the front end announced and then gave up lends nothing to a foreign frame: after each, a sandboxed
// frame's try at the same page is refused and the front end keeps its state.
TEST_F(WebKitWebViewTest, ANavigationTheFrontEndGaveUpLetsNoFrameThrough) {
  testing::LoopbackHttpServer server;
  const auto [index, second] = serveFrontEnd(server, "<!doctype html><html><body><p>bridge</p></body></html>",
                                             "<!doctype html><html><body><p>second</p></body></html>");
  const std::string givenUp[] = {
      // Turned into a move within the page before it was asked about.
      "location.href = 'second.html'; setTimeout(() => { location.hash = '#/y'; window.gaveUp = true; }, 0);",
      "location.href = 'second.html'; setTimeout(() => { window.stop(); window.gaveUp = true; }, 0);",
      // Cancelled by the front end's own handler of the announcement.
      "navigation.addEventListener('navigate', (event) => { event.preventDefault(); window.gaveUp = true; },"
      "                           {once: true});"
      "location.href = 'second.html';",
  };
  const std::string frame =
      "<iframe sandbox='allow-scripts allow-top-navigation' srcdoc=\"" +
      htmlAttribute("<script>setTimeout(() => { top.location = 'second.html'; }, 300);</script>") + "\"></iframe>";
  for (const auto& script : givenUp) {
    SCOPED_TRACE(script);
    ASSERT_TRUE(loadFreshPage(index));
    testing::CapturedLog log;
    evaluate("window.kept = 'kept'; " + script + " 1");
    // The frame comes once the front end gave up, which a busy machine may put off (window.stop() would stop it).
    ASSERT_TRUE(iterateUntil([&] { return evaluate("window.gaveUp === true") == json(true); }, 1000000));
    evaluate("document.body.insertAdjacentHTML('beforeend', " + scriptLiteral(frame) + "); 1");
    ASSERT_TRUE(iterateUntil([&] {
      return !log.linesContaining("已阻止加载: " + second).empty() || evaluate("window.kept || 'gone'") == json("gone");
    }, 1000000));
    EXPECT_EQ(evaluate("window.kept || 'gone'"), json("kept"));
    EXPECT_EQ(evaluate("document.querySelector('p').textContent"), json("bridge"));
  }
}

// A foreign frame that sends the top frame to a page of the front end again and again, every 100 ms, never replaces
// it: the front end's timers keep running, each try is refused, and the engine's web processes stay few.
TEST_F(WebKitWebViewTest, AForeignFrameTryingAgainAndAgainNeverReplacesTheFrontEnd) {
  testing::LoopbackHttpServer server;
  const auto [index, second] = serveFrontEnd(
      server,
      "<!doctype html><html><body style='margin:0'><p>bridge</p>"
      "<script>window.pings = 0; setInterval(() => { ++window.pings; }, 50);</script></body></html>",
      "<!doctype html><html><body><p>second</p></body></html>");
  LoadCounter loads;
  view_->setDelegate(&loads);
  view_->loadURL(index);
  ASSERT_TRUE(iterateUntil([&] { return loads.finished == 1; }));
  const size_t processes = webProcesses();
  ASSERT_GT(processes, 0u);  // the view's own
  testing::CapturedLog log;
  const std::string script =
      "<script>setInterval(() => { top.location = 'second.html?' + Date.now(); }, 100);</script>";
  evaluate("window.kept = 'kept'; document.body.insertAdjacentHTML('beforeend', " +
           scriptLiteral("<iframe sandbox='allow-scripts allow-top-navigation' srcdoc=\"" + htmlAttribute(script) +
                         "\"></iframe>") + "); 1");
  ASSERT_TRUE(iterateUntil([&] { return log.linesContaining("已阻止加载: " + second).size() >= 30; }, 1000000));
  const int pings = evaluate("window.pings").get<int>();
  ASSERT_TRUE(iterateUntil([&] { return evaluate("window.pings").get<int>() >= pings + 10; }, 1000000));
  EXPECT_LE(webProcesses(), processes + 1);  // the engine may keep one ready for the next page
  EXPECT_EQ(evaluate("document.URL"), json(index));
  EXPECT_EQ(evaluate("window.kept || 'gone'"), json("kept"));
  EXPECT_TRUE(loads.failed.empty()) << loads.failed.front().description();
  view_->setDelegate(nullptr);
}

// What a frame does when the user acts inside it (on the event, a click unless said), and the address the client
// then refuses.
struct FrameAction {
  std::string script;
  std::string refused;
  std::string event = "click";
  // The frame's sandbox attribute; none when empty.
  std::string sandbox;
};

// A front end whose top document has a button that sends the user elsewhere, a button that focuses the last frame and
// a text field, above data: frames that act on the user's input inside them, each 200 x 100 pixels, three to a row
// from the left from y = 120. The first frame sits inside a closed shadow root. The page counts the frames that are
// ready.
std::string pageWithActingFrames(const std::vector<FrameAction>& actions) {
  std::string frames;
  for (size_t index = 0; index < actions.size(); ++index) {
    const std::string html =
        "<html style='height:100%'><body style='margin:0;height:100%;background:rgb(204,102,51)'>"
        "<button>in</button><script>"
        "window.addEventListener('" + actions[index].event + "', () => { " + actions[index].script + " });"
        "parent.postMessage('ready', '*');</script></body></html>";
    frames += "place(" + scriptLiteral(html) + ", " + std::to_string(index) + ", " +
              platform::jsonText(actions[index].sandbox) + ");";
  }
  return "<!doctype html><html><body style='margin:0'><p>bridge</p>"
         "<div id='away' style='position:absolute;left:0;top:0;width:200px;height:100px;background:rgb(51,102,204)'>"
         "away</div>"
         "<div id='focuser' style='position:absolute;left:220px;top:0;width:200px;height:100px;background:#393'>"
         "focus</div>"
         "<input id='field' style='position:absolute;left:440px;top:0;width:150px;height:30px'>"
         "<div id='host' style='position:absolute;left:0;top:120px'></div>"
         "<script>"
         "let ready = 0; let last = null;"
         "window.addEventListener('message', (event) => { if (event.data === 'ready') ++ready; });"
         "window.framesReady = () => ready === " + std::to_string(actions.size()) + ";"
         "const root = document.getElementById('host').attachShadow({mode: 'closed'});"
         "function place(html, index, sandbox) {"
         "  const frame = document.createElement('iframe');"
         "  frame.style = `position:absolute;left:${220 * (index % 3)}px;"
         "top:${index === 0 ? 0 : 120 + 120 * Math.floor(index / 3)}px;width:200px;height:100px;border:0`;"
         "  if (sandbox) frame.setAttribute('sandbox', sandbox);"
         "  frame.src = 'data:text/html,' + encodeURIComponent(html);"
         "  (index === 0 ? root : document.body).appendChild(frame); last = frame;"
         "}"
         "document.getElementById('away').addEventListener('click', () => {"
         "  location.href = 'https://example.invalid/away';"
         "});"
         "document.getElementById('focuser').addEventListener('click', () => { last.focus(); });" +
         frames + "</script></body></html>";
}

class ActingFramesTest : public WebKitWebViewTest {
 protected:
  void TearDown() override {
    view_->setDelegate(nullptr);
    WebKitWebViewTest::TearDown();
  }

  // Shows the front end with a frame for each action, ready for clicks.
  void showFrames(const std::vector<FrameAction>& actions) {
    ASSERT_TRUE(platform::writeFileAtomically(page(), pageWithActingFrames(actions)).ok());
    view_->setDelegate(&loads_);
    view_->loadFile(page());
    ASSERT_TRUE(waitUntilDrawn(backend().widget()));
    waitForFrames();
  }
  void waitForFrames() {
    ASSERT_TRUE(iterateUntil(
        [&] { return evaluate("typeof framesReady === 'function' && framesReady()") == json(true); }));
  }

  // The middle of the frame, in the view.
  static std::pair<double, double> frameCentre(size_t index) {
    return {220.0 * (index % 3) + 100, 170.0 + 120.0 * static_cast<double>(index / 3)};
  }

  // Returns once the client refused what the frame asked for, or opened the browser.
  void waitForRefusal(const std::string& refused) {
    ASSERT_TRUE(iterateUntil([&] {
      return !log_.linesContaining("已阻止加载: " + refused).empty() || !workspace_.openedURLs().empty();
    })) << refused;
  }

  // A real click inside the frame; returns once the client refused what it asked for, or opened the browser.
  void clickFrame(size_t index, const std::string& refused) {
    const auto [x, y] = frameCentre(index);
    clickWidgetAt(backend().widget(), x, y);
    waitForRefusal(refused);
  }

  // The front end shows (back again, where the address a frame put on top was refused only as it showed), was
  // never replaced by an error page, and still reaches its handlers.
  void expectFrontEndInPlace() {
    ASSERT_TRUE(iterateUntil([&] {
      return view_->webView().currentURL() == platform::fileUrlFromPath(page()) &&
             evaluate("typeof framesReady === 'function' && framesReady()") == json(true);
    }));
    EXPECT_TRUE(loads_.failed.empty()) << loads_.failed.front().description();
    EXPECT_EQ(evaluate("document.querySelector('p').textContent"), json("bridge"));
    const size_t received = echo_->received.size();
    evaluate("window.webkit.messageHandlers.web2native.postMessage({type: 'get', macrequestid: 'after'}); 1");
    ASSERT_TRUE(iterateUntil([&] { return echo_->received.size() > received; }));
    EXPECT_EQ(echo_->received.back(), "after");
  }

  testing::CapturedLog log_;
  LoadCounter loads_;
};

// Which frame a press landed in is the engine's word, not the focus's: a frame inside a shadow root, or one that
// hands the focus back to the top document first, sends itself (or a new window) to another site on a real click,
// and no browser opens; the front end stays. A press on the top document's own button does open the browser.
TEST_F(ActingFramesTest, AFrameActingOnAPressInsideItOpensNoBrowser) {
  const std::vector<FrameAction> actions = {
      {"location.href = 'https://example.invalid/shadow';", "https://example.invalid/shadow"},
      {"top.focus(); location.href = 'https://example.invalid/focus';", "https://example.invalid/focus"},
      {"top.focus(); window.open('https://example.invalid/window');", "https://example.invalid/window"},
  };
  showFrames(actions);
  render(backend().widget(), "front-end-with-acting-frames");
  for (size_t index = 0; index < actions.size(); ++index) {
    clickFrame(index, actions[index].refused);
    EXPECT_TRUE(workspace_.openedURLs().empty()) << actions[index].refused;
  }
  clickWidgetAt(backend().widget(), 100, 50);
  ASSERT_TRUE(iterateUntil([&] { return !workspace_.openedURLs().empty(); }));
  EXPECT_EQ(workspace_.openedURLs(), (std::vector<std::string>{"https://example.invalid/away"}));
  expectFrontEndInPlace();
}

// A release counts in the document that got it, as a press does: the user tabs from the front end's text field into
// a frame that acts on the key's release, or presses on the front end and lets go over a frame that acts on the
// button's release; no browser opens and the front end stays.
TEST_F(ActingFramesTest, AReleaseInsideAFrameOpensNoBrowser) {
  const std::vector<FrameAction> actions = {
      {"location.href = 'https://example.invalid/keyup';", "https://example.invalid/keyup", "keyup"},
      {"location.href = 'https://example.invalid/mouseup';", "https://example.invalid/mouseup", "mouseup"},
  };
  showFrames(actions);
  GtkWidget* widget = backend().widget();
  const std::function<void()> inputs[] = {
      [&] {
        clickWidgetAt(widget, 515, 15);  // the text field
        ASSERT_TRUE(iterateUntil([&] { return evaluate("document.activeElement.id") == json("field"); }));
        pressAndReleaseKey(*platform::ui::hardwareKeycodeForVirtualKey(platform::ui::vk::kTab));
      },
      [&] {
        const auto [x, y] = frameCentre(1);
        pressAndReleaseAcross(widget, 500, 60, x, y);
      },
  };
  for (size_t index = 0; index < actions.size(); ++index) {
    SCOPED_TRACE(actions[index].refused);
    inputs[index]();
    waitForRefusal(actions[index].refused);
    EXPECT_TRUE(workspace_.openedURLs().empty());
    expectFrontEndInPlace();
  }
}

// A data: frame that the user clicked once may navigate the top frame, but what it sends there (a blob: page of its
// own, an empty page, a srcdoc page, another site, the local server's answer for a package file that is not there)
// changes nothing: the front end stays and no browser opens.
TEST_F(ActingFramesTest, AFrameNavigatingTheTopAfterAPressChangesNothing) {
  testing::LoopbackHttpServer localServer;
  localServer.setHandler([](const testing::LoopbackHttpServer::Request&) {
    return testing::LoopbackHttpServer::Response::text(404, "Not Found");
  });
  localServerPort_ = localServer.port();
  const std::string missing = localServer.url("/web-content/1.0/pc/missing.html");
  const std::vector<FrameAction> actions = {
      {"top.location = " + platform::jsonText(missing) + ";", missing},
      {"const blob = new Blob(['<p>sign in</p>'], {type: 'text/html'}); top.location = URL.createObjectURL(blob);",
       "blob:null/"},
      {"top.location = 'about:blank';", "about:blank"},
      {"top.location = 'https://example.invalid/top';", "https://example.invalid/top"},
      {"top.location = 'about:srcdoc';", "about:srcdoc"},
      {"top.location = 'about:blank#x';", "about:blank#x"},
  };
  showFrames(actions);
  evaluate("window.kept = 'kept'; 1");
  for (size_t index = 0; index < actions.size(); ++index) {
    clickFrame(index, actions[index].refused);
    SCOPED_TRACE(actions[index].refused);
    expectFrontEndInPlace();
  }
  EXPECT_EQ(evaluate("window.kept || 'gone'"), json("kept"));
  EXPECT_TRUE(workspace_.openedURLs().empty());
  ASSERT_TRUE(waitUntilDrawn(backend().widget()));
  render(backend().widget(), "front-end-after-frames-navigated-the-top");
}

// Messages to frames are no input of the user's, and a press in the top document is the top's. After a click in a
// sandboxed frame, which acts on its press 300 ms later, the user's first click on the front end's link opens the
// browser, and the frame's act does not. Beside its own frame, to which it posts a status every 200 ms, and that
// frame posting to itself every 100 ms, neither touched, the front end's link to another site and its button opening
// second.html open on the user's click, 5 of 5.
TEST_F(ActingFramesTest, MessagesToFramesCostTheFrontEndsOwnPressesNothing) {
  const auto folder = home_.root() / "web" / "pc";
  const auto second = folder / "second.html";
  ASSERT_TRUE(platform::writeFileAtomically(second, "<p>second</p>").ok());
  const std::string ownFrame =
      "<script>addEventListener('message', () => parent.postMessage('seen', '*'));"
      "parent.postMessage('ready', '*');</script>";
  ASSERT_TRUE(platform::writeFileAtomically(folder / "frame.html", ownFrame).ok());
  const std::string late = "https://example.invalid/late";
  const std::string foreign =
      "<body style='margin:0;height:100px;background:rgb(204,102,51)'><script>"
      "setInterval(() => postMessage('tick', '*'), 100);"
      "addEventListener('message', () => parent.postMessage('tick', '*'));"
      "addEventListener('pointerdown', () => {"
      "  parent.postMessage('clicked', '*');"
      "  setTimeout(() => window.open(" + platform::jsonText(late) + "), 300);"
      "});"
      "parent.postMessage('ready', '*');</scr" "ipt></body>";
  const std::string page =
      "<!doctype html><html><body style='margin:0'><p>bridge</p>"
      "<a href='https://example.invalid/away' style='position:absolute;left:0;top:0;width:200px;height:100px;"
      "background:rgb(51,102,204)'>away</a>"
      "<button onclick=\"window.open('second.html')\" style='position:absolute;left:220px;top:0;width:200px;"
      "height:100px'>second</button>"
      "<iframe id='own' src='frame.html' style='position:absolute;left:0;top:120px;width:200px;height:100px;"
      "border:0'></iframe>"
      "<iframe sandbox='allow-scripts allow-popups' srcdoc=\"" + htmlAttribute(foreign) +
      "\" style='position:absolute;left:220px;top:120px;width:200px;height:100px;border:0'></iframe>"
      "<script>"
      "let ready = 0; window.seen = 0; window.ticks = 0;"
      "window.framesReady = () => ready === 2;"
      "addEventListener('message', (event) => { if (event.data === 'ready') ++ready;"
      "  else if (event.data === 'seen') ++window.seen; else if (event.data === 'tick') ++window.ticks;"
      "  else if (event.data === 'clicked') window.frameClicked = true; });"
      "setInterval(() => document.getElementById('own').contentWindow.postMessage({status: 'online'}, '*'), 200);"
      "</script></body></html>";
  ASSERT_TRUE(platform::writeFileAtomically(this->page(), page).ok());
  view_->setDelegate(&loads_);
  GtkWidget* widget = backend().widget();
  // Returns once a status reached the front end's frame and the other frame posted to itself since it was called.
  const auto messagesFlow = [&] {
    const json before = evaluate("[window.seen, window.ticks]");
    return iterateUntil([&] {
      const json now = evaluate("[window.seen, window.ticks]");
      return now[0] > before[0] && now[1] > before[1];
    }, 1000000);
  };
  view_->loadFile(this->page());
  ASSERT_TRUE(waitUntilDrawn(widget));
  waitForFrames();
  clickWidgetAt(widget, 320, 170);  // the other frame
  ASSERT_TRUE(iterateUntil([&] { return evaluate("window.frameClicked === true") == json(true); }, 1000000));
  clickWidgetAt(widget, 100, 50);  // then the front end's link
  ASSERT_TRUE(iterateUntil([&] { return !log_.linesContaining("已阻止加载: " + late).empty(); }, 1000000));
  ASSERT_TRUE(iterateUntil([&] { return !workspace_.openedURLs().empty(); }, 1000000));
  EXPECT_EQ(workspace_.openedURLs(), (std::vector<std::string>{"https://example.invalid/away"}));
  ASSERT_TRUE(waitUntilDrawn(widget));
  render(widget, "front-end-beside-frames-getting-messages");

  for (int round = 1; round <= 5; ++round) {
    SCOPED_TRACE(round);
    view_->loadFile(this->page());
    ASSERT_TRUE(waitUntilDrawn(widget));
    waitForFrames();
    ASSERT_TRUE(messagesFlow());
    clickWidgetAt(widget, 100, 50);  // the link to another site
    const size_t opened = static_cast<size_t>(round) + 1;
    ASSERT_TRUE(iterateUntil([&] { return workspace_.openedURLs().size() == opened; }, 1000000));
    ASSERT_TRUE(messagesFlow());
    clickWidgetAt(widget, 320, 50);  // the button opening second.html
    ASSERT_TRUE(iterateUntil(
        [&] { return view_->webView().currentURL() == platform::fileUrlFromPath(second); }, 1000000));
  }
  EXPECT_EQ(log_.linesContaining("已阻止加载").size(), 1u);  // the other frame's act only
}

// A frame keeps the gesture of its own press for a while: it acts on it from a timer after the user's next input
// landed in the top document (a key pressed in its field and released in the top after Tab, a click in it and then
// one on the top), or on a message the top document's click handler posts to it. None of it counts as the top
// document's: no browser opens, no front-end page loads, the front end stays. The top document's own click then
// opens the browser.
TEST_F(ActingFramesTest, AFrameCannotBorrowTheGestureOfAPressInTheTop) {
  const auto second = home_.root() / "web" / "pc" / "second.html";
  ASSERT_TRUE(platform::writeFileAtomically(second, "<p>second</p>").ok());
  const std::string frames[] = {
      "<input id='f' style='width:150px;height:60px'><script>"
      "window.addEventListener('keydown', () => {"
      "  setTimeout(() => { location.href = 'https://example.invalid/tab'; }, 300);"
      "});",
      "<script>window.addEventListener('click', () => {"
      "  setTimeout(() => { location.href = 'https://example.invalid/late'; }, 600);"
      "});",
      "<script>window.addEventListener('message', (event) => {"
      "  if (event.data !== 'go') return;"
      "  window.open('https://example.invalid/message');"
      "  window.open(" + platform::jsonText(platform::fileUrlFromPath(second)) + ");"
      "});",
  };
  // The first frame goes in last, so that Tab leaves its field for the top document's field after it.
  std::string placed;
  for (size_t index = std::size(frames); index-- > 0;) {
    const std::string html = "<body style='margin:0;height:100px;background:rgb(204,102,51)'>" + frames[index] +
                             "parent.postMessage('ready', '*');</scr" "ipt></body>";
    placed += "place(" + scriptLiteral(html) + ", " + std::to_string(index) + ");";
  }
  const std::string page =
      "<!doctype html><html><body style='margin:0'><p>bridge</p>"
      "<div id='away' style='position:absolute;left:0;top:0;width:200px;height:100px;background:rgb(51,102,204)'>"
      "away</div>"
      "<div id='plain' style='position:absolute;left:220px;top:0;width:200px;height:100px;background:#393'>"
      "plain</div>"
      "<div id='poke' style='position:absolute;left:440px;top:0;width:200px;height:100px;background:#939'>"
      "poke</div>"
      "<script>"
      "let ready = 0; const placedFrames = [];"
      "window.addEventListener('message', (event) => { if (event.data === 'ready') ++ready; });"
      "window.framesReady = () => ready === " + std::to_string(std::size(frames)) + ";"
      "function place(html, index) {"
      "  const frame = document.createElement('iframe');"
      "  frame.style = `position:absolute;left:${220 * index}px;top:120px;width:200px;height:100px;border:0`;"
      "  frame.src = 'data:text/html,' + encodeURIComponent(html);"
      "  document.body.appendChild(frame); placedFrames[index] = frame;"
      "}"
      "document.getElementById('away').addEventListener('click', () => {"
      "  location.href = 'https://example.invalid/away';"
      "});"
      "document.getElementById('poke').addEventListener('click', () => {"
      "  placedFrames[2].contentWindow.postMessage('go', '*');"
      "});" + placed + "</script><input id='after' style='position:absolute;left:0;top:240px'></body></html>";
  ASSERT_TRUE(platform::writeFileAtomically(this->page(), page).ok());
  view_->setDelegate(&loads_);
  view_->loadFile(this->page());
  ASSERT_TRUE(waitUntilDrawn(backend().widget()));
  waitForFrames();
  GtkWidget* widget = backend().widget();

  clickWidgetAt(widget, 80, 150);  // the frame's field
  ASSERT_TRUE(iterateUntil([&] { return evaluate("document.activeElement.tagName") == json("IFRAME"); }));
  pressAndReleaseKey(*platform::ui::hardwareKeycodeForVirtualKey(platform::ui::vk::kTab));
  waitForRefusal("https://example.invalid/tab");
  EXPECT_EQ(evaluate("document.activeElement.id"), json("after"));

  clickWidgetAt(widget, 320, 170);  // the second frame
  clickWidgetAt(widget, 320, 50);   // then the top document
  waitForRefusal("https://example.invalid/late");

  clickWidgetAt(widget, 540, 50);  // the top document's button that pokes the third frame
  waitForRefusal("https://example.invalid/message");
  waitForRefusal(platform::fileUrlFromPath(second));
  EXPECT_TRUE(workspace_.openedURLs().empty());
  expectFrontEndInPlace();
  ASSERT_TRUE(waitUntilDrawn(widget));
  render(widget, "front-end-frames-borrowing-gestures");

  clickWidgetAt(widget, 100, 50);
  ASSERT_TRUE(iterateUntil([&] { return !workspace_.openedURLs().empty(); }));
  EXPECT_EQ(workspace_.openedURLs(), (std::vector<std::string>{"https://example.invalid/away"}));
}

// The engine runs a frame's focus and blur handlers inside the press or key in the top document that moves the focus,
// and lets what a fetch() started in the frame's own press answers act on that press's gesture for seconds. None of
// it counts as the top document's, wherever the press landed: a frame's blur (the user clicks the top document after
// its field) sending itself, a new window or, sandboxed, the top frame elsewhere, or opening a front-end page; a
// frame's focus handler opening a window when Tab moves into it or the top document's button focuses it; a frame's
// fetch answered after the user clicked the top document 1.5 s on. No browser opens, no front-end page loads, the
// front end stays.
TEST_F(ActingFramesTest, AFrameActingInsideAPressInTheTopOpensNothing) {
  const auto second = home_.root() / "web" / "pc" / "second.html";
  ASSERT_TRUE(platform::writeFileAtomically(second, "<p>second</p>").ok());
  std::mutex mutex;
  std::condition_variable answer;
  bool answering = false;
  testing::LoopbackHttpServer slow;
  slow.setHandler([&](const testing::LoopbackHttpServer::Request&) {
    std::unique_lock lock(mutex);
    answer.wait(lock, [&] { return answering; });
    return testing::LoopbackHttpServer::Response::text(200, "late");
  });
  const auto answerFetch = [&] {
    std::lock_guard lock(mutex);
    answering = true;
    answer.notify_all();
  };
  struct Answered {
    std::function<void()> release;
    ~Answered() { release(); }
  } answeredAtTheEnd{answerFetch};
  const std::string fetched = "https://example.invalid/fetched";
  const std::vector<FrameAction> actions = {
      {"window.open('https://example.invalid/tab-focus');", "https://example.invalid/tab-focus", "focus"},
      {"location.href = 'https://example.invalid/blur-self';", "https://example.invalid/blur-self", "blur"},
      {"window.open('https://example.invalid/blur-window');", "https://example.invalid/blur-window", "blur"},
      {"top.location = 'https://example.invalid/blur-top';", "https://example.invalid/blur-top", "blur",
       "allow-scripts allow-top-navigation"},
      {"window.open(" + platform::jsonText(platform::fileUrlFromPath(second)) + ");",
       platform::fileUrlFromPath(second), "blur"},
      {"top.focus(); fetch(" + platform::jsonText(slow.url("/slow")) + ", {mode: 'no-cors'})"
       ".then(() => { location.href = " + platform::jsonText(fetched) + "; });", fetched},
      {"window.open('https://example.invalid/focused');", "https://example.invalid/focused", "focus"},
  };
  showFrames(actions);
  GtkWidget* widget = backend().widget();
  evaluate("window.kept = 'kept'; 1");
  const auto expectNothingOpened = [&](const std::string& row) {
    SCOPED_TRACE(row);
    EXPECT_TRUE(workspace_.openedURLs().empty());
    expectFrontEndInPlace();
    EXPECT_EQ(evaluate("window.kept || 'gone'"), json("kept"));
  };

  clickWidgetAt(widget, 515, 15);  // the top document's field
  ASSERT_TRUE(iterateUntil([&] { return evaluate("document.activeElement.id") == json("field"); }));
  pressAndReleaseKey(*platform::ui::hardwareKeycodeForVirtualKey(platform::ui::vk::kTab));
  waitForRefusal(actions[0].refused);
  expectNothingOpened("Tab");

  for (size_t index = 1; index <= 4; ++index) {
    const auto [x, y] = frameCentre(index);
    clickWidgetAt(widget, x, y);  // the frame takes the focus
    clickWidgetAt(widget, 520, 70);  // a bare spot of the top document takes it back
    waitForRefusal(actions[index].refused);
    expectNothingOpened(actions[index].refused);
  }

  const auto [x, y] = frameCentre(5);
  clickWidgetAt(widget, x, y);  // the frame hands the focus back and starts its fetch
  ASSERT_TRUE(iterateUntil([&] { return slow.requestCount() == 1; }));
  gestureClock_.advance(std::chrono::milliseconds(1500));
  clickWidgetAt(widget, 520, 70);
  answerFetch();
  waitForRefusal(fetched);
  expectNothingOpened(fetched);

  clickWidgetAt(widget, 320, 50);  // the top document's button that focuses the last frame
  waitForRefusal(actions[6].refused);
  expectNothingOpened(actions[6].refused);
  ASSERT_TRUE(waitUntilDrawn(widget));
  render(widget, "front-end-frames-acting-inside-a-press-in-the-top");
}

}  // namespace
}  // namespace kz
