// The serial line against the fake console on a real pseudo-terminal: the
// line settings, the lock, the reset handshake with its back-off, single reads
// and the sleeps. The back-off is recorded, never waited out.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "emulator/emulator.h"
#include "station/line_settings.h"
#include "station/station.h"
#include "tests/support/test.h"

namespace {

using namespace quorvel;
using clock_type = std::chrono::steady_clock;

// In a death-test child the recorder cannot hand its list back; it reports
// each sleep on standard error instead, where the expected text can see it.
void report_sleep(long long microseconds) {
  fprintf(stderr, " %lld", microseconds);
}

double seconds_since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

class Link : public testing::Test {
 protected:
  void SetUp() override { ws = open_weatherstation(emu.path().c_str()); }
  void TearDown() override {
    if (ws >= 0) close_weatherstation(ws);
  }

  sleep_recorder sleeps;
  emulator::station emu;
  station_handle ws = -1;
};

// Death tests fork while the console serves from the parent's thread. The
// expected texts are anchored at the start only: under the leak checker the
// child may add a note of its own after them.
using LinkDeathTest = Link;

// Nothing at all, or only the leak checker's own note.
constexpr const char* nothing_on_stderr = "^$|^==[0-9]+==";

// ---------------------------------------------------------------------------
// Line settings
// ---------------------------------------------------------------------------

TEST(LinkSettings, RawEightBitsAt2400WithOneSecondTimeout) {
  const termios t = line_settings();
  EXPECT_EQ(t.c_iflag, static_cast<tcflag_t>(IGNBRK | IGNPAR));
  EXPECT_EQ(t.c_oflag, 0u);
  EXPECT_EQ(t.c_cflag & ~static_cast<tcflag_t>(CBAUD), static_cast<tcflag_t>(CS8 | CREAD | CLOCAL));
  EXPECT_EQ(t.c_lflag, 0u);
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B2400));
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B2400));
  EXPECT_EQ(t.c_line, 0);
  for (int i = 0; i < NCCS; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(t.c_cc[i], i == VTIME ? 10 : 0);
  }
}

TEST_F(Link, OpenAppliesTheSettingsToTheLine) {
  termios t{};
  ASSERT_EQ(tcgetattr(ws, &t), 0);
  EXPECT_EQ(t.c_iflag, static_cast<tcflag_t>(IGNBRK | IGNPAR));
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_lflag, 0u);
  EXPECT_EQ(t.c_cflag & (CSIZE | CREAD | CLOCAL | PARENB | CSTOPB | CRTSCTS | HUPCL),
            static_cast<tcflag_t>(CS8 | CREAD | CLOCAL));
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B2400));
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 10);
}

// ---------------------------------------------------------------------------
// Opening and the lock
// ---------------------------------------------------------------------------

// The fixed line on standard output; the system's reason on standard error.
TEST(LinkOpenDeathTest, MissingDeviceIsReportedWithItsReason) {
  const temp_dir dir("quorvel-link");
  const std::string missing = (dir / "no-such-device").string();
  const std::string dangling = (dir / "by-id-link").string();
  ASSERT_EQ(symlink("../unplugged/ttyUSB9", dangling.c_str()), 0);
  const std::string out = (dir / "stdout").string();
  const struct {
    std::string device, reason;
  } cases[] = {
      {missing, missing + ": No such file or directory\n"},
      {dangling, dangling + ": No such file or directory (a symbolic link to ../unplugged/ttyUSB9, "
                            "which does not exist)\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
          dup2(fd, STDOUT_FILENO);
          open_weatherstation(c.device.c_str());
        },
        testing::ExitedWithCode(1), "^" + regex_escaped(c.reason));
    EXPECT_EQ(read_file(out), "\nUnable to open serial device " + c.device + "\n");
  }
}

