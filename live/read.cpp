/*
 * Makes one console read in a forked child and brings the result back over two pipes: one carries
 * a lock mark and then the packed reading, the other whatever the child prints. The child opens
 * the line, sends the mark, reads, packs and exits, while the parent polls both pipes and the stop
 * descriptor against a deadline. The end of the result pipe ends the parent's wait; it then reaps
 * the child, and the exit status decides whether the record is unpacked or the printed text
 * becomes the failure.
 */
#include "live/read.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "config/config.h"
#include "fs/unique_fd.h"
#include "net/net.h"
#include "publish/publish.h"
#include "station/station.h"

namespace quorvel::live {
namespace {

// The child's first byte: the line is open and locked.
constexpr char locked_mark = 'L';

// The most of what a child prints that is kept for the message, and of a
// reading's record that is taken.
constexpr std::size_t max_messages = 4096;
constexpr std::size_t max_record = 256 * 1024;

static_assert(std::is_trivially_copyable_v<current_readings>,
              "a reading crosses the pipe as its bytes");

// Four bytes in the machine's own order; take_number is the inverse.
void put_number(std::string& out, std::uint32_t n) {
  out.append(reinterpret_cast<const char*>(&n), sizeof n);
}

bool take_number(std::string_view& in, std::uint32_t* n) {
  if (in.size() < sizeof *n) return false;
  std::memcpy(n, in.data(), sizeof *n);
  in.remove_prefix(sizeof *n);
  return true;
}

// The reading as its bytes, the retries, then each warning with its length.
// Parent and child are one program: the layout is the same on both sides.
std::string record_of(const current_read& read) {
  std::string out(reinterpret_cast<const char*>(&read.values), sizeof read.values);
  // Two counts of four bytes follow the values. With two warnings of 10 and 20 bytes the record is
  // 8 + 14 + 24 = 46 bytes longer than the values alone.
  put_number(out, static_cast<std::uint32_t>(read.link_retries));
  put_number(out, static_cast<std::uint32_t>(read.warnings.size()));
  for (const std::string& w : read.warnings) {
    put_number(out, static_cast<std::uint32_t>(w.size()));
    out += w;
  }
  return out;
}

// Undoes record_of. Each length is checked against what is left before it is used, so a record cut
// short gives false, as do bytes left over. By then the values may be overwritten and warnings
// appended, so pass a fresh reading and ignore it on false.
bool read_of(std::string_view in, current_read* read) {
  if (in.size() < sizeof read->values) return false;
  std::memcpy(&read->values, in.data(), sizeof read->values);
  in.remove_prefix(sizeof read->values);
  std::uint32_t retries = 0, count = 0;
  if (!take_number(in, &retries) || !take_number(in, &count)) return false;
  read->link_retries = static_cast<int>(retries);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t length = 0;
    if (!take_number(in, &length) || in.size() < length) return false;
    read->warnings.emplace_back(in.substr(0, length));
    in.remove_prefix(length);
  }
  return in.empty();
}

// A pipe may take only part of a long record, so the loop goes on from where the last write
// stopped; an interrupted write is repeated.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The library ends the process where the console fails for good; the child
// then ends at once, as exit's status says, without the handlers and
// destructors of the program it was copied from.
void end_child(int status, void*) {
  // _exit does not flush stdio, and text bound for a pipe is normally still buffered here; without
  // this the message would be lost.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

[[noreturn]] void child(const station_config& config, current_set set,
                        const current_readings* previous, int result_fd, int message_fd) {
  // The signal mask is inherited over fork. The service holds the stop signals back, and the child
  // would otherwise keep them blocked too.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) signal(s, SIG_DFL);
  // What the library prints before it ends the process becomes the message.
  dup2(message_fd, STDOUT_FILENO);
  dup2(message_fd, STDERR_FILENO);
  // Exit handlers run last registered first, so this one comes ahead of those inherited from the
  // parent.
  on_exit(end_child, nullptr);
  const station_handle ws = open_weatherstation(config.serial_device);
  // Sent once the open has returned: this byte makes the parent change from the line's limit to
  // the read's.
  if (!write_all(result_fd, std::string_view(&locked_mark, 1))) _exit(1);
  const current_read read = publish::read_values(ws, config, set, previous);
  close_weatherstation(ws);
  // Status 0 is kept for a record written in full; the parent does not unpack one after any other
  // status.
  const bool handed = write_all(result_fd, record_of(read));
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(handed ? 0 : 1);
}

// What the child printed, in one line: its lines joined by "; ".
std::string message_line(std::string_view printed) {
  std::string line;
  while (!printed.empty()) {
    // A last line without a line end runs to the end of the text. "a\r\n\nb" becomes "a; b": the
    // empty line is dropped.
    const std::size_t end = std::min(printed.find('\n'), printed.size());
    std::string_view part = printed.substr(0, end);
    while (!part.empty() && (part.back() == '\r' || part.back() == ' ')) part.remove_suffix(1);
    if (!part.empty()) line += (line.empty() ? "" : "; ") + std::string(part);
    printed.remove_prefix(std::min(end + 1, printed.size()));
  }
  return printable_text(line);
}

std::string how_it_ended(int status) {
  if (WIFEXITED(status)) {
    return "the reading process ended with status " + std::to_string(WEXITSTATUS(status));
  }
  if (WIFSIGNALED(status)) {
    return "the reading process was killed by signal " + std::to_string(WTERMSIG(status));
  }
  return "the reading process ended";
}

// Whole seconds, rounded down: the default line wait of six minutes reads "360 s".
std::string seconds_text(std::chrono::milliseconds limit) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) + " s";
}

