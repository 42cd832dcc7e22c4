#pragma once

#include "platform/ui/view.h"
#include "player/player_window_state.h"

#include <functional>

namespace kz {

// Lays out a player window's content: the video area with the video and its connection overlay (a spinner and a
// reconnect button that calls `reconnect`), the button column on the right, the bar below and the closed key-mapping
// panel. The video's own constraints are the sizing's.
PlayerWindowViews buildPlayerWindowViews(platform::ui::View& content, std::function<void()> reconnect);

}  // namespace kz
