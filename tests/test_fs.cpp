// The file primitives: the standard descriptors at the start of a program,
// the one open of a regular file, the whole-file reader with its cap, the
// atomic replace and the lock files.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "fs/descriptors.h"
#include "fs/file_lock.h"
#include "fs/files.h"
#include "tests/support/test.h"

namespace quorvel {
namespace {

using testing::HasSubstr;

// In a child, with every combination of 0, 1 and 2 closed: afterwards each
// is open, the closed ones on /dev/null, and no later file takes one.
TEST(StandardDescriptors, ClosedOnesAreOpenedOnDevNull) {
  struct stat null {};
  ASSERT_EQ(stat("/dev/null", &null), 0);
  for (int closed = 0; closed < 8; ++closed) {
    SCOPED_TRACE("closed mask " + std::to_string(closed));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int fd = 0; fd <= 2; ++fd) {
        if (closed & (1 << fd)) close(fd);
      }
      if (!fs::open_standard_descriptors()) _exit(10);
      for (int fd = 0; fd <= 2; ++fd) {
        struct stat st {};
        if (fstat(fd, &st) != 0) _exit(20 + fd);
        const bool on_null = st.st_rdev == null.st_rdev && S_ISCHR(st.st_mode);
        if ((closed & (1 << fd)) && !on_null) _exit(30 + fd);
      }
      const int next = open("/dev/null", O_RDONLY);
      _exit(next > 2 ? 0 : 40);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

TEST(UniqueFd, ClosesOnceAndHandsOn) {
  const int raw = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    fs::unique_fd a(raw);
    fs::unique_fd b(std::move(a));
    EXPECT_FALSE(a);  // NOLINT(bugprone-use-after-move): what a move leaves is the point
    EXPECT_EQ(b.get(), raw);
    EXPECT_EQ(b.close(), 0);
    EXPECT_EQ(b.close(), 0);  // nothing left to close
  }
  EXPECT_EQ(fcntl(raw, F_GETFD), -1);
  fs::unique_fd c(open("/dev/null", O_RDONLY | O_CLOEXEC));
  const int kept = c.release();
  EXPECT_FALSE(c);
  EXPECT_EQ(fcntl(kept, F_GETFD), FD_CLOEXEC);
  close(kept);
}

class Files : public testing::Test {
 protected:
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::vector<std::string> names() const { return file_names(dir_.path()); }