// none_yet means that the descriptor is still good but gave nothing now; end covers both the end
// of the pipe and a read error.
enum class taken { some, none_yet, end };

// Takes what is there on `fd` into `into`, keeping at most `cap` bytes.
taken take_from(int fd, std::string& into, std::size_t cap) {
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n < 0) return errno == EINTR || errno == EAGAIN ? taken::none_yet : taken::end;
  if (n == 0) return taken::end;
  // Bytes past the cap are read and dropped, so that a talkative child never blocks on a full
  // pipe. With a cap of 4096 and 4000 held, a read of 500 keeps 96.
  into.append(buffer, std::min(static_cast<std::size_t>(n), cap - std::min(cap, into.size())));
  return taken::some;
}

}  // namespace

line_read read_in_child(const station_config& config, current_set set, const read_limits& limits,
                        int stop, const current_readings* previous) {
  line_read out;
  int result_pipe[2], message_pipe[2];
  if (pipe2(result_pipe, O_CLOEXEC) != 0) {
    out.failure = std::string("cannot make a pipe: ") + std::strerror(errno);
    return out;
  }
  fs::unique_fd result_in(result_pipe[0]), result_out(result_pipe[1]);
  if (pipe2(message_pipe, O_CLOEXEC) != 0) {
    out.failure = std::string("cannot make a pipe: ") + std::strerror(errno);
    return out;
  }
  fs::unique_fd message_in(message_pipe[0]), message_out(message_pipe[1]);
  // Nothing buffered may be written twice, by the child as well.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    out.failure = std::string("cannot start a reading process: ") + std::strerror(errno);
    return out;
  }
  if (pid == 0) child(config, set, previous, result_out.get(), message_out.get());
  // The parent must give up its own write ends, or the pipes would never report their end and the
  // loop would run into the deadline.
  result_out.reset();
  message_out.reset();

  std::string record, messages;
  bool locked = false, result_open = true, messages_open = true, killed = false;
  // The steady clock keeps the limits right when the system time is set meanwhile.
  auto deadline = std::chrono::steady_clock::now() + limits.line_wait;
  while (result_open) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      out.failure = locked ? "the console gave no reading within " + seconds_text(limits.read)
                           : "the line stayed locked by another program for " +
                                 seconds_text(limits.line_wait);
      killed = true;
      break;
    }
    // poll skips a negative descriptor. That covers a call without a stop descriptor, and a
    // message pipe already at its end, which would otherwise wake every turn.
    pollfd fds[3] = {{result_in.get(), POLLIN, 0},
                     {messages_open ? message_in.get() : -1, POLLIN, 0},
                     {stop, POLLIN, 0}};
    // Capping the wait at a minute keeps the count within an int; a longer limit just takes more
    // turns.
    const int ready = poll(fds, 3, static_cast<int>(std::min<long long>(left.count(), 60000)));
    if (ready < 0 && errno != EINTR) {
      out.failure = std::string("cannot wait for the reading process: ") + std::strerror(errno);
      killed = true;
      break;
    }
    // A timeout or an interrupted poll leaves nothing to look at; the next turn works out the time
    // left afresh.
    if (ready <= 0) continue;
    // Looked at before the pipes, so a stop wins even when the reading arrives in the same turn.
    if (fds[2].revents != 0) {
      out.failure = "stopped before the read was done";
      out.stopped = killed = true;
      break;
    }
    if (fds[1].revents != 0) {
      messages_open = take_from(message_in.get(), messages, max_messages) != taken::end;
    }
    if (fds[0].revents != 0) {
      // One byte more than the limit is kept, so that the check at the end can tell an oversized
      // record from one that just fits.
      result_open = take_from(result_in.get(), record, max_record + 1) != taken::end;
      if (!locked && !record.empty()) {
        // The first byte starts the read's own limit, so time spent waiting for the line is not
        // taken from it.
        locked = true;
        deadline = std::chrono::steady_clock::now() + limits.read;
      }
    }
  }
  // The child has not been waited for yet, so its pid cannot have passed to another process.
  if (killed) kill(pid, SIGKILL);
  int status = 0;
  // Reached after every way out of the loop, so that no child is left as a zombie.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The rest of what it said, now that it has ended.
  fcntl(message_in.get(), F_SETFL, O_NONBLOCK);
  // Without blocking, an empty pipe ends this loop even if some process still holds its write end.
  while (messages_open && take_from(message_in.get(), messages, max_messages) == taken::some) {
  }
  // A limit or a stop keeps its own reason; the status would only tell of the kill.
  if (!out.failure.empty()) return out;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    const std::string said = message_line(messages);
    out.failure = said.empty() ? how_it_ended(status) : said;
    return out;
  }
  // Even after status 0 the record must fit the limit, start with the mark and unpack to its last
  // byte.
  if (record.size() > max_record || record.empty() || record[0] != locked_mark ||
      !read_of(std::string_view(record).substr(1), &out.read)) {
    out.failure = "the reading process handed back no reading";
  }
  return out;
}

}  // namespace quorvel::live
