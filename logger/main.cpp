// quorvel-logger [CONFIG-FILE]: one row per run.
#include <cstdio>

#include "fs/descriptors.h"
#include "logger/command_line.h"
#include "logger/run.h"

int main(int argc, char** argv) {
  // Before anything is opened: a closed 2 must not become the database's socket.
  if (!quorvel::fs::open_standard_descriptors()) return 1;
  using quorvel::logger_command;
  const logger_command command = quorvel::parse_logger_command(argc, argv);
  switch (command.what) {
    case logger_command::action::help:
      std::fputs(quorvel::logger_help_text().c_str(), stdout);
      return 0;
    case logger_command::action::version:
      std::fputs(quorvel::logger_version_text().c_str(), stdout);
      return 0;
    case logger_command::action::usage_error:
      std::fputs(quorvel::logger_usage_error_text(command.problem).c_str(), stderr);
      return quorvel::logger_usage_status;
    case logger_command::action::run:
      break;
  }
  return quorvel::run_logger(command.config_path);
}
