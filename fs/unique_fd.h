// A descriptor that the program owns: closed when the object goes, unless
// it was closed (to see the close's own error) or handed on before.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quorvel::fs {

class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  ~unique_fd() { reset(); }
  unique_fd(unique_fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  unique_fd& operator=(unique_fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  unique_fd(const unique_fd&) = delete;
  unique_fd& operator=(const unique_fd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

  // Hands the descriptor on; the object no longer closes it.
  int release() { return std::exchange(fd_, -1); }

  // Closes now, so that a failing close (a write error reported late) is
  // seen: 0, or the errno of the close. An interrupted close has closed the
  // descriptor all the same (Linux) and counts as done. errno is left as it
  // was.
  int close() {
    if (fd_ < 0) return 0;
    const int saved = errno;
    int error = ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
    if (error == EINTR) error = 0;
    errno = saved;
    return error;
  }

  // Closes what it holds, if anything; errno is left as it was.
  void reset() { close(); }

 private:
  int fd_ = -1;
};

}  // namespace quorvel::fs
