#include "cli/tool.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

namespace quorvel::cli {

configuration_load load_as_asked(const global_options& g, station_config* config,
                                 const char* path) {
  if (g.config_option->count() > 0) return load_configuration(config, g.config_path.c_str(), {});
  return load_configuration(config, path);
}

bool read_configuration(const global_options& g, station_config* config) {
  const bool only_named = g.config_option->count() > 0;
  const configuration_load load = load_as_asked(g, config);
  if (only_named && load.result != 0) {
    const std::string reason =
        load.unopened.empty() ? load.read_error : load.unopened.front().reason;
    std::fprintf(stderr, "quorvel: cannot read the configuration file %s: %s\n",
                 g.config_path.c_str(), reason.c_str());
    return false;
  }
  std::fputs(configuration_notices(load, "quorvel: ").c_str(), stderr);
  return true;
}

int confirm(const char* command, const std::string& question, bool yes) {
  if (yes) return exit_ok;
  if (isatty(STDIN_FILENO) == 0) {
    std::fprintf(stderr,
                 "quorvel %s: not confirmed: standard input is not a terminal; give --yes to "
                 "change the console's records without a question\n",
                 command);
    return exit_usage;
  }
  std::fprintf(stderr, "%s [y/N] ", question.c_str());
  std::fflush(stderr);
  std::string answer;
  if (!std::getline(std::cin, answer)) std::fputc('\n', stderr);
  if (!is_yes(answer)) {
    std::fputs("Nothing changed.\n", stderr);
    return exit_failure;
  }
  return exit_ok;
}

bool put_out(const std::string& text) {
  sigset_t ending, previous;
  sigemptyset(&ending);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ending, signal);
  sigprocmask(SIG_BLOCK, &ending, &previous);
  std::fputs(text.c_str(), stdout);
  const bool written = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
  const int error = errno;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (!written) {
    std::fprintf(stderr, "quorvel: cannot write the output: %s\n", std::strerror(error));
  }
  return written;
}

int finish(const std::string& out, int status) {
  return put_out(out) ? status : exit_failure;
}

int usage_error(const std::string& problem) {
  std::fprintf(stderr, "quorvel: %s\nRun with --help for more information.\n", problem.c_str());
  return exit_usage;
}

bool is_option(const std::string& argument) {
  return !argument.empty() && argument.front() == '-';
}

CLI::Option* add_decimal_option(CLI::App* parser, const std::string& name, int* value, int low,
                                int high, const std::string& description) {
  CLI::Option* option = parser->add_option_function<std::string>(
      name,
      [value](const std::string& text) {
        std::from_chars(text.data(), text.data() + text.size(), *value);
      },
      description);
  const std::string range = std::to_string(low) + " to " + std::to_string(high);
  option->check(CLI::Validator(
      [low, high, range](std::string& text) -> std::string {
        const bool digits = !text.empty() && text.size() <= 9 &&
                            (text.size() == 1 || text.front() != '0') &&
                            std::all_of(text.begin(), text.end(),
                                        [](unsigned char c) { return std::isdigit(c) != 0; });
        int number = -1;
        if (digits) std::from_chars(text.data(), text.data() + text.size(), number);
        if (digits && number >= low && number <= high) return "";
        return "'" + text + "' is not a decimal number from " + range;
      },
      "DECIMAL " + range));
  option->default_str(std::to_string(*value));
  return option;
}

void add_format_flags(CLI::App* parser, output_format* format, const char* instead_of,
                      std::initializer_list<output_format> offered) {
  std::vector<CLI::Option*> flags;
  for (const output_format f : offered) {
    const bool json = f == output_format::json;
    const bool csv = f == output_format::csv;
    const char* name = json ? "--json" : csv ? "--csv" : "--table";
    const char* what = json ? "JSON" : csv ? "CSV" : "an aligned table";
    flags.push_back(parser->add_flag_callback(
        name, [format, f] { *format = f; },
        std::string("Print ") + what + " instead of " + instead_of));
  }
  for (CLI::Option* a : flags) {
    for (CLI::Option* b : flags) {
      if (a != b) a->excludes(b);
    }
  }
}

}  // namespace quorvel::cli
