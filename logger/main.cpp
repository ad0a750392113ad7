// quorvel-logger [CONFIG-FILE]: one row per run.
#include <cstdio>

#include "fs/descriptors.h"
#include "logger/command_line.h"
#include "logger/run.h"

int main(int argc, char** argv) {
  namespace logger = quorvel::logger;
  // Before anything is opened: a closed 2 must not become the database's socket.
  if (!quorvel::fs::open_standard_descriptors()) return 1;
  const logger::command command = logger::parse_command(argc, argv);
  switch (command.what) {
    case logger::command::action::help:
      std::fputs(logger::help_text().c_str(), stdout);
      return 0;
    case logger::command::action::version:
      std::fputs(logger::version_text().c_str(), stdout);
      return 0;
    case logger::command::action::usage_error:
      std::fputs(logger::usage_error_text(command.problem).c_str(), stderr);
      return logger::usage_status;
    case logger::command::action::run:
      break;
  }
  return logger::run(command.config_path);
}
