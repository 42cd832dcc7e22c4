/*
 * Names the messages exchanged between page and client as two separate enums, one for each
 * direction. Their implicit numbers serve as positions in the text tables behind rawValue, so an
 * enum, its count and its table have to change together. The numbers themselves are not the
 * protocol; the page sees only the texts.
 */
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace kz {

// Every message type the page may post, in protocol order; the texts (misspellings included) are the page's.
enum class Web2NativeMessageType : int {
  // Numbering starts at 0 and has no gaps. A type inserted in the middle shifts all later ones, so
  // its text must go in at the same place in the table.
  repairWebContent,
  writeLocalLog,
  batchRequestInstall,
  queryTransfileTask,
  batchRequestPreview,
  // This is 5 here but 3 in Native2WebMessageType, although both have the same text; convert
  // between directions through the text, not by a cast.
  batchControlStatus,
  batchControl,
  startUpdate,
  downloadUpdate,
  openBrowser,
  pageLoaded,
  windowMin,
  windowMax,
  windowNormal,
  windowClose,
  updataToken,
  addCloundphone,
  requestDeleteCloundphone,
  cloudphoneOpen,
  cloudphoneOpenAtExist,
  closeAllCloudphone,
  closeSelectCloudphone,
  moreCloudphoneOpen,
  requestPasteToCloudphone,
  requestAdb,
  set,
  get,
  macGet,
  debugInspect,
  debugChangeUrl,
  requestDeivceApplication,
  controlDeivceApplication,
  openLog,
  openShoot,
  requestOpenDir,
  loginState,
  showWindFrame,
  openUpload,
  startUpload,
  closeUpload,
  requestUploadLog,
  requestUploadDelItem,
  requestFileurlIsexist,
  clientClipboardData,
  requestCanOpenPrev,
  requestCanOpenMaxPrev,
  requestHasOpenPrev,
  arrangeCloundphone,
  localPreviewPath,
  openNotice,
  currentPage,
  updateCloudphoneUserstatus,
  domainWhitelist,
  encrypt,
  decrypt,
  shieldTitleDbclick,
  keyboardPlan,
  cTips,
  requestCancelDevAuthorize,
  requestStartMacroRecord,
  requestStartMacroCommand,
  requestStopMacroCommand,
  requestOpenMacroRecordVideo,
  requestDeleteMacroCommand,
  requestMacroRecordIsExist,
  outputMacroRecord,
  inputMacroRecord,
  downloadMacroRecord,
  uploadMacroRecord,
  requestOpenNewWindow,
  fromMainToChild,
  fromChildToMain,
  changeWndSize
};

// One more than the last enumerator: changeWndSize is 72. It sizes the text table, so raise it
// with each added type.
inline constexpr int kWeb2NativeMessageTypeCount = 73;

std::string_view rawValue(Web2NativeMessageType type);
// Gives nothing for a text that is not in the page's table, including texts that only the client
// sends.
std::optional<Web2NativeMessageType> web2NativeMessageTypeFromRawValue(std::string_view text);

// Every message type the client sends to the page, in protocol order.
enum class Native2WebMessageType : int {
  batchResponseInstall,
  responseQueryTransfileTask,
  batchResponsePreview,
  batchControlStatus,
  openUpload,
  responseDeivceApplication,
  downloadUpdateProgress,
  restartDevice,
  responseUpdataToken,
  responseTokenAuthFail,
  windowMax,
  windowNormal,
  uploadDetail,
  uploadProgress,
  uploadComplete,
  obsUploadFail,
  uploadState,
  pressTitle,
  releaseKey,
  uploadLog,
  responseShowWindowShortcutKey,
  responseShowMessageBox,
  responseAdb,
  adbLauncherChangeImage,
  notifyPowerSuspend,
  notifyPowerResumeAutomatic,
  showKeyboardSelectPlan,
  notifyOpenNewCloudphone,
  notifyCancelDevAuthorize,
  notifyStopMacroRecord,
  notifyStopMacro,
  fromMainToMacro,
  fromMacroToMain,
  fromChildToMain,
  responseInputMacroRecord,
  responseDownloadMacroRecord,
  uploadMacroRecordComplete,
  responseMacroRecordIsExist,
  responseFileurlIsexist,
  responseFileDir,
  responseReportEvent,
  responseMacGet
};

// responseMacGet, the last one, is 41; a type added after it makes this 43.
inline constexpr int kNative2WebMessageTypeCount = 42;

std::string_view rawValue(Native2WebMessageType type);

// Posted, without object, after a successful repair of the installed web package; the main page reloads on it.
inline constexpr const char* kWebContentDidRepairNotification = "webContentDidRepair";

}  // namespace kz
