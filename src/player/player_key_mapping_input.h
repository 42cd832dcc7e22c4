#pragma once

#include "foundation/print_line.h"
#include "keymapping/key_mapping_input.h"
#include "keymapping/key_mapping_plan_store.h"
#include "keymapping/key_mapping_view_model.h"
#include "platform/main_queue.h"
#include "platform/ui/application.h"
#include "platform/ui/event.h"
#include "platform/ui/window.h"
#include "player/idle_disconnection.h"
#include "player/player_device.h"
#include "player/player_window_views.h"
#include "player/shown_device.h"
#include "player/window_active_manager.h"
#include "player/window_lifetime.h"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace kz {

// Stands in when a window is made without a plan store: every plan request answers that none can be had.
std::unique_ptr<KeyMappingPlanStore> makeUnavailablePlanStore();

// Key-mapping input of a player window: mapped keys, mouse buttons and the wheel become taps and held fingers on the
// device, and mouse look drags a finger with a captured pointer.
class PlayerKeyMappingInput {
 public:
  // What key-mapping input needs of the window's other parts.
  struct Hooks {
    std::function<bool()> isKeyMappingPanelVisible;
    // The marker overlay once the panel built it: the reference view of key-mapping points.
    std::function<std::shared_ptr<platform::ui::View>()> keyMappingOverlayContainer;
  };
  struct Collaborators {
    platform::ui::Window& window;
    const ShownDevice& shownDevice;
    const PlayerWindowViews& views;
    const IdleDisconnection& idle;
    KeyMappingViewModel& viewModel;
    DeviceTouches& device;
    WindowActiveManager& activeManager;
    platform::MainQueue& mainQueue;
    PrintLine printLine;
    // Hides the pointer during mouse look; absent: the pointer stays visible.
    platform::ui::Application* application;
    WindowLifetime lifetime;
    Hooks hooks;
  };

  explicit PlayerKeyMappingInput(Collaborators collaborators);

  const KeyMappingInputState& keyMappingInput() const { return input_; }
  // Keyboard entry points: true when key mapping consumed the event.
  bool handleKeyMappingKeyDown(const platform::ui::Event& event);
  bool handleKeyMappingKeyUp(const platform::ui::Event& event);
  bool handleKeyMappingFlagsChanged(const platform::ui::Event& event);
  // The pending key capture's share of key routing: true when the capture took the event (false when none runs).
  bool captureKeyForKeyMapping(const platform::ui::Event& event);
  // True when key-mapping mouse input consumed the event.
  bool handleKeyMappingMouseEvent(const platform::ui::Event& event);
  // Tap timers, then mouse look, then held move touches.
  void runKeyMappingReleaseSequence();
  void invalidateTapKeyMappingTimers();
  void endMouseLook();
  void releaseAllKeyMappingTouches();
  void clearPressedKeyMappingKeys();
  void startTapKeyMapping(const KeyMappingItem& item);
  void tapKeyMapping(const KeyMappingItem& item);
  void pressMoveKeyMapping(const KeyMappingItem& item, std::optional<KeyMappingDirection> direction);
  void releaseMoveKeyMapping(const KeyMappingItem& item, std::optional<KeyMappingDirection> direction);
  // Before a mapping is deleted in the panel: its repeat timer stops and the finger its disc holds is lifted.
  void releaseKeyMappingItemInput(const std::string& mappingID);
  // A normalised video point in the device's touch view (the reference view's point when no player view exists).
  platform::ui::Point keyMappingTouchPoint(NormalizedPoint point) const;
  // The point in the reference view and, while the device plays, in its touch view, player view and video area.
  KeyMappingViewPoints keyMappingViewPoint(const platform::ui::View& view, NormalizedPoint point) const;
  bool handleMouseLookKey(WindowsKeyCode windowsKey, bool keyDown, bool isRepeat);
  void beginMouseLook(const ImportedMouseConfiguration::Drag& drag);
  bool updateMouseLook(const platform::ui::Event& event);
  bool handleMouseTrigger(bool pressed);
  bool handleMouseButtonKey(WindowsKeyCode windowsKey, bool pressed);
  bool isKeyMappingEventInPlayer(const platform::ui::Event& event) const;

 private:
  void print(const std::string& line) const { c_.printLine(line); }
  bool passesKeyMappingEntryGate() const;
  bool passesKeyMappingActionGate() const;
  const platform::ui::View* keyMappingReferenceView() const;
  std::optional<platform::ui::Point> touchViewPoint(const platform::ui::View& view, platform::ui::Point viewPoint) const;
  platform::ui::Point moveTargetPoint(const KeyMappingItem& item, const std::set<KeyMappingDirection>& directions) const;
  void stopTapKeyMapping(const std::string& mappingID);
  void performKeyMappingMatch(const KeyMappingMatch& match, bool tapOnce);
  void releaseKeyMappingMatch(const KeyMappingMatch& match);
  void setMouseCursorCaptured(bool captured);

  Collaborators c_;
  KeyMappingInputState input_;
};

}  // namespace kz
