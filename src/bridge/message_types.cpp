/*
 * Translates between the message enums and the texts that travel to and from the page. Each
 * direction has its own table, in which an enumerator's number is the position of its text. Going
 * from type to text is an indexed read; going back is a search, offered only for messages the page
 * posts.
 */
#include "bridge/message_types.h"

namespace kz {

namespace {

// The order must follow Web2NativeMessageType entry by entry: writeLocalLog is 1, so
// "write-local-log" stands at position 1. Two swapped lines still compile but send messages to the
// wrong handler. One text too many does not compile; one too few leaves an empty text at the end,
// which an empty type from the page would then match.
constexpr std::array<std::string_view, kWeb2NativeMessageTypeCount> kWeb2NativeRawValues = {
    "repair-web-content",
    "write-local-log",
    "batch-request-install",
    "query-transfile-task",
    "batch-request-preview",
    "batch-control-status",
    "batch-control",
    "start-update",
    "download-update",
    "open-browser",
    "page-loaded",
    "window-min",
    "window-max",
    "window-normal",
    "window-close",
    "updata-token",
    "add-cloundphone",
    "request-delete-cloundphone",
    "cloudphone-open",
    "cloudphone-open-at-exist",
    "close-all-cloudphone",
    "close-select-cloudphone",
    "more-cloudphone-open",
    "request-paste-to-cloudphone",
    "request-adb",
    "set",
    "get",
    "mac-get",
    "debug-inspect",
    "debug-change-url",
    "request-deivce-application",
    "control-deivce-application",
    "open-log",
    "open-shoot",
    "request-open-dir",
    "loginState",
    "showWindFrame",
    "open-upload",
    "start-upload",
    "close-upload",
    "request-upload-log",
    "request-upload-del-item",
    "request-fileurl-isexist",
    "client-clipboardData",
    "request-can-open-prev",
    "request-can-open-max-prev",
    "request-has-open-prev",
    "arrange-cloundphone",
    "local-preview-path",
    "open-notice",
    "current-page",
    "update-cloudphone-userstatus",
    "domain-whitelist",
    "encrypt",
    "decrypt",
    "shield-title-dbclick",
    "keyboard-plan",
    "c-tips",
    "request-cancel-dev-authorize",
    "request-start-macro-record",
    "request-start-macro-command",
    "request-stop-macro-command",
    "request-open-macro-record-video",
    "request-delete-macro-command",
    "request-macro-record-is-exist",
    "output-macro-record",
    "input-macro-record",
    "download-macro-record",
    "upload-macro-record",
    "request-open-new-window",
    "from-main-to-child",
    "from-child-to-main",
    "change-wnd-size"};

// The same rule ties this order to Native2WebMessageType. Some texts, such as "window-max" and
// "open-upload", stand in both tables at different positions, so a position found in one table
// means nothing in the other.
constexpr std::array<std::string_view, kNative2WebMessageTypeCount> kNative2WebRawValues = {
    "batch-response-install",
    "response-query-transfile-task",
    "batch-response-preview",
    "batch-control-status",
    "open-upload",
    "response-deivce-application",
    "download-update-progress",
    "restart-device",
    "response-updata-token",
    "response-token-auth-fail",
    "window-max",
    "window-normal",
    "upload-detail",
    "upload-progress",
    "upload-complete",
    "obs-upload-fail",
    "upload-state",
    "press-title",
    "release-key",
    "upload-log",
    "response-showWindow-shortcut-key",
    "response-show-message-box",
    "response-adb",
    "adb-launcher-changeImage",
    "notify-power-suspend",
    "notify-power-resumeAutomatic",
    "show-keyboard-select-plan",
    "notify-open-new-cloudphone",
    "notify-cancel-dev-authorize",
    "notify-stop-macro-record",
    "notify-stop-macro",
    "from-main-to-macro",
    "from-macro-to-main",
    "from-child-to-main",
    "response-input-macro-record",
    "response-download-macro-record",
    "upload-macro-record-complete",
    "response-macro-record-is-exist",
    "response-fileurl-isexist",
    "response-file-dir",
    "response-report-event",
    "response-mac-get"};

}  // namespace

// The checked access throws std::out_of_range for a number cast to the enum from outside the
// table, instead of reading past its end.
std::string_view rawValue(Web2NativeMessageType type) { return kWeb2NativeRawValues.at(static_cast<size_t>(type)); }

// Compares exactly, case included: "get" gives get, while "Get" or "get " gives nothing. The first
// match wins, so a text entered twice would never yield the later type.
std::optional<Web2NativeMessageType> web2NativeMessageTypeFromRawValue(std::string_view text) {
  for (size_t index = 0; index < kWeb2NativeRawValues.size(); ++index) {
    if (kWeb2NativeRawValues[index] == text) {
      return static_cast<Web2NativeMessageType>(index);
    }
  }
  // An unknown text is an ordinary outcome for the caller to handle, not an exception.
  return std::nullopt;
}

// Its result views a string literal, so it stays valid for the life of the program.
std::string_view rawValue(Native2WebMessageType type) { return kNative2WebRawValues.at(static_cast<size_t>(type)); }

}  // namespace kz
