#pragma once

#include "player/cloud_phone_window_view_model.h"
#include "player/player_window_views.h"
#include "player/shown_device.h"

namespace kz {

// Everything a player window keeps about what it shows, in the pieces its parts are given: each part takes only the
// pieces it uses, const where it only reads them. The window owns it.
struct PlayerWindowState {
  ShownDevice shownDevice;
  CloudPhoneWindowViewModel viewModel;
  PlayerWindowViews views;
};

}  // namespace kz
