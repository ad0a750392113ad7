// The files that the programs read and write, each through one primitive:
// one open of a regular file, one reader of a whole file on top of it, and
// one atomic replace. A reader never blocks on a FIFO, never follows a link
// where the file must not be one, and never takes more than a cap; a
// replace leaves the old file or the whole new one, on disk, after a crash.
//
// A failure's text is the file that failed and why, "PATH: REASON", for the
// caller's own words to go in front of it ("cannot read " + text); its
// error is the errno of the call that failed, 0 where the file was refused
// without one (not a regular file, too large).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/failure.h"
#include "fs/unique_fd.h"

namespace quorvel::fs {

// Whether a symbolic link at the path is followed, or refused (ELOOP, "a
// symbolic link, not followed"). Files that a program replaces or appends to
// refuse links: a link there would make it write where the link points.
enum class links { follow, refuse };

// What the reasons of refused files say.
inline constexpr std::string_view not_followed_text = "a symbolic link, not followed";
inline constexpr std::string_view not_regular_text = "not a regular file";

// "PATH: REASON" for a failure of `error` at `path`, with the texts above for
// ELOOP where links are refused.
failure file_failure(std::string_view path, int error, links link = links::follow);

// The reason of a failure made by file_failure or the functions below for
// `path`: its text without the leading "PATH: ".
std::string_view reason_of(const failure& f, std::string_view path);

// The steps of writing a file, as the seam below sees them.
enum class file_step { open, write, sync, truncate, rename, sync_directory };

// Called before each step with the path of the file (of the directory, for
// sync_directory); a non-zero result makes the step fail with that errno. A
// seam for tests that watch the steps or make one fail; empty, it changes
// nothing.
using file_seam = std::function<int(file_step, const std::string& path)>;

// Each step asks the seam first; its answer, if not 0, is the step's failure.
inline int ask(const file_seam& seam, file_step step, const std::string& path) {
  return seam ? seam(step, path) : 0;
}

// Opens `path` with `flags` (O_RDONLY, O_RDWR | O_APPEND | O_CREAT, ...; a
// new file gets `mode` less the umask) only as a regular file. It never
// blocks: the open is non-blocking, so that a FIFO or a device cannot hold
// it, the descriptor is looked at (fstat) and anything but a regular file is
// refused ("Is a directory", "not a regular file (a FIFO)"); then the
// descriptor is made blocking again. The descriptor is close-on-exec.
outcome<unique_fd> open_regular_file(const std::string& path, int flags, links link,
                                     mode_t mode = 0600, const file_seam& seam = {});

// The whole content of the open regular file `fd` (from its start), at most
// `limit` bytes: a larger file is refused ("PATH: larger than 1 MiB, not
// read"), as is one that grows past it while it is read. `path` names it in
// a failure.
outcome<std::string> read_open_file(int fd, const std::string& path, std::size_t limit);

// open_regular_file(path, O_RDONLY, link), then read_open_file. Every file
// that the programs read goes through this: configuration, state, spool,
// assets.
outcome<std::string> read_file(const std::string& path, std::size_t limit, links link);

// fsync of `fd` across interruptions: 0 or the errno.
int sync_descriptor(int fd);

// Makes a new, renamed or removed entry of the directory that holds `path`
// durable (fsync of the directory). A file system that cannot sync a
// directory (EINVAL) keeps its entries as safe as it can, and that counts as
// done.
maybe_failure sync_directory_of(const std::string& path, const file_seam& seam = {});

struct replace_options {
  mode_t mode = 0644;  // of the new file, less the umask (but see exact_mode)
  // The new file gets `mode` whatever the umask: for a file that keeps the
  // mode of the one it replaces.
  bool exact_mode = false;
  // Its owner and group; -1 leaves each as a new file gets it (the
  // caller's). For a file that keeps the owner of the one it replaces.
  uid_t owner = static_cast<uid_t>(-1);
  gid_t group = static_cast<gid_t>(-1);
  // The temporary file, in the directory of the file: empty for a name of
  // its own (.NAME.XXXXXX, made anew); a fixed name is for a caller that
  // holds a lock, and whatever a crash left under it is removed first. A
  // link at it is never followed.
  std::string temporary;
  file_seam seam;
};

// Replaces `path` with a file holding exactly `content`: written to the
// temporary file, synced, renamed over `path` (a link there is replaced, not
// followed), and the directory synced. A reader sees the old file or the
// whole new one, and after a crash the name holds one of them, never an
// empty or a torn file. On failure the old file stays and the temporary file
// is removed; the failure names the file that failed (the temporary one, the
// file or its directory).
maybe_failure replace_file(const std::string& path, std::string_view content,
                           const replace_options& options = {});

// "1 MiB", "64 KiB", "1000 bytes": a size as a message gives it.
std::string size_text(std::size_t bytes);

}  // namespace quorvel::fs
