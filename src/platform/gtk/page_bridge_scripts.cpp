#include "platform/gtk/page_bridge_scripts.h"

#include "platform/json_text.h"

#include <nlohmann/json.hpp>

namespace kz::platform::gtk {

namespace {

constexpr const char* kBridgeEvent = "kz-page-bridge-message";
constexpr const char* kDeliveryEvent = "kz-page-bridge-delivery";
// Names in the bridge world's window only, where no page script reaches.
constexpr const char* kBridgeObject = "kzPageBridge";
constexpr const char* kEarlyToken = "kzPageBridgeToken";

}  // namespace

// Page world, top frame only, before the page's own scripts: `window.webkit.messageHandlers.<name>.postMessage`
// hands the body, as JSON text, to the relay in the bridge world through an event on the document, and what the
// relay delivers calls the page function it names. What it uses is taken before the page runs, so the page cannot
// redirect it.
std::string pageScript(const std::vector<std::string>& names) {
  return "(() => {\n"
         "  const names = " + jsonText(names) + ";\n"
         "  const eventName = " + jsonText(kBridgeEvent) + ";\n"
         "  const dispatch = EventTarget.prototype.dispatchEvent;\n"
         "  const Custom = CustomEvent;\n"
         "  const stringify = JSON.stringify;\n"
         "  const parse = JSON.parse;\n"
         "  const warn = console.warn;\n"
         "  const doc = document;\n"
         "  const handlers = {};\n"
         "  for (const name of names) {\n"
         "    handlers[name] = Object.freeze({\n"
         "      postMessage(body) {\n"
         "        const detail = stringify({name, body});\n"
         "        dispatch.call(doc, new Custom(eventName, {detail}));\n"
         "      },\n"
         "    });\n"
         "  }\n"
         "  Object.defineProperty(window, 'webkit', {\n"
         "    value: Object.freeze({messageHandlers: Object.freeze(handlers)}), enumerable: false,\n"
         "  });\n"
         "  doc.addEventListener(" + jsonText(kDeliveryEvent) + ", (event) => {\n"
         "    if (typeof event.detail !== 'string') return;\n"
         "    const call = parse(event.detail);\n"
         "    const target = window[call.name];\n"
         "    if (typeof target === 'function') target.call(window, call.text);\n"
         "    else warn.call(console, '[NativeBridge] ' + call.name + ' is unavailable');\n"
         "  }, true);\n"
         "})();\n";
}

// Bridge world, top frame only. Posts what the page script hands over to the handler it names, stamped with the
// document's address and the token the view gave this document when it committed; what is posted before the
// token arrives waits for it. Delivers into the page only what carries this document's token.
std::string relayScript(const std::vector<std::string>& names) {
  return "(() => {\n"
         "  const names = new Set(" + jsonText(names) + ");\n"
         "  const handlers = window.webkit.messageHandlers;\n"
         "  const parse = JSON.parse;\n"
         "  const stringify = JSON.stringify;\n"
         "  const dispatch = EventTarget.prototype.dispatchEvent;\n"
         "  const Custom = CustomEvent;\n"
         "  const doc = document;\n"
         "  const waiting = [];\n"
         "  let token = typeof window." + std::string(kEarlyToken) + " === 'string' ? window." + kEarlyToken +
         " : null;\n"
         "  const post = (message) => handlers[message.name].postMessage(\n"
         "      {token, url: doc.URL, body: message.body === undefined ? null : message.body});\n"
         "  Object.defineProperty(window, " + jsonText(kBridgeObject) + ", {value: Object.freeze({\n"
         "    setToken(value) { token = value; while (waiting.length > 0) post(waiting.shift()); },\n"
         "    deliver(value, name, text) {\n"
         "      if (token === null || value !== token) return false;\n"
         "      dispatch.call(doc, new Custom(" + jsonText(kDeliveryEvent) + ", {detail: stringify({name, text})}));\n"
         "      return true;\n"
         "    },\n"
         "  })});\n"
         "  doc.addEventListener(" + jsonText(kBridgeEvent) + ", (event) => {\n"
         "    if (typeof event.detail !== 'string') return;\n"
         "    let message;\n"
         "    try { message = parse(event.detail); } catch (error) { return; }\n"
         "    if (message === null || typeof message !== 'object' || !names.has(message.name)) return;\n"
         "    if (token === null) waiting.push(message); else post(message);\n"
         "  }, true);\n"
         "})();\n";
}

// Bridge world: gives the document the token, whether or not its relay runs yet.
std::string tokenScript(const std::string& token) {
  return std::string("(() => { const bridge = window.") + kBridgeObject + "; if (bridge !== undefined) bridge.setToken(" +
         jsonText(token) + "); else window." + kEarlyToken + " = " + jsonText(token) + "; return null; })()";
}

// Bridge world: calls the page function only when the showing document holds the token.
std::string deliveryScript(const std::string& token, const std::string& function, const std::string& text) {
  return std::string("(() => { const bridge = window.") + kBridgeObject +
         "; return bridge !== undefined && bridge.deliver(" + jsonText(token) + ", " + jsonText(function) + ", " +
         jsonText(text) + "); })()";
}

}  // namespace kz::platform::gtk
