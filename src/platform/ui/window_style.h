#pragma once

namespace kz::platform::ui {

// The toolkit's window style bits.
enum WindowStyle : unsigned {
  kWindowStyleBorderless = 0,
  kWindowStyleTitled = 1 << 0,
  kWindowStyleClosable = 1 << 1,
  kWindowStyleMiniaturizable = 1 << 2,
  kWindowStyleResizable = 1 << 3,
  kWindowStyleUtility = 1 << 4,
  kWindowStyleUnifiedTitleAndToolbar = 1 << 12,
  kWindowStyleHUD = 1 << 13,
  kWindowStyleFullScreen = 1 << 14,
  kWindowStyleFullSizeContentView = 1 << 15,
};

// Window levels with the toolkit's numbers: normal windows, and floating ones kept above them.
enum WindowLevel : int { kWindowLevelNormal = 0, kWindowLevelFloating = 3 };

enum class ToolbarStyle { automatic, expanded, preference, unified, unifiedCompact };

}  // namespace kz::platform::ui
