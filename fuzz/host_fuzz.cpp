// The host's side of the protocol against a console that answers arbitrary
// bytes. The input chooses one call (read_data, write_data, read_safe,
// write_safe, reset_06 or initialize) and its arguments; the rest of it is
// everything the console says, replayed from the other end of a socket pair
// and then ended, so that a read past it sees the end at once instead of
// waiting out a line timeout. (A socket has no input queue to flush, so the
// handshake's flush discards nothing here: every byte of the input is heard.)
// A thread takes in what the host sends as it sends it: a socket charges each
// one-byte write far more than a byte against its buffer, and a host that
// wrote a few hundred bytes into a full one would block for good. A host
// write still waits for room whenever that thread falls behind (a loaded
// machine), and libFuzzer's own timer for -timeout (SIGALRM, installed
// without SA_RESTART, every timeout / 2 + 1 seconds) may then interrupt it:
// the library repeats an interrupted write as it repeats a read, and so does
// every read and write here, so that no input's outcome depends on the
// machine's load or on when the timer fires.
//
// The sleeper records the handshake's back-off instead of sleeping, and at
// the last back-off, where the handshake would end the process, it throws to
// end the call instead.
//
// Each call is checked against a model of the protocol written out here: the
// result, the bytes the host sent, how many bytes it took in, the back-off it
// slept and what it left in the caller's buffers. The buffers are heap blocks
// of exactly their documented size, so that an overrun is reported by
// AddressSanitizer.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "fuzz/fuzz.h"
#include "station/sleep.h"
#include "station/station.h"

namespace {

using quorvel::fuzz::require;
using bytes = std::vector<unsigned char>;

// Thrown at the handshake's last back-off, where the process would end.
struct gave_up {};

constexpr int reset_attempts = 100;
constexpr long long backoff_step_us = 50000;
constexpr long long last_backoff_us = (reset_attempts - 1) * backoff_step_us;
constexpr int attempts = 50;
constexpr int write_buffer = 80;
constexpr std::size_t max_console_bytes = 16384;  // well inside a socket's buffer

std::vector<long long> slept;  // the sleeper is a plain function

void record_sleep(long long microseconds) {
  slept.push_back(microseconds);
  if (microseconds == last_backoff_us) throw gave_up{};
}

// ---------------------------------------------------------------------------
// The model: the protocol's rules, byte by byte
// ---------------------------------------------------------------------------

struct model {
  const bytes& console;  // everything the console says, in order
  std::size_t heard = 0;
  bytes sent;
  std::vector<long long> sleeps;

  bool hear(unsigned char& b) {
    if (heard == console.size()) return false;
    b = console[heard++];
    return true;
  }

  void reset() {
    for (int attempt = 0; attempt < reset_attempts; ++attempt) {
      sent.push_back(0x06);
      unsigned char b = 0;
      while (hear(b)) {
        if (b == 0x02) return;
      }
      sleeps.push_back(attempt * backoff_step_us);
      if (attempt == reset_attempts - 1) throw gave_up{};
    }
  }

  bool exchange(unsigned char out, unsigned char answer) {
    sent.push_back(out);
    unsigned char b = 0;
    return hear(b) && b == answer;
  }

  // 0x82 + 4 x nibble, most significant first, each answered 16 x k + nibble.
  bool address(int a, unsigned char* command) {
    for (int k = 0; k < 4; ++k) {
      const int nibble = (a >> (12 - 4 * k)) & 0xF;
      command[k] = static_cast<unsigned char>(0x82 + 4 * nibble);
    }
    for (int k = 0; k < 4; ++k) {
      const int nibble = (a >> (12 - 4 * k)) & 0xF;
      if (!exchange(command[k], static_cast<unsigned char>(16 * k + nibble))) return false;
    }
    return true;
  }