// A device that the user may not open: the reason, and for a device that its
// group may use, the hint to join that group. The open runs as nobody, in
// the death test's child.
TEST(LinkOpenDeathTest, PermissionDeniedNamesTheDevicesGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to open the device as the user nobody";
  const passwd* nobody = getpwnam("nobody");
  const group* dialout = getgrnam("dialout");
  if (nobody == nullptr || dialout == nullptr) GTEST_SKIP() << "no user nobody or group dialout";
  const uid_t nobody_uid = nobody->pw_uid;
  const gid_t nobody_gid = nobody->pw_gid;
  const temp_dir dir("quorvel-link");
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);  // nobody must reach the device
  const std::string group_device = (dir / "ttyUSB0").string();
  const std::string owner_device = (dir / "ttyUSB1").string();
  const std::string out = (dir / "stdout").string();
  for (const auto& [device, mode] : {std::pair{group_device, 0660}, {owner_device, 0600}}) {
    write_file(device, "");
    ASSERT_EQ(chown(device.c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(chmod(device.c_str(), static_cast<mode_t>(mode)), 0);
  }
  const struct {
    std::string device, reason;
  } cases[] = {
      {group_device,
       group_device +
           ": Permission denied\nAdd the user nobody to the group dialout, which may "
           "use " +
           group_device +
           ": usermod -aG dialout nobody, then log in again or restart the service\n"},
      // Only its owner may use it: joining a group would not help.
      {owner_device, owner_device + ": Permission denied\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
          dup2(fd, STDOUT_FILENO);
          if (setgroups(0, nullptr) != 0 || setgid(nobody_gid) != 0 || setuid(nobody_uid) != 0) {
            std::fputs("cannot become nobody\n", stderr);
            _exit(77);
          }
          open_weatherstation(c.device.c_str());
        },
        testing::ExitedWithCode(1), "^" + regex_escaped(c.reason) + "($|==)");
    EXPECT_EQ(read_file(out), "\nUnable to open serial device " + c.device + "\n");
  }
}

TEST(LinkOpenDeathTest, DeviceThatIsNoTerminalCannotBeInitialized) {
  const temp_dir dir("quorvel-link");
  const std::string plain = (dir / "plain-file").string();
  write_file(plain, "");
  const std::string out = (dir / "stdout").string();
  EXPECT_EXIT(
      {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDOUT_FILENO);
        open_weatherstation(plain.c_str());
      },
      testing::ExitedWithCode(1), nothing_on_stderr);
  EXPECT_EQ(read_file(out), "Unable to initialize serial device");
}

// A second process that opens the same device waits until the first closes it.
TEST_F(Link, SecondOpenWaitsForTheLock) {
  int opened[2];
  ASSERT_EQ(pipe(opened), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(opened[0]);
    close(ws);  // the inherited descriptor shares our lock
    const station_handle second = open_weatherstation(emu.path().c_str());
    const char done = 'x';
    const bool told = write(opened[1], &done, 1) == 1;
    close_weatherstation(second);
    _exit(told ? 0 : 3);
  }
  close(opened[1]);
  pollfd p{opened[0], POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 500), 0) << "the second open did not wait";

  close_weatherstation(ws);
  ws = -1;
  EXPECT_EQ(poll(&p, 1, 10000), 1) << "the second open did not proceed";
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(opened[0]);
}

// ---------------------------------------------------------------------------
// Reset handshake
// ---------------------------------------------------------------------------

TEST_F(Link, ResetAnsweredAtOnceNeedsOneByteEachWay) {
  reset_06(ws);
  EXPECT_EQ(emu.received(), bytes{0x06});
  EXPECT_EQ(emu.sent(), bytes{0x02});
  EXPECT_EQ(sleeps.slept(), std::vector<long long>{});
}

// A late 0x02 waiting on the line must not pass for the answer: taken as
// such, the real answer would be read as the first acknowledgement.
TEST_F(Link, StaleAnswerBeforeTheHandshakeIsDiscarded) {
  emu.inject({0x02});
  reset_06(ws);
  emu.poke_bytes(0x346, {0x47, 0x52});
  unsigned char data[2] = {};
  unsigned char command[5] = {};
  EXPECT_EQ(read_data(ws, 0x346, 2, data, command), 2);
  EXPECT_EQ(emu.handshakes(), 1);
  EXPECT_EQ(sleeps.slept(), std::vector<long long>{});
}

TEST_F(Link, OtherBytesBeforeTheAnswerKeepTheAttemptAlive) {
  for (const unsigned char noise : {0x06, 0xFF}) {
    SCOPED_TRACE(noise);
    emu.clear_transcript();
    emu.set_faults({.noise_before_handshake = 20, .noise_byte = noise});
    reset_06(ws);
    EXPECT_EQ(emu.received(), bytes{0x06});
    EXPECT_EQ(emu.handshakes(), 1);
  }
  EXPECT_EQ(sleeps.slept(), std::vector<long long>{});
}

// Two unanswered attempts (two line timeouts), then an answer.
TEST_F(Link, BackOffGrowsAfterEachFailedAttempt) {
  emu.set_faults({.silent_bytes = 2});
  const auto start = clock_type::now();
  reset_06(ws);
  EXPECT_GE(seconds_since(start), 1.8);
  EXPECT_EQ(sleeps.slept(), (std::vector<long long>{0, 50000}));
  EXPECT_EQ(emu.received(), (bytes{0x06, 0x06, 0x06}));
  EXPECT_EQ(emu.handshakes(), 1);
}