  temp_dir dir_{"quorvel-fs"};
};

// What is not a regular file is refused at once, whatever it is: a FIFO
// that nobody writes would block an open or a read, a device may never end.
// A link is followed or refused, as the caller asks.
TEST_F(Files, OnlyARegularFileIsOpenedAndNothingBlocks) {
  const std::string file = path("file"), fifo = path("fifo"), link = path("link");
  const std::string zero_link = path("zero"), directory = path("directory");
  write_file(file, "text\n");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink(file, link);
  std::filesystem::create_symlink("/dev/zero", zero_link);
  std::filesystem::create_directory(directory);
  struct {
    std::string path;
    int flags;
    fs::links link;
    std::string failure;  // empty: opens
    int error;
  } const cases[] = {
      {file, O_RDONLY, fs::links::refuse, "", 0},
      {link, O_RDONLY, fs::links::follow, "", 0},
      {link, O_RDONLY, fs::links::refuse, link + ": a symbolic link, not followed", ELOOP},
      {fifo, O_RDONLY, fs::links::follow, fifo + ": not a regular file (a FIFO)", 0},
      {fifo, O_WRONLY, fs::links::follow, fifo + ": not a regular file (a FIFO)", 0},
      {fifo, O_RDWR | O_APPEND | O_CREAT, fs::links::refuse, fifo + ": not a regular file (a FIFO)",
       0},
      {"/dev/zero", O_RDONLY, fs::links::follow, "/dev/zero: not a regular file (a device)", 0},
      {zero_link, O_RDONLY, fs::links::follow, zero_link + ": not a regular file (a device)", 0},
      {directory, O_RDONLY, fs::links::follow, directory + ": Is a directory", EISDIR},
      {path("missing"), O_RDONLY, fs::links::follow,
       path("missing") + ": No such file or directory", ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " flags " + std::to_string(c.flags));
    const outcome<fs::unique_fd> opened = fs::open_regular_file(c.path, c.flags, c.link);
    if (c.failure.empty()) {
      ASSERT_TRUE(opened) << opened.failed->text;
      EXPECT_EQ(fcntl(opened.value.get(), F_GETFL) & O_NONBLOCK, 0);  // blocking again
      EXPECT_EQ(fcntl(opened.value.get(), F_GETFD), FD_CLOEXEC);
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.failed->text, c.failure);
      EXPECT_EQ(opened.failed->error, c.error);
      EXPECT_EQ(fs::reason_of(*opened.failed, c.path), c.failure.substr(c.path.size() + 2));
    }
  }
  EXPECT_EQ(read_file(file), "text\n");
}

TEST_F(Files, TheReaderTakesAWholeFileUpToItsCap) {
  const std::string small = path("small"), large = path("large"), empty = path("empty");
  write_file(small, "0123456789");
  write_file(large, std::string(1025, 'x'));
  write_file(empty, "");
  std::filesystem::create_symlink("/dev/zero", path("zero"));
  struct {
    std::string path;
    std::size_t limit;
    std::string content, failure;
  } const cases[] = {
      {small, 10, "0123456789", ""},
      {empty, 0, "", ""},
      {small, 9, "", small + ": larger than 9 bytes, not read"},
      {large, 1024, "", large + ": larger than 1 KiB, not read"},
      {large, 1025, std::string(1025, 'x'), ""},
      // A link to an endless device costs nothing: it is refused unread.
      {path("zero"), std::size_t{1} << 30, "", path("zero") + ": not a regular file (a device)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " limit " + std::to_string(c.limit));
    const outcome<std::string> got = fs::read_file(c.path, c.limit, fs::links::follow);
    if (c.failure.empty()) {
      ASSERT_TRUE(got) << got.failed->text;
      EXPECT_EQ(got.value, c.content);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.failed->text, c.failure);
    }
  }
  EXPECT_EQ(fs::size_text(1), "1 byte");
  EXPECT_EQ(fs::size_text(1000), "1000 bytes");
  EXPECT_EQ(fs::size_text(64 * 1024), "64 KiB");
  EXPECT_EQ(fs::size_text(std::size_t{256} << 20), "256 MiB");
  EXPECT_EQ(fs::size_text(std::size_t{1} << 30), "1 GiB");
}

// A file whose size says nothing (those of /proc say 0) is still cut at
// the cap: the reader never holds more than it.
TEST_F(Files, AFileLargerThanItsSizeSaysIsCutAtTheCap) {
  const outcome<std::string> got = fs::read_file("/proc/self/maps", 16, fs::links::follow);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.failed->text, "/proc/self/maps: larger than 16 bytes, not read");
  EXPECT_TRUE(fs::read_file("/proc/self/maps", 1 << 20, fs::links::follow));
}

// Written beside the file, synced, renamed over it, and the directory
// synced: in that order, and nothing left behind, with a name of its own or
// the caller's fixed one.
TEST_F(Files, AReplaceIsSyncedInOrderAndLeavesNothingBehind) {
  const std::string page = path("index.html");
  write_file(page, "old");
  std::vector<std::string> steps;
  const fs::file_seam record = [&](fs::file_step step, const std::string& at) {
    static const char* const step_names[] = {"open",     "write",  "sync",
                                             "truncate", "rename", "sync directory"};
    std::string name = std::filesystem::path(at).filename().string();
    // The name of its own has six random letters at its end.
    if (name.starts_with(".index.html.")) name = ".index.html.XXXXXX";
    steps.push_back(std::string(step_names[static_cast<int>(step)]) + " " + name);
    return 0;
  };
  const mode_t mask = umask(022);
  fs::replace_options recorded;
  recorded.seam = record;
  EXPECT_EQ(fs::replace_file(page, "new page", recorded), std::nullopt);
  umask(mask);
  const std::string dir_name = dir_.path().filename().string();
  EXPECT_EQ(steps, (std::vector<std::string>{"open .index.html.XXXXXX", "write .index.html.XXXXXX",
                                             "sync .index.html.XXXXXX", "rename index.html",
                                             "sync directory " + dir_name}));
  EXPECT_EQ(read_file(page), "new page");
  EXPECT_EQ(file_mode(page), 0644u);
  EXPECT_EQ(names(), std::vector<std::string>{"index.html"});

  // A fixed temporary: whatever a crash left there goes first, a link there
  // is removed rather than followed, and the mode is the caller's.
  const std::string state = path("state"), temporary = path("state.tmp");
  write_file(path("elsewhere"), "someone else's");
  std::filesystem::create_symlink(path("elsewhere"), temporary);
  EXPECT_EQ(fs::replace_file(state, "kept", {.mode = 0600, .temporary = temporary, .seam = {}}),
            std::nullopt);
  EXPECT_EQ(read_file(state), "kept");
  EXPECT_EQ(file_mode(state), 0600u);
  EXPECT_EQ(read_file(path("elsewhere")), "someone else's");
  EXPECT_EQ(names(), (std::vector<std::string>{"elsewhere", "index.html", "state"}));
}

