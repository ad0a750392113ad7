/*
 * Turns the logger's arguments into one command and builds the texts for help, version and usage
 * errors. Nothing is printed here and the process is not ended: main prints the text that fits the
 * action and picks the exit status.
 */
#include "logger/command_line.h"

#include <string_view>

#include "base/version.h"

namespace quorvel::logger {
namespace {

constexpr std::string_view usage_line =
    "Usage: quorvel-logger [--help] [--version] [CONFIG-FILE]\n";

}  // namespace

command parse_command(int argc, const char* const* argv) {
  command parsed;
  int files = 0;
  bool options_end = false;
  // The first option from the left decides: "--help --bad" gives help, "--bad --help" an error.
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (!options_end && word == "--") {
      options_end = true;
      continue;
    }
    // A lone "-" is refused here too. After "--" such words are file names, so a file called -x
    // can be given.
    if (!options_end && word.starts_with('-')) {
      if (word == "-h" || word == "--help") return {command::action::help, nullptr, {}};
      if (word == "-V" || word == "--version") {
        return {command::action::version, nullptr, {}};
      }
      return {command::action::usage_error, nullptr, "unknown option " + std::string(word)};
    }
    // Keeps a pointer into argv, which must outlive the command. Files are judged after the loop,
    // so "a b --help" still gives help.
    if (++files == 1) parsed.config_path = argv[i];
  }
  if (files > 1) {
    return {
        command::action::usage_error, nullptr,
        "too many arguments (" + std::to_string(files) + "): give at most one configuration file"};
  }
  return parsed;
}

std::string help_text() {
  return std::string(usage_line) +
         "Reads every current value from the weather station console and stores them as one\n"
         "row of the table weather in MySQL/MariaDB.\n"
         "\n"
         "  CONFIG-FILE    the configuration file; when it is not given or cannot be read,\n"
         "                 the first of ./quorvel.conf, /usr/local/etc/quorvel.conf,\n"
         "                 /etc/quorvel/quorvel.conf and /etc/quorvel.conf, else the\n"
         "                 built-in defaults\n"
         "  -h, --help     print this help and exit\n"
         "  -V, --version  print the version and exit\n"
         "\n"
         "Exit status: 0 when the row was stored, 1 on a failure, 2 on a usage error.\n"
         "See quorvel-logger(1) and quorvel.conf(5).\n";
}

std::string version_text() {
  return std::string("quorvel-logger ") + version + "\n";
}

std::string usage_error_text(const std::string& problem) {
  return "quorvel-logger: " + problem + "\n" + std::string(usage_line) +
         "Run 'quorvel-logger --help' for more information.\n";
}

}  // namespace quorvel::logger
