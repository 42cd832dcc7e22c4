#pragma once

#include "kzclient/kz_client.h"
#include "platform/result.h"

#include <cstdint>
#include <vector>

namespace kz {

// Colour bars over a grey ramp, the picture the simulated framework shows in place of a device screen. Sizes are
// clamped to 16..2048 so a careless request cannot make a huge allocation.
KZVideoFrame makeTestPatternFrame(std::uint32_t width, std::uint32_t height);

// Encodes the frame as a lossy WebP image; quality is clamped to 0..100.
platform::Result<std::vector<std::uint8_t>> encodeWebP(const KZVideoFrame& frame, std::int32_t quality);

}  // namespace kz
