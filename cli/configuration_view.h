// What `quorvel config` prints: the file the search found (or none), every
// effective setting with the line it came from, and every problem of the
// load, as a table or as JSON. Pure functions of a load and its record.
#pragma once

#include <string>

#include "cli/format.h"
#include "config/config.h"

namespace quorvel::cli {

// The problems, one a line: those of the load as a whole (a file that did
// not open, none found, a failed read), then each line of the file that was
// ignored or not taken as written ("line N: ..."), unknown keys included.
std::vector<std::string> configuration_problems(const configuration_load& load);

// "File: PATH" (or "File: none, built-in defaults"), the settings as
// "Setting  Value  From" with "line N" or "default", and "Problems:" with
// configuration_problems, or "Problems: none". Passwords that are set show
// as "***".
std::string configuration_table(const configuration_load& load, const station_config& config);

// {"file": PATH or null,
//  "settings": [{"key", "value", "line": N or null}, ...],
//  "problems": [text of each problem of the load as a whole, ...],
//  "diagnostics": [{"line", "kind", "key", "text"}, ...]}
// `kind` is configuration_problem_name. Dump it with the replacing error
// handler: a path or key need not be valid UTF-8.
json configuration_json(const configuration_load& load, const station_config& config);

// 1 when there is any problem, else 0.
int configuration_status(const configuration_load& load);

}  // namespace quorvel::cli