// A silent console: 100 attempts, then the end. The line answers each read
// at once with nothing (no one-second timeout: that is tested above), so the
// attempts take no time; they are still timeouts of a console that is there.
TEST_F(LinkDeathTest, SilentStationGivesUpAfterHundredAttempts) {
  std::string expected = "^";
  for (long long us = 0; us < 5000000; us += 50000) expected += " " + std::to_string(us);
  expected += "\nCould not reset\n";
  emu.set_faults({.silent = true});
  termios at_once{};
  ASSERT_EQ(tcgetattr(ws, &at_once), 0);
  at_once.c_cc[VTIME] = 0;
  ASSERT_EQ(tcsetattr(ws, TCSANOW, &at_once), 0);
  EXPECT_EXIT(
      {
        set_sleeper(report_sleep);
        reset_06(ws);
      },
      testing::ExitedWithCode(1), expected);
  EXPECT_EQ(emu.received(), bytes(100, 0x06));
}

// A console that went away (the program behind the pseudo-terminal ended,
// the adapter was unplugged) ends the run at once with the reason: no
// back-off, no 100 attempts, whether it goes in the handshake or in a
// transaction.
TEST(LinkGoneDeathTest, LineThatHungUpEndsAtOnceWithTheReason) {
  const struct {
    const char* name;
    void (*call)(station_handle);
  } calls[] = {
      {"reset_06", [](station_handle ws) { reset_06(ws); }},
      {"read_safe",
       [](station_handle ws) {
         unsigned char data[2], command[5];
         read_safe(ws, 0x346, 2, data, command);
       }},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.name);
    auto emu = std::make_unique<emulator::station>();
    const std::string device = emu->path();
    const station_handle ws = open_weatherstation(device.c_str());
    emu.reset();  // the console's end of the line closes
    EXPECT_EXIT(
        {
          set_sleeper(report_sleep);
          c.call(ws);
        },
        testing::ExitedWithCode(1),
        "^\nSerial device " + regex_escaped(device) + " is gone: the line hung up\n");
    close_weatherstation(ws);
  }
}

