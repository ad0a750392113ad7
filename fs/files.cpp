/*
 * Opens, reads and atomically replaces files, giving each failure a text that begins with the path
 * concerned. Reading and the making of both kinds of temporary file go through one open, which
 * judges the descriptor it got rather than the name. A replacement runs in a fixed order:
 * temporary file, owner, mode, content, sync, close, rename, directory sync. The first error ends
 * that chain, and once the temporary file is made, a failure up to the rename removes it.
 * Descriptors sit in unique_fd, so early returns close them.
 */
#include "fs/files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "fs/descriptors.h"

namespace quorvel::fs {
namespace {

failure refused(std::string_view path, std::string_view reason) {
  std::string text(path);
  text += ": ";
  text += reason;
  return {0, std::move(text)};
}

// What a file that is not a regular one is, for the reason of its refusal.
std::string not_regular_reason(mode_t mode) {
  // A kind without a branch here keeps the bare text. Directories do not get this far:
  // open_regular_file answers EISDIR for them first.
  std::string reason(not_regular_text);
  if (S_ISFIFO(mode)) {
    reason += " (a FIFO)";
  } else if (S_ISCHR(mode) || S_ISBLK(mode)) {
    reason += " (a device)";
  } else if (S_ISSOCK(mode)) {
    reason += " (a socket)";
  }
  return reason;
}

// A bare name such as "state" has an empty parent, which open would reject, so it becomes ".";
// "/var/x/state" gives "/var/x".
std::string directory_of(const std::string& path) {
  const std::filesystem::path dir = std::filesystem::path(path).parent_path();
  return dir.empty() ? "." : dir.string();
}

// A name beside `path` that no other file has yet: .NAME.XXXXXX with six
// random letters or digits, opened with O_EXCL so that it is this run's own.
outcome<unique_fd> create_unique_temporary(const std::string& path, mode_t mode,
                                           const file_seam& seam, std::string* temporary) {
  static constexpr char letters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::filesystem::path p(path);
  const std::filesystem::path dir = p.has_parent_path() ? p.parent_path() : ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6] = {};
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      return {{}, file_failure(dir.string(), errno == 0 ? EIO : errno)};
    }
    std::string name = "." + p.filename().string() + ".";
    // sizeof counts the terminating null, hence the -1: 62 characters, so a byte of 200 picks
    // index 14, "O". The slight bias of the remainder does no harm, since O_EXCL and not chance
    // keeps the name unique.
    for (const unsigned char r : random) name += letters[r % (sizeof letters - 1)];
    *temporary = (dir / name).string();
    outcome<unique_fd> file =
        open_regular_file(*temporary, O_WRONLY | O_CREAT | O_EXCL, links::refuse, mode, seam);
    // Only a name already taken is worth another draw; other errors are handed back at once.
    if (file || file.failed->error != EEXIST) return file;
  }
  return {{}, file_failure(dir.string(), EEXIST)};
}

outcome<unique_fd> create_fixed_temporary(const std::string& temporary, mode_t mode,
                                          const file_seam& seam) {
  // Having nothing to remove is the usual case. unlink takes away a link itself, not its target,
  // and O_EXCL below still fails if the name reappears in between.
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) {
    return {{}, file_failure(temporary, errno)};
  }
  return open_regular_file(temporary, O_WRONLY | O_CREAT | O_EXCL, links::refuse, mode, seam);
}

}  // namespace

failure file_failure(std::string_view path, int error, links link) {
  if (error == ELOOP && link == links::refuse) {
    failure f = refused(path, not_followed_text);
    // refused() sets 0; the errno is put back so that a caller can tell a link from other
    // refusals.
    f.error = ELOOP;
    return f;
  }
  std::string text(path);
  text += ": ";
  text += std::strerror(error);
  return {error, std::move(text)};
}

std::string_view reason_of(const failure& f, std::string_view path) {
  std::string_view text = f.text;
  // The ": " must follow too, so that path "a/b" does not cut into a text about "a/bc". A text
  // about another file comes back whole. The result points into f.text and lives only as long as
  // `f`.
  if (text.starts_with(path) && text.substr(path.size()).starts_with(": ")) {
    text.remove_prefix(path.size() + 2);
  }
  return text;
}

outcome<unique_fd> open_regular_file(const std::string& path, int flags, links link, mode_t mode,
                                     const file_seam& seam) {
  if (const int error = ask(seam, file_step::open, path)) return {{}, file_failure(path, error)};
  int all = flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (link == links::refuse) all |= O_NOFOLLOW;
  unique_fd fd(::open(path.c_str(), all, mode));
  if (!fd) {
    // Saved first, because the stat below may overwrite errno.
    const int error = errno;
    // A FIFO that nobody reads refuses a non-blocking open for writing.
    struct stat st {};
    if (error == ENXIO && ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
      return {{}, refused(path, not_regular_reason(st.st_mode))};
    }
    return {{}, file_failure(path, error, link)};
  }
  struct stat st {};
  // Asked of the descriptor, so the file checked is the one opened even if the name is replaced
  // meanwhile.
  if (::fstat(fd.get(), &st) != 0) return {{}, file_failure(path, errno)};
  if (S_ISDIR(st.st_mode)) return {{}, file_failure(path, EISDIR)};
  if (!S_ISREG(st.st_mode)) return {{}, refused(path, not_regular_reason(st.st_mode))};
  // Blocking again, as a regular file is anyway: nothing that reads or
  // writes it later has to expect EAGAIN.
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
    return {{}, file_failure(path, errno)};
  }
  return {std::move(fd), {}};
}

