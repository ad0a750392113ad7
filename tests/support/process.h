// Running a command from a test, a benchmark or the soak.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quorvel {

// Runs argv[0] (a path, or a name found on PATH) with `argv`, standard input
// from /dev/null, standard output and error appended to `log`, and no other
// descriptor of this process; waits for it. Returns its exit status, or -1
// when it could not start or did not exit normally.
int run_command(const std::vector<std::string>& argv, const std::filesystem::path& log);

}  // namespace quorvel
