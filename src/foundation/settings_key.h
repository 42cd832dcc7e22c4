/*
 * Declares the known settings as an enum numbered from 0 without gaps, so that a key can index the
 * table behind keyString. An enumerator, its string at the same position in that table and
 * kSettingsKeyCount have to change together.
 */
#pragma once

#include <string_view>

namespace kz {

// The 50 known settings. The key strings are the stored names, shared with the web front end, spelling included.
enum class SettingsKey : int {
  summarizedMode,
  closePanel,
  macAddress,
  pcId,
  cloudphoneSize,
  windowPixi,
  cloudphonePix,
  cloudphoneRefresh,
  usedDeivceApplication,
  showWindowShortcutKey,
  switchPrevDevShortcutKey,
  switchNextDevShortcutKey,
  cloundphonePositionCentre,
  mainWindowScale,
  cloundphoneDirection,
  canOpenCamera,
  canOpenMicrophone,
  previewAutoRefresh,
  syncCtlCloseOtherDevices,
  syncTime,
  useShortkey,
  useHttpserverGetPrevPic,
  screenshotHttpPort,
  saveShootDir,
  cloundphoneRotate,
  windowsVersion,
  webVersion,
  nVersion,
  clientVersion,
  pcChannelid,
  pcPchannelid,
  toolbarOrder,
  closeWebviewDebugMode,
  webviewDebugMode,
  frontendNewLoginInfo,
  frontendNewLoginList,
  kzsdkLoginInfo,
  loginUsertoken,
  accountUserToken,
  frontendSysLocale,
  frontendSysLocaleCloudPhone,
  defaultSystemLanguage,
  frontendFixFoldOpen,
  frontendArrangeCloundphone,
  batchCloundphonePositionSort,
  frontendMessageReadStateMap,
  frontendPcDirection,
  batchPreviewRefreshDelay,
  reduceBitrateMode,
  cloudphoneMuted,
};

// One more than the last enumerator, cloudphoneMuted, which is 49. It sizes the string table: set
// too high, it would leave empty names at the end.
inline constexpr int kSettingsKeyCount = 50;

std::string_view keyString(SettingsKey key);

}  // namespace kz