outcome<std::string> read_open_file(int fd, const std::string& path, std::size_t limit) {
  const auto too_large = [&] {
    return outcome<std::string>{{},
                                refused(path, "larger than " + size_text(limit) + ", not read")};
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {{}, file_failure(path, errno)};
  // Spares reading a file already known to be too large. Some files, as under /proc, report size 0
  // yet have content, so the loop below keeps its own count.
  if (st.st_size > 0 && static_cast<unsigned long long>(st.st_size) > limit) return too_large();
  std::string content;
  content.reserve(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0));
  char buffer[65536];
  for (;;) {
    // One byte past the cap tells a file that grew beyond it.
    const std::size_t room = std::min(sizeof buffer, limit + 1 - content.size());
    // `room` is at least 1, since content within the loop never exceeds the limit; a result of 0
    // therefore means end of file. With a limit of 100 and 100 bytes held, one more byte is asked
    // for: getting it means refusal.
    const ssize_t n = ::read(fd, buffer, room);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return {{}, file_failure(path, errno)};
    }
    content.append(buffer, static_cast<std::size_t>(n));
    if (content.size() > limit) return too_large();
  }
  return {std::move(content), {}};
}

outcome<std::string> read_file(const std::string& path, std::size_t limit, links link) {
  outcome<unique_fd> file = open_regular_file(path, O_RDONLY, link);
  if (!file) return {{}, std::move(file.failed)};
  return read_open_file(file.value.get(), path, limit);
}

int sync_descriptor(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

maybe_failure sync_directory_of(const std::string& path, const file_seam& seam) {
  const std::string dir = directory_of(path);
  const unique_fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return file_failure(dir, errno);
  // The seam's answer passes the same EINVAL test as a real fsync error.
  int error = ask(seam, file_step::sync_directory, dir);
  if (error == 0) error = sync_descriptor(fd.get());
  if (error != 0 && error != EINVAL) return file_failure(dir, error);
  return std::nullopt;
}

maybe_failure replace_file(const std::string& path, std::string_view content,
                           const replace_options& options) {
  std::string temporary = options.temporary;
  outcome<unique_fd> file =
      temporary.empty() ? create_unique_temporary(path, options.mode, options.seam, &temporary)
                        : create_fixed_temporary(temporary, options.mode, options.seam);
  // Nothing is unlinked here: after EEXIST, `temporary` holds a name that belongs to someone else.
  if (!file) return file.failed;

  maybe_failure failed;
  int error = 0;
  // Owner first: a change of owner may clear mode bits.
  const bool owned =
      options.owner != static_cast<uid_t>(-1) || options.group != static_cast<gid_t>(-1);
  if (owned && ::fchown(file.value.get(), options.owner, options.group) != 0) error = errno;
  // The umask applied at creation but not here: mode 0664 under umask 022 was created as 0644 and
  // becomes 0664.
  if (error == 0 && options.exact_mode && ::fchmod(file.value.get(), options.mode) != 0) {
    error = errno;
  }
  if (error == 0) error = ask(options.seam, file_step::write, temporary);
  if (error == 0) error = write_all(file.value.get(), content);
  // Synced before the rename: after a crash the name holds the old file or
  // the whole new one, never an empty one.
  if (error == 0) error = ask(options.seam, file_step::sync, temporary);
  if (error == 0) error = sync_descriptor(file.value.get());
  // Closed before the rename, so that a write error reported late still leaves the old file in
  // place.
  if (error == 0) error = file.value.close();
  if (error != 0) failed = file_failure(temporary, error);
  if (!failed) {
    error = ask(options.seam, file_step::rename, path);
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) failed = file_failure(path, error);
  }
  if (failed) {
    ::unlink(temporary.c_str());
    return failed;
  }
  // By now the new file is under `path`; a failure to sync the directory is reported but does not
  // undo the rename.
  return sync_directory_of(path, options.seam);
}

std::string size_text(std::size_t bytes) {
  constexpr std::size_t kib = 1024, mib = 1024 * kib, gib = 1024 * mib;
  // A unit is used only when it divides the size exactly, so no message rounds: 65536 gives "64
  // KiB", but 1536 stays "1536 bytes".
  if (bytes >= gib && bytes % gib == 0) return std::to_string(bytes / gib) + " GiB";
  if (bytes >= mib && bytes % mib == 0) return std::to_string(bytes / mib) + " MiB";
  if (bytes >= kib && bytes % kib == 0) return std::to_string(bytes / kib) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

}  // namespace quorvel::fs
