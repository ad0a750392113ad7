// The spool: rows wait in a file, one INSERT statement a line, from the
// moment they were read until the server has stored them.
//
// Crash safety rests on two rules. The file is only ever appended to (whole
// lines, then fsync; a failed append is cut back to where it began) or
// replaced whole (temporary file, fsync, rename, fsync of the directory), so
// it always holds either the old or the new list. And a row is sent in a
// form that the server stores only when the table holds no row equal to it
// in every column (insert_unless_stored): a run that dies after the server
// stored a row, but before the row left the file, sends it again next time
// and nothing is stored twice.
//
// Only lines of a known form (spool_forms) are ever sent to the server;
// anything else found in the file is moved, unchanged, to the side file.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/failure.h"
#include "db/db.h"
#include "fs/file_lock.h"
#include "fs/files.h"
#include "store/history_row.h"
#include "store/weather_row.h"

namespace quorvel::store {

// A form of statement that a spool may hold (store/statement.h) for one
// table, and the test that tells such a line from every other text.
struct spool_form {
  std::string_view table;
  bool (*accepts)(std::string_view line);
  // The values of the table's own columns, first in the statement; and the
  // column, after them, that takes one more value where the table has it.
  std::size_t columns;
  std::string_view utc_column;
};

// Every form, one per table that rows are spooled for. A program that spools
// rows of another table adds its form here, so that every run replays them.
inline constexpr spool_form spool_forms[] = {
    {weather_table, is_logger_statement, weather_row_columns, weather_utc_column},
    {history_table, is_history_statement, history_row_columns, {}},  // quorvel catch-up
};

// The form that `line` passes, or null.
const spool_form* spool_form_of(std::string_view line);

// What became of a row sent to the server.
enum class insert_result {
  stored,   // in the table, now or from before
  refused,  // refused for a reason a retry cannot cure (db::failure_kind::permanent)
  failed,   // may pass later: the replay stops
};

// No failure is stored, a permanent one refused, anything else failed.
insert_result classify_insert(db::failure_kind kind);

// The lines of a spool file's text, numbered as in the file from 1 (empty
// ones too). A last line without its line end (a write cut short) is kept.
std::vector<std::string> spool_lines(std::string_view text);

// What becomes of each line of the spool.
enum class line_fate {
  stored,   // leaves the spool
  kept,     // stays, for the next run
  foreign,  // not of a known form: to the side file, never sent
  refused,  // refused for good: to the side file
  empty,    // carries nothing: dropped
};

struct replay_outcome {
  std::vector<line_fate> fates;  // one per line, in file order
  bool complete = true;          // false when a row failed and the replay stopped there
};

// The replay decision: sends the lines of a known form through `insert`
// (given the line and its index), oldest first. A stored row leaves the
// spool, a refused one goes to the side file and the replay goes on behind
// it; the first failure stops the replay and keeps that row and every row
// after it. Lines of no known form are never passed to `insert`, in every
// part of the file.
replay_outcome replay_spool(
    std::span<const std::string> lines,
    const std::function<insert_result(const std::string& line, std::size_t index)>& insert);

// The lines whose fate is one of `fates`, in order.
std::vector<std::string> lines_of_fate(std::span<const std::string> lines,
                                       const replay_outcome& outcome,
                                       std::initializer_list<line_fate> fates);

// The files beside the spool at `spool_path`.
std::string spool_lock_path(const std::string& spool_path);       // + ".lock"
std::string spool_side_path(const std::string& spool_path);       // + ".rejected"
std::string spool_temporary_path(const std::string& spool_path);  // + ".tmp"

// The file operations below return the failure, which names the file that
// failed ("PATH: REASON", fs/files.h): the spool, its temporary file, its
// directory. A path that is a symbolic link is never followed ("a symbolic
// link, not followed"), nor is anything but a regular file taken. The caller
// holds the lock.

// The steps of the file operations, as the seam sees them (fs/files.h).
using spool_step = fs::file_step;
using spool_seam = fs::file_seam;

// The most of a spool that is read: some years of rows of a logger that runs
// every minute. A larger file is refused with a message, and left as it is.
inline constexpr std::size_t max_spool_bytes = std::size_t{256} << 20;

// Reads the spool's lines into `lines`; a missing file has none.
maybe_failure read_spool(const std::string& path, std::vector<std::string>* lines);

// Adds `lines` at the end and syncs them to disk. Creates the file with mode
// 0600 when it is missing. A last line cut short by an earlier crash gets its
// line end first, so that it stays a line of its own. On failure the file is
// cut back to its length before: no torn line is left behind.
maybe_failure append_to_spool(const std::string& path, std::span<const std::string> lines,
                              const spool_seam& seam = {});

// Replaces the spool's content with `lines` at once (fs::replace_file through
// spool_temporary_path): a crash leaves either the old file or the new one.
// The new file has mode 0600.
maybe_failure rewrite_spool(const std::string& path, std::span<const std::string> lines,
                            const spool_seam& seam = {});

// The lock that serialises every use of the spool at `spool_path`: a
// file_lock on spool_lock_path(spool_path). Released when the object goes.
class spool_lock {
 public:
  // Waits up to `limit` for another holder; the failure names the lock file
  // (fs::file_lock).
  maybe_failure acquire(const std::string& spool_path, std::chrono::milliseconds limit);

 private:
  fs::file_lock lock_;
};

}  // namespace quorvel::store
