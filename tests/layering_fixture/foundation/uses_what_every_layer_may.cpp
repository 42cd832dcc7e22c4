// The standard library, JSON, fmt, ICU and the project's own lower layers: the layering check must let these pass.
#include "platform/clock.h"

#include <cstdio>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <string>
#include <unicode/uchar.h>

std::string described(int value) { return fmt::format("{}", nlohmann::json(value).dump()); }