  int read_data(int a, int n, unsigned char* data, unsigned char* command) {
    unsigned char address_bytes[4];
    for (int k = 0; k < 4; ++k) {
      command[k] = static_cast<unsigned char>(0x82 + 4 * ((a >> (12 - 4 * k)) & 0xF));
    }
    command[4] = static_cast<unsigned char>(0xC2 + 4 * n);
    if (!address(a, address_bytes)) return -1;
    sent.push_back(command[4]);
    unsigned char answer = 0;
    if (!hear(answer)) return -1;
    if (answer != static_cast<unsigned char>(0x30 + n)) {
      // Every byte is there at once: the answer came promptly, and the
      // host takes in what a read would send after it (fewer: the console
      // may have written), M + 1 after 0x30 + M when that is fewer.
      int following = n + 1;
      if (answer > 0x30 && answer <= 0x3F) following = std::min(following, answer - 0x30 + 1);
      unsigned char b = 0;
      for (int i = 0; i < following && hear(b); ++i) {
      }
      return -1;
    }
    unsigned sum = 0;
    for (int i = 0; i < n; ++i) {
      if (!hear(data[i])) return -1;
      sum += data[i];
    }
    unsigned char checksum = 0;
    if (!hear(checksum)) return -1;
    return checksum == static_cast<unsigned char>(sum) ? n : -1;
  }

  int write_data(int a, int n, unsigned char encode, const unsigned char* values,
                 unsigned char* command) {
    for (int k = 0; k < 4; ++k) {
      command[k] = static_cast<unsigned char>(0x82 + 4 * ((a >> (12 - 4 * k)) & 0xF));
    }
    if (n > write_buffer) return -1;
    const unsigned char base = encode == 0x12 ? 0x04 : encode == 0x32 ? 0x0C : 0x10;
    unsigned char address_bytes[4];
    if (!address(a, address_bytes)) return -1;
    for (int i = 0; i < n; ++i) {
      const auto out = static_cast<unsigned char>(encode + 4 * values[i]);
      if (!exchange(out, static_cast<unsigned char>(base + values[i]))) return -1;
      command[4 + i] = out;
    }
    return n > 0 ? n : 0;
  }

  int read_safe(int a, int n, unsigned char* data, unsigned char* command) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
      reset();
      if (read_data(a, n, data, command) == n) return n;
    }
    return -1;
  }

  int write_safe(int a, int n, unsigned char encode, const unsigned char* values,
                 unsigned char* command) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
      reset();
      if (write_data(a, n, encode, values, command) == n) return n;
    }
    return -1;
  }

  int initialize() {
    constexpr int sends[] = {1, 2, 1, 1};
    unsigned char answer = 0;
    for (const int s : sends) {
      for (int i = 0; i < s; ++i) sent.push_back(0x06);
      if (!hear(answer)) return 0;
    }
    return answer == 0x02 ? 1 : 0;
  }
};

// ---------------------------------------------------------------------------
// One call on both sides
// ---------------------------------------------------------------------------

enum class call { read_data, write_data, read_safe, write_safe, reset, initialize };
constexpr int calls = 6;

struct outcome {
  int result = 0;
  bool gave_up = false;
};

// A block of exactly n bytes (n may be 0), filled with a mark.
std::unique_ptr<unsigned char[]> block(int n) {
  auto b = std::make_unique<unsigned char[]>(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) b[static_cast<std::size_t>(i)] = 0xA5;
  return b;
}

