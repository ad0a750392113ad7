// Names of the sixteen wind directions of the console, by direction index:
// index i points i * 22.5 degrees clockwise from north.
#pragma once

namespace quorvel {

// clang-format off
inline constexpr const char* compass_points[16] = {
    "N", "NNE", "NE", "ENE", "E", "ESE", "SE", "SSE",
    "S", "SSW", "SW", "WSW", "W", "WNW", "NW", "NNW"};
// clang-format on

// The name for direction index 0 to 15; nullptr for any other index.
constexpr const char* compass_name(int index) {
  return index >= 0 && index < 16 ? compass_points[index] : nullptr;
}

static_assert(compass_name(5)[0] == 'E' && compass_name(5)[2] == 'E' &&
              compass_name(16) == nullptr);

}  // namespace quorvel
