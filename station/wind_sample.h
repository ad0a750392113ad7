// Sampling of the wind block, shared by the wind readers and the wind reset.
#pragma once

#include "station/protocol.h"

namespace quorvel {

inline constexpr int wind_samples = 20;
inline constexpr int wind_pause_seconds = 10;

// Reads the wind block (`bytes` is 3 or 6) into `block`, taking up to 20
// samples and sleeping 10 s after each invalid one. Returns true when the
// sample left in `block` is valid, false when all 20 were invalid.
bool sample_wind(station_handle ws, int bytes, unsigned char* block);

}  // namespace quorvel
