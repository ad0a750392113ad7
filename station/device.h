// The calls through which every transaction byte moves: read_device and
// write_device (station.h), a read with a shorter wait than the line's, the
// discard of unread input before a handshake, and what tells a line gone. They live in
// station/device.cpp, apart from the opening and the handshake, so that a program can link the
// library with a line of its own in their place (bench/virtual_line.cpp runs the host against a
// simulated wire without a terminal).
#pragma once

#include <string>

#include "station/protocol.h"

namespace quorvel {

// Drops every byte received and not yet read.
void discard_input(station_handle ws);

// Why the line can carry nothing more after a failed handshake whose write
// or read failed with `error` (0 for none): a hang-up, a device gone, its
// file removed; null while a console may still answer on it.
const char* line_gone(station_handle ws, int error);

// The device's path as the process holds it, for a message.
std::string device_path(station_handle ws);

// As read_device, but waits at most `milliseconds` for the first byte
// instead of the line's one second: 0 when none came by then.
int read_device_within(station_handle ws, unsigned char* buffer, int count, int milliseconds);

}  // namespace quorvel
