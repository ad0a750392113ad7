// The logger's command line: quorvel-logger [--help | --version | CONFIG-FILE].
#pragma once

#include <string>

namespace quorvel::logger {

struct command {
  enum class action { run, help, version, usage_error };
  action what = action::run;
  const char* config_path = nullptr;  // one of argv; null when none was given
  std::string problem;                // what is wrong, for usage_error
};

// "-h"/"--help" and "-V"/"--version" answer at once; any other word that
// starts with '-' is an unknown option, unless it follows "--"; at most one
// configuration file may be given.
command parse_command(int argc, const char* const* argv);

// For standard output, status 0.
std::string help_text();
std::string version_text();  // "quorvel-logger 2.0\n"

// For standard error, status 2: "quorvel-logger: <problem>", the usage line
// and where to find more.
std::string usage_error_text(const std::string& problem);

inline constexpr int usage_status = 2;

}  // namespace quorvel::logger
