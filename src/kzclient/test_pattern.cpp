/*
 * Paints a fixed opaque RGBA picture pixel by pixel and passes frames on to the WebP encoder. Its
 * size is clamped before anything else is computed, so callers must read the size from the frame,
 * not from their request.
 */
#include "kzclient/test_pattern.h"

#include "platform/webp_encoding.h"

#include <algorithm>
#include <array>

namespace kz {

namespace {

constexpr std::uint32_t kMinimumSide = 16;
constexpr std::uint32_t kMaximumSide = 2048;

constexpr std::array<std::array<std::uint8_t, 3>, 8> kBars = {{
    {235, 235, 235},
    {235, 235, 16},
    {16, 235, 235},
    {16, 235, 16},
    {235, 16, 235},
    {235, 16, 16},
    {16, 16, 235},
    {16, 16, 16},
}};

}  // namespace

KZVideoFrame makeTestPatternFrame(std::uint32_t width, std::uint32_t height) {
  KZVideoFrame frame;
  frame.width = std::clamp(width, kMinimumSide, kMaximumSide);
  frame.height = std::clamp(height, kMinimumSide, kMaximumSide);
  frame.stride = frame.width * 4;
  frame.rgba.resize(static_cast<size_t>(frame.width) * frame.height * 4);
  // The upper two thirds hold the bars, the rest a grey ramp from black to white.
  const std::uint32_t barsHeight = frame.height * 2 / 3;
  for (std::uint32_t y = 0; y < frame.height; ++y) {
    for (std::uint32_t x = 0; x < frame.width; ++x) {
      std::uint8_t* pixel = &frame.rgba[(static_cast<size_t>(y) * frame.width + x) * 4];
      if (y < barsHeight) {
        // Scaling before dividing spreads the bars over widths that are not multiples of 8, and x
        // < width keeps the index below 8: at width 20, x = 19 gives 152 / 20 = 7.
        const auto& bar = kBars[static_cast<size_t>(x) * kBars.size() / frame.width];
        std::copy(bar.begin(), bar.end(), pixel);
      } else {
        // Dividing by width - 1 lets the last column reach full white: at width 16, x = 15 gives
        // 255.
        const auto grey = static_cast<std::uint8_t>(x * 255 / std::max<std::uint32_t>(1, frame.width - 1));
        pixel[0] = pixel[1] = pixel[2] = grey;
      }
      pixel[3] = 255;
    }
  }
  return frame;
}

platform::Result<std::vector<std::uint8_t>> encodeWebP(const KZVideoFrame& frame, std::int32_t quality) {
  // The stride is not passed on, so rows must be packed without gaps.
  return platform::encodeRGBAAsWebP(frame.rgba, frame.width, frame.height, quality);
}

}  // namespace kz
