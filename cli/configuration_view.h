// What `quorvel config` prints: the file the search found (or none), every
// effective setting with the line it came from, every problem of the load,
// and what the programs would refuse beyond each value's own rule (the
// caller's `refusals`, e.g. publish_settings_problems), as a table or as
// JSON. Pure functions of a load, its record and those texts.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "cli/format.h"
#include "config/config.h"

namespace quorvel::cli {

// The problems, one a line: those of the load as a whole (a file that did
// not open, none found, a failed read), then each line of the file that was
// ignored, not taken as written or holding a value a program refuses ("line
// N: ..."), unknown keys included, then each of `refusals` ("publish:
// TEXT").
std::vector<std::string> configuration_problems(const configuration_load& load,
                                                std::span<const std::string> refusals = {});

// "File: PATH" (or "File: none, built-in defaults"), the settings as
// "Setting  Value  From" with "line N" or "default", and "Problems:" with
// configuration_problems, or "Problems: none". Passwords that are set show
// as "***".
std::string configuration_table(const configuration_load& load, const station_config& config,
                                std::span<const std::string> refusals = {});

// {"file": PATH or null,
//  "settings": [{"key", "value", "line": N or null}, ...],
//  "problems": [text of each problem of the load as a whole, then of each
//               refusal as the table words it, ...],
//  "diagnostics": [{"line", "kind", "key", "text"}, ...]}
// `kind` is configuration_problem_name. Dump it with the replacing error
// handler: a path or key need not be valid UTF-8.
json configuration_json(const configuration_load& load, const station_config& config,
                        std::span<const std::string> refusals = {});

// 1 when there is any problem, else 0.
int configuration_status(const configuration_load& load,
                         std::span<const std::string> refusals = {});

}  // namespace quorvel::cli
