/*
 * Opens regular files without following a final symbolic link, and builds an exclusive lock
 * between processes on top of that. acquire opens the lock file through open_regular_file, tries
 * flock until it succeeds or the limit passes, and keeps the descriptor in fd_. The lock lasts as
 * long as that descriptor stays open.
 */
#include "process/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace quorvel {

std::string file_error_text(int error) {
  if (error == not_a_regular_file) return "not a regular file";
  if (error == ELOOP) return "a symbolic link, not followed";
  return std::strerror(error);
}

opened_file open_regular_file(const std::string& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return {-1, errno};
  struct stat st {};
  int error = 0;
  // Asked of the open descriptor, not the path, so the file checked is the file returned even if
  // the name changes meanwhile.
  if (::fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? EISDIR : not_a_regular_file;
  }
  if (error != 0) {
    ::close(fd);
    return {-1, error};
  }
  return {fd, 0};
}

file_lock::~file_lock() {
  if (fd_ >= 0) ::close(fd_);  // releases the flock
}

int file_lock::acquire(const std::string& lock_path, std::chrono::milliseconds limit) {
  const opened_file file = open_regular_file(lock_path, O_RDWR | O_CREAT);
  if (file.fd < 0) return file.error;
  const int fd = file.fd;
  int error = 0;
  // Polled, so that a holder that is stopped or stuck cannot keep this run
  // waiting beyond its own limit.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (error == 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      error = errno;
    } else if (std::chrono::steady_clock::now() >= deadline) {
      error = ETIMEDOUT;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (error != 0) {
    ::close(fd);
    return error;
  }
  // An earlier lock is let go only now; a failed acquire leaves it held.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  return 0;
}

}  // namespace quorvel
