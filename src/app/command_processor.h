#pragma once

#include "platform/notification_center.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace kz {

// Turns a chosen aspect ratio into the in-process command that the player windows observe; holds no state.
namespace CommandProcessor {

inline constexpr const char* kAspectRatioCommandNotification = "aspectRatioCommand";

enum class AspectRatio { portrait_9_16, portrait_3_4, square, landscape_4_3, landscape_16_9, landscape_21_9 };

inline constexpr std::array<AspectRatio, 6> kAllAspectRatios{
    AspectRatio::portrait_9_16,  AspectRatio::portrait_3_4,   AspectRatio::square,
    AspectRatio::landscape_4_3,  AspectRatio::landscape_16_9, AspectRatio::landscape_21_9};

// "9:16", "3:4", "1:1", "4:3", "16:9", "21:9".
std::string_view rawValue(AspectRatio ratio);
// Width divided by height.
double ratio(AspectRatio ratio);

// Posts the command with the ratio and the target device ("deviceID"; 0 means every player window). Synchronous:
// every observing window has handled it when this returns.
void sendAspectRatioCommand(platform::NotificationCenter& center, AspectRatio ratio, std::int64_t deviceID);

}  // namespace CommandProcessor

}  // namespace kz
