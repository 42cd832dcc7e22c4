
/*
 * Dispatches the page's window commands by their type text to printed lines, direct replies, the
 * upload helper or the services of the environment; a type not listed is ignored. Work that ends
 * later, such as the folder panel, the reinstall and the list of open players, returns through
 * callbacks wrapped by guard_. Web content repair is the longest path: choose a folder, authorize
 * it, reinstall, show the page the outcome and, on success, notify observers.
 */
#include "bridge/handlers/window_message_handler.h"
#include "bridge/message_types.h"
#include "foundation/kz_log.h"
#include "foundation/log_redaction.h"
#include "foundation/notification_names.h"
#include "platform/json_reading.h"
#include "platform/web/web_url.h"

#include <system_error>

namespace kz {

// The printLine parameter has been moved from by the time uploads_ is built, so uploads_ takes the
// member printLine_. That member must therefore stay declared before uploads_ in the class.
WindowMessageHandler::WindowMessageHandler(const WindowCommandEnvironment& environment, PrintLine printLine)
    : environment_(environment),
      printLine_(std::move(printLine)),
      uploads_(environment.uploadQueue, environment.uploader, environment.sender, environment.openPanel,
               environment.mainQueue, environment.documentsFolder, printLine_) {}

void WindowMessageHandler::handle(const Web2NativeMessage& message) {
  const std::string& type = message.type;
  const nlohmann::json data = message.dataDictionary();
  if (type == "repair-web-content") {
    repairWebContent();
  } else if (type == "window-min") {
    printLine_("🔽 最小化窗口");
  } else if (type == "window-max") {
    printLine_("🔼 最大化窗口");
  } else if (type == "window-normal") {
    printLine_("↔️ 恢复窗口");
  } else if (type == "window-close") {
    const auto id = platform::jsonStringMember(data, "windowId");
    printLine_(id ? "❌ 关闭窗口: " + renderPageTextForLog(*id) : "❌ 关闭窗口");
  } else if (type == "change-wnd-size") {
    changeWindowSize(data);
  } else if (type == "shield-title-dbclick") {
    printLine_("屏蔽标题栏双击");
  } else if (type == "request-has-open-prev") {
    answerOpenPlayers(message);
  } else if (type == "request-can-open-prev") {
    // Answered at once with a fixed value; no window state is consulted.
    send(type, true, message.macrequestid);
  } else if (type == "request-can-open-max-prev") {
    // Unlike the request above, this one is left without an answer when it has no identifier.
    if (message.macrequestid) send(type, 10, message.macrequestid);
  } else if (type == "showWindFrame") {
    KZLog(message.description(), LogTag::web, LogLevel::info);
  } else if (type == "start-update" || type == "download-update") {
    printLine_(message.description());
    environment_.updates.checkForUpdateManually();
  } else if (type == "open-upload") {
    uploads_.openUpload();
  } else if (type == "start-upload") {
    uploads_.startUpload();
  } else if (type == "close-upload") {
    uploads_.closeUpload();
  } else if (type == "request-upload-del-item") {
    uploads_.deleteItem(message);
  } else if (type == "request-fileurl-isexist") {
    printLine_(message.description());
    answerFileExists(data);
  } else if (type == "open-browser") {
    openBrowser(data);
  } else if (type == "request-open-new-window") {
    openNewWindow(data);
  } else if (type == "from-child-to-main") {
    relay(message, "收到：fromChildToMain ", kChildToMainMessageNotification);
  } else if (type == "from-main-to-child") {
    relay(message, "收到：fromMainToChild ", kMainToChildMessageNotification);
  }
}

void WindowMessageHandler::changeWindowSize(const nlohmann::json& data) {
  const auto width = platform::jsonIntegerMember(data, "width");
  const auto height = platform::jsonIntegerMember(data, "height");
  if (width && height) printLine_("📏 改变窗口大小: " + std::to_string(*width) + " x " + std::to_string(*height));
}

// Windows the page asked to open just before open on a later turn of the main queue; the answer waits for that
// turn, so it lists them however long the request took to arrive.
void WindowMessageHandler::answerOpenPlayers(const Web2NativeMessage& message) {
  if (!message.macrequestid) return;
  // The type and identifier are copied into the callback because the message reference may no
  // longer be valid on the later turn.
  environment_.mainQueue.post(guard_.wrap([this, type = message.type, requestId = message.macrequestid] {
    nlohmann::json ids = nlohmann::json::array();
    for (const std::int64_t id : environment_.openPlayerDeviceIds()) {
      // Identifiers of 0 or below are left out and the others go out as text: 12, 0 and 34 give
      // ["12","34"]. As text, a large 64-bit identifier also survives the limited precision of
      // numbers in a page.
      if (id > 0) ids.push_back(std::to_string(id));
    }
    environment_.sender.sendResponse(type, requestId, ids);
  }));
}

void WindowMessageHandler::answerFileExists(const nlohmann::json& data) {
  const auto url = platform::jsonStringMember(data, "url");
  // This identifier comes from the data and goes back inside the data, apart from the message's
  // own macrequestid.
  const auto requestId = platform::jsonStringMember(data, "requestId");
  if (!url || !requestId) return;
  // The address is never looked up: a page must not learn which files exist on this machine.
  send("response-fileurl-isexist", {{"requestId", *requestId}, {"isexist", true}});
}

void WindowMessageHandler::openBrowser(const nlohmann::json& data) {
  const auto url = platform::jsonStringMember(data, "url");
  const auto address = url ? platform::parseUrl(*url) : std::nullopt;
  // Only web addresses go to the browser: a file address would hand a local file, a program included, to the
  // desktop's default handler. The address reaches that handler as one argument, never through a shell.
  const bool web = address && (address->scheme == "http" || address->scheme == "https");
  // openURL is reached only for a web address. A refused address and a failed opening print the
  // same line.
  if (!web || !environment_.workspace.openURL(*url)) {
    printLine_("❌ openBrowser 参数不完整");
  }
}

void WindowMessageHandler::openNewWindow(const nlohmann::json& data) {
  // The entry page is the base of the popup's address, so without it no request can be built.
  const auto entry = environment_.entryPage();
  if (!entry) {
    printLine_("❌ 无法获取 HTML 路径");
    return;
  }
  const auto suffix = platform::jsonStringMember(data, "urlSuffix");
  if (!suffix) return;
  PopupRequest request;
  // Joined as text and not as a path, so a suffix such as "#/play" directly follows the file name
  // with no separator between them.
  request.localFilePath = entry->string() + *suffix;
  request.windowId = platform::jsonStringMember(data, "windowId").value_or("");
  // Each default applies by itself: a request with only a width of 1000 opens at 1000 x 600.
  request.width = platform::jsonNumberMember(data, "width").value_or(800);
  request.height = platform::jsonNumberMember(data, "height").value_or(600);
  // The opener is optional; without one the request is dropped silently.
  if (environment_.openPopup) environment_.openPopup(request);
}

// Carries a message between the main page and a child page by posting the whole of it as a
// notification. The two directions differ only in the label and the notification name.
void WindowMessageHandler::relay(const Web2NativeMessage& message, const char* label, const char* notification) {
  printLine_(label + message.description());
  environment_.notifications.post(notification, message.toDictionary());
}

void WindowMessageHandler::repairWebContent() {
  platform::ui::OpenPanelOptions options;
  // One folder and no files may be chosen, so repairFolderChosen can take the first entry as the
  // whole choice.
  options.canChooseFiles = false;
  options.canChooseDirectories = true;
  options.allowsMultipleSelection = false;
  options.prompt = "授权并修复";
  options.message = "请选择文稿目录，以便保存 Web 包";
  options.directory = environment_.documentsFolder;
  environment_.openPanel.begin(
      options, nullptr, guard_.wrap([this](std::optional<std::vector<std::filesystem::path>> folders) {
        repairFolderChosen(folders);
      }));
}

void WindowMessageHandler::repairFolderChosen(const std::optional<std::vector<std::filesystem::path>>& folders) {
  // No value and an empty list are treated alike, and the page is told instead of being left
  // waiting.
  if (!folders || folders->empty()) {
    sendMessageBox("修复 Web 包", "未获得文稿目录访问权限");
    return;
  }
  // Authorization has to succeed before the reinstall starts; a refusal ends the repair with its
  // own message.
  if (!environment_.repair.authorizeDocumentsFolder(folders->front())) {
    sendMessageBox("修复 Web 包", "无法访问所选文稿目录，请重新授权");
    return;
  }
  environment_.repair.reinstall(
      guard_.wrap([this](bool success, const std::string& text) { reportRepair(success, text); }));
}

// The page sees the outcome either way, but only a success is announced to observers, and after
// the message box has been sent.
void WindowMessageHandler::reportRepair(bool success, const std::string& message) {
  sendMessageBox(success ? "修复成功" : "修复失败", message);
  if (success) environment_.notifications.post(kWebContentDidRepairNotification);
}

void WindowMessageHandler::sendMessageBox(const std::string& title, const std::string& message) {
  send("response-show-message-box", {{"title", title}, {"message", message}});
}

// Replies that name their request inside the data, and message boxes, are sent without an outer
// identifier.
void WindowMessageHandler::send(const std::string& type, nlohmann::json data, std::optional<std::string> requestId) {
  environment_.sender.send(Native2WebMessage{type, std::move(requestId), std::move(data), std::nullopt});
}

}  // namespace kz
