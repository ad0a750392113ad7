// The spool: rows that could not be stored wait in a file, one INSERT
// statement a line, until a later run can replay them.
//
// Crash safety rests on two rules. The file is only ever appended to (one
// line, then fsync) or replaced whole (temporary file, fsync, rename, fsync
// of the directory), so it always holds either the old or the new list. And
// a replayed statement that the server rejects as a duplicate of its primary
// key counts as stored: a run that dies after a replayed INSERT committed but
// before the file was replaced leaves that statement in the file, and the
// next run drops it on the duplicate instead of storing it twice.
//
// Only lines of the logger's own form are ever sent to the server; anything
// else found in the file is kept where it is and reported.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The server's error number for a row whose primary key is taken.
inline constexpr unsigned duplicate_entry_error = 1062;

// True when `line` is exactly a statement that the row builder makes,
// insert_statement(time_text(t), value_text(r, units)) for some local time t,
// readings r and units, byte for byte: the three time columns, then 15 values that are
// numbers in the builder's format, compass points, plain words, or NULL where
// the builder writes NULL. No other text can pass, so no other text can reach
// the server.
bool is_logger_statement(std::string_view line);

enum class insert_result { stored, duplicate, failed };

// 0 is stored, duplicate_entry_error a duplicate, anything else a failure.
insert_result classify_insert(unsigned error_number);

// The lines of a spool file's text, numbered as in the file from 1 (empty
// ones too). A last line without its line end (a write cut short) is kept.
std::vector<std::string> spool_lines(std::string_view text);

struct replay_outcome {
  // What stays in the spool, in file order: the lines that were not the
  // logger's, the statement that failed and every line after it.
  std::vector<std::string> kept;
  // Numbers (from 1, empty lines counted) of the lines that are not the
  // logger's, in every part of the file (also after a failure).
  std::vector<std::size_t> foreign_lines;
  // False when a statement failed and the replay stopped there.
  bool complete = true;
};

// The replay decision: sends the logger's statements among `lines` through
// `insert`, oldest first. A stored or duplicate statement leaves the spool;
// the first failure stops the replay and keeps that statement and all that
// follow. Lines that are not the logger's are never passed to `insert`;
// empty lines are dropped.
replay_outcome replay_spool(std::span<const std::string> lines,
                            const std::function<insert_result(const std::string&)>& insert);

// The lock that serialises every use of the spool at `spool_path`: an flock
// on the file `spool_path` + ".lock" (the spool itself is replaced by
// rename, so it cannot carry a lasting lock). Waits for another holder.
// Released when the object goes.
class spool_lock {
 public:
  spool_lock() = default;
  ~spool_lock();
  spool_lock(const spool_lock&) = delete;
  spool_lock& operator=(const spool_lock&) = delete;

  // 0 when the lock is held, else the errno of the failing call.
  int acquire(const std::string& spool_path);

 private:
  int fd_ = -1;
};

std::string spool_lock_path(const std::string& spool_path);

// Each returns 0 or the errno of the failing call. The caller holds the lock.

// Reads the spool's lines into `lines`; a missing file has none.
int read_spool(const std::string& path, std::vector<std::string>* lines);

// Adds one line and syncs it to disk. Creates the file with mode 0600 when
// it is missing. A last line cut short by an earlier crash gets its line end
// first, so that it stays a line of its own.
int append_to_spool(const std::string& path, std::string_view line);

// Replaces the spool's content with `lines` at once: a crash leaves either
// the old file or the new one. The new file has mode 0600.
int rewrite_spool(const std::string& path, std::span<const std::string> lines);

}  // namespace quorvel
