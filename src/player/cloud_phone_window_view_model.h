#pragma once

#include <cstdint>
#include <string>

namespace kz {

// What a player window shows of its device beside the video: its shape and turn, the pin, the quality's title and
// the last round-trip time.
struct CloudPhoneWindowViewModel {
  double currentAspectRatio = 0.5625;
  double currentRotation = 0;
  bool isLandscape = false;
  bool isPinned = false;
  std::string currentQuality = "高清";
  std::int64_t currentRTT = 0;
};

}  // namespace kz
