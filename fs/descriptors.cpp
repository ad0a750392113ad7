#include "fs/descriptors.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quorvel::fs {

bool open_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is this one: those below it are open by now.
    const int null = open("/dev/null", O_RDWR);
    if (null < 0) return false;
    if (null != fd) {
      const int moved = dup2(null, fd);
      close(null);
      if (moved != fd) return false;
    }
  }
  return true;
}

int write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace quorvel::fs
