#include "cli/network_commands.h"

#include <cstdio>
#include <memory>
#include <string>

#include "net/net.h"

namespace quorvel::cli {

namespace {

// A text that the sender would refuse, told before anything is read or sent.
bool too_long(const char* command, const char* what, const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return false;
  std::fprintf(stderr, "quorvel %s: the %s has %zu characters; at most %zu fit\n", command, what,
               text.size(), limit);
  return true;
}

struct aprs_send_options {
  std::string report;
};

int run_aprs_send(const global_options& g, const aprs_send_options& o) {
  if (too_long("aprs-send", "report", o.report, max_aprs_report_length)) return exit_usage;
  if (o.report.find_first_of("\r\n") != std::string::npos) {
    std::fputs("quorvel aprs-send: the report holds a line break (CR or LF)\n", stderr);
    return exit_usage;
  }
  station_config config;
  if (!read_configuration(g, &config)) return exit_failure;
  // Each server that was reached and did not take the report is named with
  // its reason.
  const aprs_delivery delivery = citizen_weather_deliver(config, o.report);
  for (const std::string& failure : delivery.failures) {
    std::fprintf(stderr, "%s\n", failure.c_str());
  }
  switch (delivery.status) {
    case aprs_delivery_status::delivered:
      return finish("Report sent.\n", exit_ok);
    case aprs_delivery_status::not_taken:
      std::fputs("quorvel: the report was not delivered\n", stderr);
      return exit_failure;
    case aprs_delivery_status::line_break:  // refused above
      return exit_usage;
    default:
      std::fputs("quorvel: the report was not sent\n", stderr);
      return exit_failure;
  }
}

}  // namespace

command aprs_send_command(CLI::App& app, const global_options& g) {
  auto o = std::make_shared<aprs_send_options>();
  CLI::App* parser = app.add_subcommand(
      "aprs-send", "Send a prepared report line to the first reachable APRS server");
  parser
      ->add_option("REPORT", o->report,
                   "The report, without its line end, at most " +
                       std::to_string(max_aprs_report_length) + " characters")
      ->required();
  parser->footer(status_footer);
  return {parser, [&g, o] { return run_aprs_send(g, *o); }};
}

namespace {

struct wu_send_options {
  std::string target;
};

int run_wu_send(const global_options& g, const wu_send_options& o) {
  if (too_long("wu-send", "target", o.target, max_http_target_length)) return exit_usage;
  if (o.target.find_first_of("\r\n") != std::string::npos) {
    std::fputs("quorvel wu-send: the target holds a line break (CR or LF)\n", stderr);
    return exit_usage;
  }
  station_config config;
  if (!read_configuration(g, &config)) return exit_failure;
  if (http_request_url(o.target.c_str()) != 0) {
    std::fputs("quorvel: the upload failed\n", stderr);
    return exit_failure;
  }
  return finish("Upload accepted.\n", exit_ok);
}

}  // namespace

command wu_send_command(CLI::App& app, const global_options& g) {
  auto o = std::make_shared<wu_send_options>();
  CLI::App* parser = app.add_subcommand(
      "wu-send", "Send a prepared upload request to the Weather Underground server");
  parser
      ->add_option("TARGET", o->target,
                   "The request target (path and query), at most " +
                       std::to_string(max_http_target_length) + " characters")
      ->required();
  parser->footer(status_footer);
  return {parser, [&g, o] { return run_wu_send(g, *o); }};
}

}  // namespace quorvel::cli
