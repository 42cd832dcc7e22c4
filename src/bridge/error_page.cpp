/*
 * Renders the error page as one HTML string, escaping the plain texts as they are joined into the
 * template. Its button posts a JSON message with the given type and empty data to the web2native
 * handler.
 */
#include "bridge/error_page.h"

namespace kz {
namespace {

// The search resumes behind the inserted text, because "&amp;" itself contains "&" and would
// otherwise match forever. The searched text must not be empty, since an empty match is found at
// every position.
void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string escapeHTML(const std::string& text) {
  std::string escaped = text;
  // "&" first, so the entities made by the later replacements are not escaped again.
  replaceAll(escaped, "&", "&amp;");
  // For example, "a<b & c" becomes "a&lt;b &amp; c".
  replaceAll(escaped, "<", "&lt;");
  replaceAll(escaped, ">", "&gt;");
  replaceAll(escaped, "\"", "&quot;");
  replaceAll(escaped, "'", "&#39;");
  return escaped;
}

std::string errorPageHTML(const ErrorPage& page) {
  // hintsHTML and buttonMessageType go in unescaped: the first is markup, the second sits inside a
  // quoted script string and so must hold no quote or backslash.
  return R"html(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="UTF-8">
<title>错误</title>
<style>
body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center;
  font-family: -apple-system, "Noto Sans CJK SC", sans-serif; background: linear-gradient(135deg, #667eea 0%, #764ba2 100%); }
.card { background: #ffffff; max-width: 500px; padding: 32px; border-radius: 12px; box-shadow: 0 10px 30px rgba(0,0,0,0.2); }
h1 { color: #e74c3c; margin-top: 0; }
.reason { color: #555555; }
.hint { color: #888888; font-size: 13px; }
code { display: block; padding: 8px; background: #f5f5f5; border-radius: 6px; word-break: break-all; }
button { background: #1677ff; color: #ffffff; border: none; border-radius: 6px; padding: 10px 24px; cursor: pointer; }
</style>
</head>
<body>
<div class="card">
<h1>)html" + escapeHTML(page.heading) +
         R"html(</h1>
<p>)html" + escapeHTML(page.summary) +
         R"html(</p>
<p class="reason">失败原因：)html" +
         escapeHTML(page.reason) + R"html(</p>
)html" + page.hintsHTML +
         R"html(<p><button onclick="buttonPressed()">)html" + escapeHTML(page.buttonText) + R"html(</button></p>
</div>
<script>
function buttonPressed() {
  window.webkit.messageHandlers.web2native.postMessage(JSON.stringify({type:')html" +
         page.buttonMessageType + R"html(',data:{}}));
}
console.log('✅ 错误页面已加载');
console.log('web2native 可用:', typeof window.web2native !== 'undefined');
</script>
</body>
</html>
)html";
}

}  // namespace kz
