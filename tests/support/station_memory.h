// The console memory that the logger's tests and the checked reading's start
// from, written out byte by byte: every region of the row holds a valid,
// consistent value (the dew point agrees with the outdoor temperature and
// humidity, the rain of the last hour is within that of the last 24 hours,
// and that within the total).
#pragma once

#include "emulator/emulator.h"

namespace quorvel {

inline void fill_station(emulator::station& emu) {
  emu.poke_bytes(0x346, {0x47, 0x52});  // indoor 52.47 - 30 = 22.47 °C
  emu.poke_bytes(0x373, {0x50, 0x26});  // outdoor 26.50 - 30 = -3.50 °C
  emu.poke_bytes(0x3CE, {0x84, 0x22});  // dew point 22.84 - 30 = -7.16 °C
  emu.poke_bytes(0x3FB, {0x45});        // indoor humidity 45 %
  emu.poke_bytes(0x419, {0x80});        // outdoor humidity 80 %
  // Wind: status 00, speed 0x02C = 4.4 m/s, direction 10 (SW), five more.
  emu.poke_bytes(0x527, {0x00, 0x2C, 0xA0, 0x76, 0x98, 0x0B});
  emu.poke_bytes(0x3A0, {0x80, 0x24});        // wind chill 24.80 - 30 = -5.20 °C
  emu.poke_bytes(0x4B4, {0x20, 0x01, 0x00});  // rain 1 h: 1.20 mm
  emu.poke_bytes(0x497, {0x34, 0x12, 0x00});  // rain 24 h: 12.34 mm
  emu.poke_bytes(0x4D2, {0x56, 0x34, 0x12});  // rain total: 1234.56 mm
  emu.poke_bytes(0x5E2, {0x35, 0x01, 0x01});  // relative pressure 1013.5 hPa
  emu.poke_bytes(0x26B, {0x12});              // tendency 1 (Rising), forecast 2 (Sunny)
}

}  // namespace quorvel