// The device file removed while the line is open, as the node of an
// unplugged adapter goes: the console is not waited for. A pty's node
// cannot be made elsewhere, and its own cannot be removed; a plain file
// stands in for the device, which is all the handshake needs of it.
TEST(LinkGoneDeathTest, RemovedDeviceFileEndsAtOnce) {
  const temp_dir dir("quorvel-link");
  const std::string node = (dir / "ttyUSB0").string();
  write_file(node, "");
  const int ws = open(node.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(ws, 0);
  ASSERT_EQ(unlink(node.c_str()), 0);
  EXPECT_EXIT(
      {
        set_sleeper(report_sleep);
        reset_06(ws);
      },
      testing::ExitedWithCode(1),
      "^\nSerial device " + regex_escaped(node) + " is gone: its device file was removed\n");
  close(ws);
}

// ---------------------------------------------------------------------------
// Reads and sleeps
// ---------------------------------------------------------------------------

TEST_F(Link, ReadOnSilentLineReturnsNothingAfterOneSecond) {
  unsigned char byte = 0;
  const auto start = clock_type::now();
  EXPECT_EQ(read_device(ws, &byte, 1), 0);
  const double took = seconds_since(start);
  EXPECT_GE(took, 0.9);
  EXPECT_LT(took, 10.0);
}

TEST_F(Link, ReadReturnsWhatHasArrivedWithoutWaitingForMore) {
  emu.inject({0x11, 0x22, 0x33});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  unsigned char buffer[10] = {};
  const auto start = clock_type::now();
  ASSERT_EQ(read_device(ws, buffer, 10), 3);
  EXPECT_LT(seconds_since(start), 0.9);
  EXPECT_EQ(bytes(buffer, buffer + 3), (bytes{0x11, 0x22, 0x33}));
}

TEST_F(Link, OpenDiscardsWhatWasWaitingOnTheLine) {
  close_weatherstation(ws);
  emu.inject({0x02, 0x55});
  ws = open_weatherstation(emu.path().c_str());
  unsigned char byte = 0;
  EXPECT_EQ(read_device(ws, &byte, 1), 0);
}

TEST_F(Link, WriteDeviceSendsTheBytes) {
  const unsigned char out[3] = {0xAB, 0xCD, 0xEF};
  EXPECT_EQ(write_device(ws, out, 3), 3);
  for (int i = 0; i < 500 && emu.received().size() < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(emu.received(), (bytes{0xAB, 0xCD, 0xEF}));
}

// The caller reports a failed write by its errno, so the drain after the
// write must not replace it. No pty lets the drain fail after a failed
// write with another error (a hung-up one fails both with EIO); a pipe
// whose reader has gone and a file opened for reading do, with ENOTTY.
TEST(LinkWrite, FailedWriteKeepsItsErrorAcrossTheDrain) {
  int pipe_ends[2];
  ASSERT_EQ(pipe2(pipe_ends, O_CLOEXEC), 0);
  close(pipe_ends[0]);
  const temp_dir dir("quorvel-link");
  write_file(dir / "file", "");
  const int read_only = open((dir / "file").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(read_only, 0);
  // EPIPE rather than the signal that would end the test binary.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous), 0);

  const struct {
    const char* name;
    int fd;
    int write_error;
  } cases[] = {{"pipe without a reader", pipe_ends[1], EPIPE},
               {"file read-only", read_only, EBADF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int drained = tcdrain(c.fd);
    const int drain_error = errno;
    EXPECT_EQ(drained, -1);
    EXPECT_EQ(drain_error, ENOTTY);  // what the drain would leave behind
    const unsigned char byte = 0x06;
    errno = 0;
    const int written = write_device(c.fd, &byte, 1);
    const int write_error = errno;
    EXPECT_EQ(written, -1);
    EXPECT_EQ(write_error, c.write_error);
  }
  sigaction(SIGPIPE, &previous, nullptr);
  close(pipe_ends[1]);
  close(read_only);
}

// A signal that comes while a write waits for room on the line interrupts
// it before a byte went (as the fuzzer's timer once did); the write is made
// again, as an interrupted read is, instead of failing the exchange. The
// line is a socket whose buffer is full, and the peer drains it only once
// the signal has come.
volatile sig_atomic_t interrupted = 0;

TEST(LinkWrite, InterruptedWriteIsMadeAgain) {
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  const int flags = fcntl(ends[0], F_GETFL);
  ASSERT_EQ(fcntl(ends[0], F_SETFL, flags | O_NONBLOCK), 0);
  while (write(ends[0], "x", 1) == 1) {
  }
  ASSERT_EQ(errno, EAGAIN);
  ASSERT_EQ(fcntl(ends[0], F_SETFL, flags), 0);

  struct sigaction note {
  }, previous{};
  note.sa_handler = [](int) { interrupted = 1; };  // no SA_RESTART: the write fails with EINTR
  ASSERT_EQ(sigaction(SIGUSR1, &note, &previous), 0);
  interrupted = 0;
  const pthread_t writer = pthread_self();
  const std::string writer_call = "/proc/self/task/" + std::to_string(gettid()) + "/syscall";
  const std::string in_write = std::to_string(SYS_write) + " ";
  std::string drained;
  std::thread peer([&] {
    // Once the writer waits in its write, the signal; once it has come, room.
    while (!read_file(writer_call).starts_with(in_write)) usleep(1000);
    pthread_kill(writer, SIGUSR1);
    while (interrupted == 0) usleep(1000);
    char buffer[4096];
    for (ssize_t n; (n = read(ends[1], buffer, sizeof buffer)) > 0;) drained.append(buffer, n);
  });
  const unsigned char byte = 0x06;
  const int written = write_device(ends[0], &byte, 1);
  shutdown(ends[0], SHUT_WR);  // the peer's read sees the end
  peer.join();
  sigaction(SIGUSR1, &previous, nullptr);
  close(ends[0]);
  close(ends[1]);
  EXPECT_EQ(interrupted, 1);
  EXPECT_EQ(written, 1);
  ASSERT_FALSE(drained.empty());
  EXPECT_EQ(drained.back(), '\x06');
}

TEST(LinkSleep, DurationsGoThroughTheSleepSeam) {
  struct sleep_case {
    void (*sleep)(int);
    int argument;
    long long microseconds;
  };
  // clang-format off
  const sleep_case cases[] = {
    {sleep_short,  999,       0},
    {sleep_short, 1000,       1},
    {sleep_short, 5000,       5},
    {sleep_long,     1, 1000000},
    {sleep_long,    10, 10000000},
  };
  // clang-format on
  sleep_recorder sleeps;
  for (const sleep_case& c : cases) {
    SCOPED_TRACE(c.argument);
    sleeps.clear();
    c.sleep(c.argument);
    EXPECT_EQ(sleeps.slept(), std::vector<long long>{c.microseconds});
  }
}

}  // namespace
