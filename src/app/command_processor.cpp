/*
 * Gives each aspect ratio its text and its number, and posts the number to the player windows as a
 * notification.
 */
#include "app/command_processor.h"

namespace kz::CommandProcessor {

std::string_view rawValue(AspectRatio value) {
  switch (value) {
    case AspectRatio::portrait_9_16: return "9:16";
    case AspectRatio::portrait_3_4: return "3:4";
    case AspectRatio::square: return "1:1";
    case AspectRatio::landscape_4_3: return "4:3";
    case AspectRatio::landscape_16_9: return "16:9";
    case AspectRatio::landscape_21_9: return "21:9";
  }
  // Reached only by a value that is no enumerator, such as a cast integer; without a default case,
  // compilers can warn about a missing one.
  return "";
}

double ratio(AspectRatio value) {
  switch (value) {
    case AspectRatio::portrait_9_16: return 0.5625;
    case AspectRatio::portrait_3_4: return 0.75;
    case AspectRatio::square: return 1.0;
    case AspectRatio::landscape_4_3: return 4.0 / 3.0;
    case AspectRatio::landscape_16_9: return 16.0 / 9.0;
    case AspectRatio::landscape_21_9: return 7.0 / 3.0;
  }
  return 1.0;
}

void sendAspectRatioCommand(platform::NotificationCenter& center, AspectRatio value, std::int64_t deviceID) {
  // The payload carries the quotient, not the text: 16:9 travels as about 1.778.
  center.post(kAspectRatioCommandNotification, {{"aspectRatio", ratio(value)}, {"deviceID", deviceID}});
}

}  // namespace kz::CommandProcessor
