#pragma once

#include "platform/result.h"

#include <cstdint>
#include <vector>

namespace kz::platform {

// Encodes width × height pixels of 8-bit RGBA, row after row without padding, as a lossy WebP image; quality is
// clamped to 0..100.
Result<std::vector<std::uint8_t>> encodeRGBAAsWebP(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                                   std::uint32_t height, std::int32_t quality);

}  // namespace kz::platform
