// The console's history memory as the tests write it: records and the
// bookkeeping region packed into cells and bytes from the layout, by this
// code of the tests' own, never by the library's encoders.
#pragma once

#include <cstddef>
#include <ctime>
#include <set>
#include <utility>
#include <vector>

#include "emulator/emulator.h"
#include "tests/support/test.h"

namespace quorvel {

// `count` cells of a binary number, least significant first.
inline void put_binary(bytes& cells, int value, int count) {
  for (int i = 0; i < count; ++i)
    cells.push_back(static_cast<unsigned char>((value >> 4 * i) & 0xF));
}

// Cells as bytes, the even cell in the low half. An odd count is padded with `pad`.
inline bytes pack_cells(bytes cells, unsigned char pad = 0) {
  if (cells.size() % 2 != 0) cells.push_back(pad);
  bytes out;
  for (std::size_t k = 0; k < cells.size(); k += 2)
    out.push_back(static_cast<unsigned char>(cells[k] | cells[k + 1] << 4));
  return out;
}

// The fields of one stored record, as the console keeps them.
struct stored_record {
  int t;             // outdoor * 1000 + indoor, each tenths of °C + 300
  int p;             // indoor humidity * 10000 + pressure tenths mod 10000
  int humidity_out;  // two decimal cells: units, then tens (105 -> 5, 0xA)
  int rain;          // counts of 0.518 mm
  int wind;          // tenths of m/s
  int direction;     // 0 to 15
};

// The 19 cells of a record.
inline bytes record_cells(const stored_record& s) {
  bytes cells;
  put_binary(cells, s.t, 5);
  put_binary(cells, s.p, 5);
  cells.push_back(static_cast<unsigned char>(s.humidity_out % 10));
  cells.push_back(static_cast<unsigned char>(s.humidity_out / 10));
  put_binary(cells, s.rain, 3);
  put_binary(cells, s.wind, 3);
  cells.push_back(static_cast<unsigned char>(s.direction));
  return cells;
}

// The 10 bytes a read of the slot returns; `next` is the next slot's first cell.
inline bytes record_bytes(const stored_record& s, unsigned char next = 0) {
  return pack_cells(record_cells(s), next);
}

// A record for each slot, told apart by its indoor temperature: slot / 10 °C
// in the first generation, 20 °C more in each later one.
inline stored_record record_for(int slot, int generation = 0) {
  return {
      (10 * 10 + 300) * 1000 + (slot + 200 * generation + 300), 500132, 60, slot, 14, slot % 16};
}

// Writes record_for(slot, generation) into the ring's slot at 0x6C6.
inline void fill_slot(emulator::station& emu, int slot, int generation = 0) {
  emu.poke_nibbles(0x6C6 + 19 * slot, record_cells(record_for(slot, generation)));
}

// The bookkeeping region's fields as stored (the counts less one, the year
// as two digits).
struct stored_info {
  int count1, count2;                  // 12-bit
  int minute, hour, day, month, year;  // year: two digits
  int byte1, byte2;
};

// Its 10 bytes, as written at 0x6B2.
inline bytes info_bytes(const stored_info& s) {
  bytes cells;
  put_binary(cells, s.count1, 3);
  put_binary(cells, s.count2, 3);
  for (int v : {s.minute, s.hour, s.day, s.month, s.year}) {
    cells.push_back(static_cast<unsigned char>(v % 10));
    cells.push_back(static_cast<unsigned char>(v / 10));
  }
  put_binary(cells, s.byte1, 2);
  put_binary(cells, s.byte2, 2);
  return pack_cells(cells);
}

// The console's clock region as written at 0x23B: minute, hour, a cell the
// host never reads, day, month, two-digit year, a last unused cell.
inline bytes clock_bytes(int minute, int hour, int day, int month, int year) {
  bytes cells;
  for (int v : {minute, hour}) {
    cells.push_back(static_cast<unsigned char>(v % 10));
    cells.push_back(static_cast<unsigned char>(v / 10));
  }
  cells.push_back(0);
  for (int v : {day, month, year}) {
    cells.push_back(static_cast<unsigned char>(v % 10));
    cells.push_back(static_cast<unsigned char>(v / 10));
  }
  cells.push_back(0);
  return pack_cells(cells);
}

// Writes the console's clock and bookkeeping for this computer's present
// time, so that a program's own clock agrees with them: a record every 5
// minutes, the newest made 2 minutes ago (to the minute) in slot `slot`, the
// next in 3, 175 held. Returns the newest record's moment.
inline std::time_t present_bookkeeping(emulator::station& emu, int slot = 40) {
  const std::time_t now = std::time(nullptr);
  const std::time_t newest = now - now % 60 - 120;
  std::tm made{};
  localtime_r(&newest, &made);
  std::tm clock{};
  localtime_r(&now, &clock);
  emu.poke_bytes(0x6B2, info_bytes({4, 2, made.tm_min, made.tm_hour, made.tm_mday, made.tm_mon + 1,
                                    made.tm_year % 100, slot, 175}));
  emu.poke_bytes(0x23B, clock_bytes(clock.tm_min, clock.tm_hour, clock.tm_mday, clock.tm_mon + 1,
                                    clock.tm_year % 100));
  return newest;
}

// The (address, count) of each of `transactions`, in order: the reads, in a
// test that writes nothing.
inline std::vector<std::pair<int, int>> reads_of(
    const std::vector<emulator::transaction>& transactions) {
  std::vector<std::pair<int, int>> out;
  for (const emulator::transaction& t : transactions) out.emplace_back(t.address, t.count);
  return out;
}

// The ring slots whose 19 cells the reads among `transactions` covered, in
// the order their last cell came in; a slot touched by more than the one
// cell that ends a read of whole bytes counts too, as -1 - slot, so that a
// test sees every record read, whole or in part.
inline std::vector<int> slots_read(const std::vector<emulator::transaction>& transactions) {
  constexpr int ring = 0x6C6, cells_per_slot = 19, slots = 175;
  std::vector<int> order;
  std::set<int> cells;
  for (const emulator::transaction& tx : transactions) {
    if (tx.type != emulator::transaction::kind::read || tx.address < ring) continue;
    for (int cell = tx.address; cell < tx.address + 2 * tx.count; ++cell) {
      if (cell >= ring + cells_per_slot * slots || !cells.insert(cell).second) continue;
      const int slot = (cell - ring) / cells_per_slot;
      if ((cell - ring) % cells_per_slot == cells_per_slot - 1) order.push_back(slot);
    }
  }
  for (int slot = 0; slot < slots; ++slot) {
    int covered = 0;
    for (int c = 0; c < cells_per_slot; ++c)
      covered += static_cast<int>(cells.count(ring + cells_per_slot * slot + c));
    if (covered > 1 && covered < cells_per_slot) order.push_back(-1 - slot);
  }
  return order;
}

}  // namespace quorvel
