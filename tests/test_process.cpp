// The standard descriptors at the start of a program.
#include "process/descriptors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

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
      if (!open_standard_descriptors()) _exit(10);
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

}  // namespace
}  // namespace quorvel
