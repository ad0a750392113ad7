/*
 * Builds the parsers of three subcommands that talk to the network and pairs each with the
 * function that carries it out. A builder binds the options to the fields of a shared struct and
 * returns a closure over it; the closure is called only after the command line has been parsed. A
 * run then checks its text, reads the configuration and sends, so a usage error in a report or
 * target shows before anything is read. Bad input ends with exit_usage and what goes wrong later
 * with exit_failure.
 */
#include "cli/network_commands.h"

#include <cstdio>
#include <memory>
#include <string>

#include "net/net.h"
#include "publish/mqtt.h"

namespace quorvel::cli {

namespace {

// A text that the sender would refuse, told before anything is read or sent.
bool too_long(const char* command, const char* what, const std::string& text, std::size_t limit) {
  // The limit itself still fits: with a limit of 10, a text of 10 passes and one of 11 is refused.
  // The size counts bytes, so a letter that takes two bytes in UTF-8 counts twice.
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
  // The delivery has a status of its own for a line break, but finding it here makes it a usage
  // error before the configuration is read.
  if (o.report.find_first_of("\r\n") != std::string::npos) {
    std::fputs("quorvel aprs-send: the report holds a line break (CR or LF)\n", stderr);
    return exit_usage;
  }
  station_config config;
  if (!read_configuration(g, &config)) return exit_failure;
  // Each server that was reached and did not take the report is named with
  // its reason.
  const aprs_delivery delivery = citizen_weather_deliver(config, o.report);
  // Printed before the status is looked at, so a run that ends with 0 can still have named servers
  // on standard error.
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
    // Takes every status without a case of its own. The wording differs on purpose from not_taken:
    // "not sent" here, "not delivered" there.
    default:
      std::fputs("quorvel: the report was not sent\n", stderr);
      return exit_failure;
  }
}

}  // namespace

command aprs_send_command(CLI::App& app, const global_options& g) {
  // The parser writes into this struct during parsing, long after this function has returned. A
  // local struct would be gone by then; the copy of the pointer in the closure keeps it alive.
  auto o = std::make_shared<aprs_send_options>();
  CLI::App* parser = app.add_subcommand(
      "aprs-send", "Send a prepared report line to the first reachable APRS server");
  parser
      ->add_option("REPORT", o->report,
                   "The report, without its line end, at most " +
                       std::to_string(max_aprs_report_length) + " characters")
      ->required();
  parser->footer(status_footer);
  // Held by reference because the configuration path is filled in by the parsing still to come; a
  // copy made now would miss it. So g has to outlive the returned command.
  return {parser, [&g, o] { return run_aprs_send(g, *o); }};
}

namespace {

struct wu_send_options {
  std::string target;
};

int run_wu_send(const global_options& g, const wu_send_options& o) {
  if (too_long("wu-send", "target", o.target, max_http_target_length)) return exit_usage;
  // HTTP ends the request line at a line break, so a target that holds one would no longer be a
  // single request line.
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

namespace {

struct mqtt_clear_options {
  std::string prefix;
  // Tells a missing --prefix from an empty one, as both leave the prefix empty.
  const CLI::Option* prefix_option = nullptr;
  bool dry_run = false;
};

int run_mqtt_clear(const global_options& g, const mqtt_clear_options& o) {
  station_config config;
  if (!read_configuration(g, &config)) return exit_failure;
  if (o.prefix_option->count() > 0) {
    // One place of the array is kept for the terminating null: an array of 16 would take 15
    // characters and refuse 16. An empty prefix is refused rather than taken as the default.
    if (o.prefix.empty() || o.prefix.size() >= sizeof config.mqtt.topic_prefix) {
      return usage_error("mqtt-clear: the prefix takes 1 to " +
                         std::to_string(sizeof config.mqtt.topic_prefix - 1) + " characters");
    }
    // The check above rules out truncation, which would clear the topics of another, shorter
    // prefix.
    std::snprintf(config.mqtt.topic_prefix, sizeof config.mqtt.topic_prefix, "%s",
                  o.prefix.c_str());
  }
  // Comes after the override, so that the settings are judged with the prefix that will be used.
  if (const std::string problem = publish::mqtt_settings_problem(config); !problem.empty()) {
    std::fprintf(stderr, "quorvel mqtt-clear: %s\n", problem.c_str());
    return exit_failure;
  }
  const std::vector<publish::mqtt_message> messages = publish::mqtt_clearing_messages(config);
  std::string out;
  // The list is made before sending, so a dry run prints the same topics as a real one. A real run
  // prints it only once mqtt_send has returned 0.
  for (const publish::mqtt_message& m : messages) out += m.topic + "\n";
  if (o.dry_run) return finish(out, exit_ok);
  std::string error;
  if (publish::mqtt_send(config, messages, &error) != 0) {
    std::fprintf(stderr, "quorvel mqtt-clear: %s\n", error.c_str());
    return exit_failure;
  }
  return finish(out, exit_ok);
}

}  // namespace

command mqtt_clear_command(CLI::App& app, const global_options& g) {
  auto o = std::make_shared<mqtt_clear_options>();
  CLI::App* parser = app.add_subcommand(
      "mqtt-clear",
      "Remove from the MQTT broker every retained message that publish or live sent under a "
      "topic prefix: the state, the health and availability, and the Home Assistant discovery "
      "messages");
  // The option belongs to the parser; run_mqtt_clear asks its count after parsing, so the parser
  // must still exist then.
  o->prefix_option =
      parser
          ->add_option("--prefix", o->prefix,
                       "The prefix to clear (default: the one publish uses now, from "
                       "MQTT_TOPIC_PREFIX or SERIAL_DEVICE)")
          ->type_name("PREFIX");
  parser->add_flag("-n,--dry-run", o->dry_run, "Print the topics; connect to nothing");
  parser->footer(
      "Prints each topic cleared. The broker is that of the configuration (MQTT_HOST, its login "
      "and TLS);\nthe discovery topics are under MQTT_DISCOVERY_PREFIX. Home Assistant drops the "
      "entities of the prefix.\n" +
      std::string(status_footer));
  return {parser, [&g, o] { return run_mqtt_clear(g, *o); }};
}

}  // namespace quorvel::cli
