// Arbitrary bytes from the host into the fake console's protocol state
// machine, with fault settings taken from the input too. Each input gets a
// console core of its own, fed directly (no pty, no thread), so that no
// state carries over from one input to the next.
//
// Checked: the answers are what sent() shows and every byte received is
// recorded; every cell stays a nibble; every handshake is recorded; the
// transcript is well formed; and the transcript replayed on a copy of the
// memory gives every read the bytes it served and ends with the console's
// memory (faults on the line never touch the memory, a wrongly answered
// write value is not stored).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "emulator/console.h"
#include "fuzz/fuzz.h"

namespace {

using quorvel::fuzz::input;
using quorvel::fuzz::require;
namespace emu = quorvel::emulator;
using bytes = std::vector<unsigned char>;

int cell(const bytes& memory, int address) {
  return address >= 0 && address < emu::memory_cells ? memory[static_cast<std::size_t>(address)]
                                                     : 0;
}

void set_cell(bytes& memory, int address, int value) {
  if (address >= 0 && address < emu::memory_cells) {
    memory[static_cast<std::size_t>(address)] = static_cast<unsigned char>(value & 0x0F);
  }
}

// A memory of varied cells to start from, one of 16 by `pattern`.
bytes start_memory(std::uint8_t pattern) {
  bytes memory(static_cast<std::size_t>(emu::memory_cells));
  for (int a = 0; a < emu::memory_cells; ++a) {
    memory[static_cast<std::size_t>(a)] = static_cast<unsigned char>((a * 7 + pattern) & 0x0F);
  }
  return memory;
}

// A fresh console holding that memory: a copy of one made once, since filling
// 5 120 cells for every input would cost more than the protocol does.
emu::console fresh_console(std::uint8_t pattern) {
  static const std::vector<emu::console> prototypes = [] {
    std::vector<emu::console> all(16);
    for (std::uint8_t p = 0; p < 16; ++p) all[p].poke_nibbles(0, start_memory(p));
    return all;
  }();
  return prototypes[pattern & 0x0F];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  input in{data, size};
  emu::faults f;
  const std::uint8_t which = in.byte();
  if (which & 0x01) f.bad_checksum_reads = in.byte() % 4;
  if (which & 0x02) {
    f.wrong_ack_position = in.byte() % 24 - 1;
    f.wrong_ack_transactions = in.byte() % 4;
    f.wrong_ack_address = in.byte() % 2 ? -1 : in.byte() | in.byte() << 8;
  }
  if (which & 0x04) f.silent_bytes = in.byte() % 8;
  if (which & 0x08) f.silent = in.byte() % 4 == 0;
  if (which & 0x10) {
    f.noise_before_handshake = in.byte() % 5;
    f.noise_byte = in.byte();
  }
  if (which & 0x20) {
    f.random_fault_rate = (in.byte() % 17) / 16.0;
    f.random_seed = in.byte();
  }
  const std::uint8_t pattern = in.byte();
  const bytes host(in.data, in.data + in.size);

  emu::console console = fresh_console(pattern);
  bytes memory = console.peek_nibbles(0, emu::memory_cells);
  console.set_faults(f);

  const bytes answers = console.feed(host);

  require(console.sent() == answers, "answers and sent() differ");
  require(console.received() == host, "received() is not what came in");
  const std::size_t per_byte = 2 * (17 + static_cast<std::size_t>(f.noise_before_handshake));
  require(answers.size() <= per_byte * host.size(), "more answers than any input asks for");
  if (!f.silent && f.silent_bytes == 0) {
    require(console.handshakes() == std::count(host.begin(), host.end(), 0x06),
            "a handshake went unrecorded");
  }

  for (const emu::event& e : console.transcript()) {
    if (e.type != emu::event::kind::transaction) continue;
    const emu::transaction& tx = e.tx;
    require(tx.address >= 0, "negative address");
    if (tx.type == emu::transaction::kind::read) {
      require(tx.count >= 1 && tx.count <= 15, "read count");
      require(tx.values.size() == (tx.complete ? static_cast<std::size_t>(tx.count) : 0u),
              "read values");
      for (int k = 0; k < static_cast<int>(tx.values.size()); ++k) {
        const int a = tx.address + 2 * k;
        const int stored = cell(memory, a) | cell(memory, a + 1) << 4;
        require(tx.values[static_cast<std::size_t>(k)] == stored, "read served other bytes");
      }
      continue;
    }
    require(tx.values.size() == static_cast<std::size_t>(tx.count) && tx.count >= 1,
            "write values");
    const bool nibbles = tx.encode == 0x42;
    require(nibbles || tx.encode == 0x12 || tx.encode == 0x32, "write encode");
    // A value answered wrongly is the last one and was not stored.
    const std::size_t stored = tx.complete ? tx.values.size() : tx.values.size() - 1;
    for (std::size_t i = 0; i < tx.values.size(); ++i) {
      const int v = tx.values[i];
      require(v < (nibbles ? 16 : 4), "write value range");
      if (i >= stored) continue;
      if (nibbles) {
        set_cell(memory, tx.address + static_cast<int>(i), v);
      } else if (tx.encode == 0x12) {
        set_cell(memory, tx.address, cell(memory, tx.address) | 1 << v);
      } else {
        set_cell(memory, tx.address, cell(memory, tx.address) & ~(1 << v));
      }
    }
  }
  // The replayed memory holds nibbles only, so equal memories also mean
  // that every cell of the console stayed a nibble.
  require(console.peek_nibbles(0, emu::memory_cells) == memory,
          "memory differs from the transcript replayed");
  return 0;
}