bool same(const unsigned char* a, const unsigned char* b, int n) {
  for (int i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

struct line {
  int host = -1;
  int console = -1;
  line() {
    int fds[2];
    require(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "socketpair");
    host = fds[0];
    console = fds[1];
  }
  ~line() {
    close(host);
    close(console);
  }
  line(const line&) = delete;
  line& operator=(const line&) = delete;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const auto chosen = static_cast<call>(data[0] % calls);
  const int address = data[1] | data[2] << 8 | (data[3] & 0x0F) << 16;  // bits above 15 too
  std::size_t used = 4;
  const int count_byte = used < size ? data[used++] : 0;
  const bool writing = chosen == call::write_data || chosen == call::write_safe;
  const int count = writing ? count_byte % 91 : count_byte % 32;  // past both limits
  constexpr unsigned char encodes[] = {0x42, 0x12, 0x32, 0x00, 0xFF};
  const unsigned char encode = encodes[(used < size ? data[used++] : 0) % 5];
  bytes values;
  if (writing) {
    for (int i = 0; i < count; ++i) values.push_back(used < size ? data[used++] : 0);
  }
  const bytes console(data + used, data + std::min(size, used + max_console_bytes));

  // The console's side: everything it says is on the line, then it falls silent.
  line l;
  for (std::size_t off = 0; off < console.size();) {
    const ssize_t n = write(l.console, console.data() + off, console.size() - off);
    if (n < 0 && errno == EINTR) continue;
    require(n > 0, "console write");
    off += static_cast<std::size_t>(n);
  }
  shutdown(l.console, SHUT_WR);
  bytes sent;
  std::thread listener([&] {
    unsigned char buffer[4096];
    for (;;) {
      const ssize_t n = read(l.console, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      sent.insert(sent.end(), buffer, buffer + n);
    }
  });

  const int command_size = writing ? 4 + count : 5;
  auto command = block(command_size);
  auto expected_command = block(command_size);
  auto read_buffer = block(count);
  auto expected_read = block(count);

  slept.clear();
  const quorvel::sleeper previous = quorvel::set_sleeper(record_sleep);
  outcome real;
  try {
    switch (chosen) {
      case call::read_data:
        real.result = quorvel::read_data(l.host, address, count, read_buffer.get(), command.get());
        break;
      case call::write_data:
        real.result =
            quorvel::write_data(l.host, address, count, encode, values.data(), command.get());
        break;
      case call::read_safe:
        real.result = quorvel::read_safe(l.host, address, count, read_buffer.get(), command.get());
        break;
      case call::write_safe:
        real.result =
            quorvel::write_safe(l.host, address, count, encode, values.data(), command.get());
        break;
      case call::reset:
        quorvel::reset_06(l.host);
        break;
      case call::initialize:
        real.result = quorvel::initialize(l.host);
        break;
    }
  } catch (const gave_up&) {
    real.gave_up = true;
  }
  quorvel::set_sleeper(previous);

  model m{console, 0, {}, {}};
  outcome expected;
  try {
    switch (chosen) {
      case call::read_data:
        expected.result = m.read_data(address, count, expected_read.get(), expected_command.get());
        break;
      case call::write_data:
        expected.result =
            m.write_data(address, count, encode, values.data(), expected_command.get());
        break;
      case call::read_safe:
        expected.result = m.read_safe(address, count, expected_read.get(), expected_command.get());
        break;
      case call::write_safe:
        expected.result =
            m.write_safe(address, count, encode, values.data(), expected_command.get());
        break;
      case call::reset:
        m.reset();
        break;
      case call::initialize:
        expected.result = m.initialize();
        break;
    }
  } catch (const gave_up&) {
    expected.gave_up = true;
  }

  int unread = 0;
  require(ioctl(l.host, FIONREAD, &unread) == 0, "FIONREAD");
  shutdown(l.host, SHUT_WR);  // the listener sees the end of what the host sent
  listener.join();

  require(real.gave_up == expected.gave_up, "gave up differently");
  require(real.gave_up || real.result == expected.result, "result");
  require(sent == m.sent, "bytes sent");
  require(console.size() - static_cast<std::size_t>(unread) == m.heard, "bytes taken in");
  require(slept == m.sleeps, "back-off");
  require(same(command.get(), expected_command.get(), command_size), "command bytes");
  require(same(read_buffer.get(), expected_read.get(), count), "read data");
  return 0;
}
