// The one replaceable point through which the library waits: sleep_long,
// sleep_short and the handshake back-off all end up here. Tests swap in a
// recorder so they can assert the durations without waiting them out.
#pragma once

namespace quorvel {

using sleeper = void (*)(long long microseconds);

// Waits `microseconds` through the current sleeper (by default a real sleep).
void pause_microseconds(long long microseconds);

// Installs `s` (nullptr restores the real sleep) and returns the previous one.
sleeper set_sleeper(sleeper s);

}  // namespace quorvel
