/*
 * Replaces and reads whole files, reporting failure as a text and success as an empty one. A write
 * goes to a temporary file beside the target, which is synced and closed before a rename puts it
 * in place. The first error stops the remaining steps and is the one reported.
 */
#include "process/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "process/descriptors.h"

namespace quorvel {
namespace {

std::string failure(std::string_view what, const std::filesystem::path& path, int error) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(error);
}

}  // namespace

std::string write_file_atomically(const std::filesystem::path& path, std::string_view content) {
  // A bare name such as "state" gets "." as its directory. Staying in the target's directory keeps
  // the rename within one file system, where it is atomic.
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
  std::string name = ".";
  name += path.filename().string();
  name += ".XXXXXX";
  std::string temporary = (dir / name).string();
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return failure("cannot create a temporary file in", dir, errno);

  const mode_t mask = ::umask(0);
  ::umask(mask);
  // mkstemp creates the file as 0600, so the mode is set by hand: a umask of 022 gives 0644, one
  // of 077 gives 0600.
  int error = ::fchmod(fd, 0644 & ~mask) != 0 ? errno : 0;
  if (error == 0) error = write_all(fd, content);
  // Synced before the rename: after a crash the name holds the old file or
  // the whole new one, never an empty one.
  while (error == 0 && ::fsync(fd) != 0) {
    if (errno != EINTR) error = errno;
  }
  if (::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return failure("cannot write", path, error);
  }
  return "";
}

std::string read_whole_file(const std::filesystem::path& path, std::string* content) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failure("cannot read", path, errno);
  // Cleared only once the file is open; a read that fails later leaves the part read so far.
  content->clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return failure("cannot read", path, error);
    }
    content->append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return "";
}

}  // namespace quorvel
