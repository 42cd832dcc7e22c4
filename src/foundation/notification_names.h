#pragma once

namespace kz {

// Names shared across subsystems on the default notification centre.

// The page switched web debugging: every web view re-reads the inspector gate.
inline constexpr const char* kWebViewDebugModeDidChangeNotification = "webViewDebugModeDidChange";
// A pop-up web view's page sends a message for the main web view.
inline constexpr const char* kChildToMainMessageNotification = "childToMainMessage";
// The main web view's page sends a message for the pop-up web views.
inline constexpr const char* kMainToChildMessageNotification = "mainToChildMessage";
// The page changed the setting of the same name; each player window applies it.
inline constexpr const char* kReduceBitrateModeNotification = "reduce-bitrate-mode";

}  // namespace kz
