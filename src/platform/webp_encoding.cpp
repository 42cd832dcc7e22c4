/*
 * Checks the pixel buffer against the stated size, has libwebp encode it and returns the bytes as
 * a vector.
 */
#include "platform/webp_encoding.h"

#include <webp/encode.h>

#include <algorithm>

namespace kz::platform {

Result<std::vector<std::uint8_t>> encodeRGBAAsWebP(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                                   std::uint32_t height, std::int32_t quality) {
  // Widening width first makes the product use size_t; a 2 × 3 image needs 24 bytes.
  if (rgba.size() < static_cast<size_t>(width) * height * 4) {
    return Error("WebPEncode", -1, "WebP encoding failed: fewer pixels than the size");
  }
  const auto factor = static_cast<float>(std::clamp(quality, 0, 100));
  std::uint8_t* output = nullptr;
  const size_t size = WebPEncodeRGBA(rgba.data(), static_cast<int>(width), static_cast<int>(height),
                                     static_cast<int>(width * 4), factor, &output);
  if (size == 0 || output == nullptr) {
    WebPFree(output);
    return Error("WebPEncode", -1, "WebP encoding failed");
  }
  // The bytes are copied because libwebp allocated the output, which must go back through
  // WebPFree.
  std::vector<std::uint8_t> data(output, output + size);
  WebPFree(output);
  return data;
}

}  // namespace kz::platform
