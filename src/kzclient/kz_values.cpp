/*
 * Writes a size as text: 720 by 1280 gives "{720, 1280}".
 */
#include "kzclient/kz_values.h"

#include <fmt/format.h>

namespace kz {

std::string KZSizeObc::description() const { return fmt::format("{{{}, {}}}", width, height); }

}  // namespace kz