// A file that keeps what the one it replaces had (a configuration, 0640 to
// the programs' group): the mode whatever the umask, and the owner.
TEST_F(Files, AReplaceKeepsTheModeAndOwnerItIsGiven) {
  const std::string conf = path("quorvel.conf");
  write_file(conf, "old\n");
  const mode_t mask = umask(077);
  fs::replace_options keep;
  keep.mode = 0640;
  keep.exact_mode = true;
  keep.owner = getuid();
  // A group of the caller's own other than its first, where it has one.
  std::vector<gid_t> groups(static_cast<std::size_t>(std::max(getgroups(0, nullptr), 0)));
  groups.resize(static_cast<std::size_t>(
      std::max(getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
  keep.group = geteuid() == 0 ? 65534 : groups.empty() ? getgid() : groups.back();
  EXPECT_EQ(fs::replace_file(conf, "new\n", keep), std::nullopt);
  umask(mask);
  struct stat st {};
  ASSERT_EQ(stat(conf.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_uid, getuid());
  EXPECT_EQ(st.st_gid, keep.group);
  EXPECT_EQ(read_file(conf), "new\n");

  // An owner that the caller may not give away to: the old file stays.
  if (geteuid() != 0) {
    keep.owner = 0;
    const maybe_failure failed = fs::replace_file(conf, "newer\n", keep);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->error, EPERM);
    EXPECT_EQ(read_file(conf), "new\n");
    EXPECT_EQ(names(), std::vector<std::string>{"quorvel.conf"});
  }
}

// Each failure names the file that failed, and leaves the old file and no
// temporary one.
TEST_F(Files, AFailedReplaceNamesTheFileAndKeepsTheOldOne) {
  const std::string file = path("spool"), temporary = path("spool.tmp");
  write_file(file, "old\n");
  std::filesystem::create_directory(temporary);  // the temporary's name taken
  maybe_failure failed =
      fs::replace_file(file, "new\n", {.mode = 0644, .temporary = temporary, .seam = {}});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->text, temporary + ": Is a directory");
  std::filesystem::remove(temporary);

  for (const fs::file_step failing :
       {fs::file_step::open, fs::file_step::write, fs::file_step::sync, fs::file_step::rename}) {
    SCOPED_TRACE(static_cast<int>(failing));
    const fs::file_seam fail = [&](fs::file_step step, const std::string&) {
      return step == failing ? EIO : 0;
    };
    failed = fs::replace_file(file, "new\n", {.mode = 0644, .temporary = temporary, .seam = fail});
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->error, EIO);
    EXPECT_EQ(failed->text,
              (failing == fs::file_step::rename ? file : temporary) + ": Input/output error");
    EXPECT_EQ(read_file(file), "old\n");
    EXPECT_EQ(names(), std::vector<std::string>{"spool"});
  }

  const std::string missing = path("missing") + "/index.html";
  failed = fs::replace_file(missing, "x");
  ASSERT_TRUE(failed);
  EXPECT_THAT(failed->text, testing::StartsWith(path("missing") + "/.index.html."));
  EXPECT_THAT(failed->text, HasSubstr(": No such file or directory"));

  std::filesystem::create_directory(path("page"));  // a directory where the file goes
  failed = fs::replace_file(path("page"), "x");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->text, path("page") + ": Is a directory");
  EXPECT_EQ(names(), (std::vector<std::string>{"page", "spool"}));
}

TEST_F(Files, ALockExcludesEveryOtherHolderUntilItGoes) {
  const std::string lock_path = path("state.lock");
  const int other = [&] {
    fs::file_lock held;
    EXPECT_EQ(held.acquire(lock_path, std::chrono::seconds(1)), std::nullopt);
    EXPECT_EQ(file_mode(lock_path), 0600u);
    fs::file_lock second;
    const auto start = std::chrono::steady_clock::now();
    const maybe_failure waited = second.acquire(lock_path, std::chrono::milliseconds(300));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_TRUE(waited);
    if (waited) {
      EXPECT_EQ(waited->error, ETIMEDOUT);
      EXPECT_EQ(waited->text, lock_path + ": held by another run for over 1 s");
    }
    const int fd = open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), -1);
    return fd;
  }();
  EXPECT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
  close(other);

  std::filesystem::create_symlink(path("elsewhere"), path("link.lock"));
  fs::file_lock linked;
  const maybe_failure refused = linked.acquire(path("link.lock"), std::chrono::seconds(1));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->text, path("link.lock") + ": a symbolic link, not followed");
  EXPECT_FALSE(std::filesystem::exists(path("elsewhere")));
}

}  // namespace
}  // namespace quorvel
