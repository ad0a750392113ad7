// The settings of the serial line, built apart from the device so that they
// can be inspected. Only the link and its test include this header: it is
// the one place that needs <termios.h>.
#pragma once

#include <termios.h>

namespace quorvel {

// The console's line: 2400 baud, 8N1, raw, reads bounded by one second.
// Pure: builds the record from zero and touches no device.
termios line_settings();

}  // namespace quorvel
