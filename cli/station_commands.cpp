/*
 * Carries out the subcommands that need the console. A run reads the configuration and passes a
 * callback to with_station, which supplies the station handle and gives back what the callback
 * returns; most runs then format that result and print it. history differs by printing inside the
 * callback, record by record. reset and rain-reset take their accepted names and their functions
 * from the same tables, so what the parser lets through can be looked up again, and they ask for
 * confirmation before the station is opened.
 */
#include "cli/station_commands.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/station_records.h"
#include "config/units.h"

namespace quorvel::cli {

namespace {

// The flags are bits: both together equal neither case and so reach the default.
const char* minmax_words(int flags) {
  switch (flags) {
    case RESET_MIN:
      return "minimum";
    case RESET_MAX:
      return "maximum";
    default:
      return "minimum and maximum";
  }
}

// Works for both reset tables, as it needs nothing but a name field. The parameter is a span, so
// passing it by value copies the view and not the rows.
std::vector<std::string> names_of(auto targets) {
  std::vector<std::string> names;
  for (const auto& t : targets) names.emplace_back(t.name);
  return names;
}

// Puts the separator before each name but the first: "1h" and "total" become "1h, total". An empty
// list gives an empty text.
std::string choices(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
  return text;
}

// Shared by drawing and erasing, which must agree on the width for the bar to vanish completely.
constexpr int progress_width = 30;

// Takes the bar off its line, so that output to the same terminal starts in
// the first column.
void hide_progress(int total) {
  // Measured on a bar with nothing done, whatever was drawn last. This covers the old bar only as
  // long as progress_line gives lines of one length for a given total.
  const std::size_t width = progress_line("history", 0, total, progress_width).size();
  // The first return goes to the start of the bar, the blanks overwrite it, and the second return
  // leaves the cursor in the first column.
  std::fprintf(stderr, "\r%s\r", std::string(width, ' ').c_str());
  std::fflush(stderr);
}

// Draws the bar; a full one is taken off again at once.
void show_progress(int done, int total) {
  const std::string line = progress_line("history", done, total, progress_width);
  // Without a line feed, so that the next call draws over this bar. The flush makes the unfinished
  // line appear at once.
  std::fprintf(stderr, "\r%s", line.c_str());
  std::fflush(stderr);
  if (done == total) hide_progress(total);
}

struct current_options {
  output_format format = output_format::table;
};

int run_current(const global_options& g, const current_options& o) {
  station_config config;
  if (!read_configuration(g, &config)) return exit_failure;
  // The values and the warnings come back together, and both are printed after with_station has
  // returned.
  const current_read r = with_station(config, [&](station_handle ws) {
    return read_current_readings(ws, config, current_set::full);
  });
  // Warnings go to standard error, so that CSV or JSON on standard output stays readable by a
  // program. They do not change the exit status.
  std::fputs(warning_lines(r.warnings, "quorvel: ").c_str(), stderr);
  return finish(current_output(r.values, labels_for(config), o.format), exit_ok);
}

}  // namespace

command current_command(CLI::App& app, const global_options& g) {
  auto o = std::make_shared<current_options>();
  CLI::App* parser = app.add_subcommand("current", "Print every current value with its unit");
  // The words "a table" describe the initial value of the format field; whoever changes one has to
  // change the other.
  add_format_flags(parser, &o->format, "a table", {output_format::csv, output_format::json});
  parser->footer(status_footer);
  return {parser, [&g, o] { return run_current(g, *o); }};
}

namespace {

struct minmax_options {
  output_format format = output_format::table;
};

int run_minmax(const global_options& g, const minmax_options& o) {
  station_config config;
  if (!read_configuration(g, &config)) return exit_failure;
  const minmax_values v =
      with_station(config, [&](station_handle ws) { return read_minmax(ws, config); });
  return finish(minmax_output(v, labels_for(config), o.format), exit_ok);
}

}  // namespace

command minmax_command(CLI::App& app, const global_options& g) {
  auto o = std::make_shared<minmax_options>();
  CLI::App* parser = app.add_subcommand(
      "minmax",
      "Print every min/max record with its times, the rain maxima and the time of "
      "the last rain total reset");
  add_format_flags(parser, &o->format, "a table", {output_format::csv, output_format::json});
  parser->footer(status_footer);
  return {parser, [&g, o] { return run_minmax(g, *o); }};
}

namespace {

struct reset_options {
  std::string quantity;
  std::string which;
  bool yes = false;
};

int run_reset(const global_options& g, const reset_options& o) {
  station_config config;
  if (!read_configuration(g, &config)) return exit_failure;
  // Not checked for null: the parser accepts only names taken from the same table, so the lookup
  // finds a row.
  const reset_target* target = find_reset_target(o.quantity);
  // The parser lets through min, max and both, so the last branch stands for "both" and sets the
  // two bits.
  const int flags = o.which == "min"   ? RESET_MIN
                    : o.which == "max" ? RESET_MAX
                                       : RESET_MIN | RESET_MAX;
  // Asked before the line is opened: nobody else waits for the lock while a
  // person decides.
  const std::string question = std::string("Reset the ") + minmax_words(flags) + " of the " +
                               target->title + " to its current value and the console's time?";
  // Anything but exit_ok means that the change must not be made, and that status becomes the exit
  // status of the run.
  if (const int status = confirm("reset", question, o.yes); status != exit_ok) return status;
  const int done =
      with_station(config, [&](station_handle ws) { return target->reset(ws, flags); });
  // Only a return of exactly 1 counts as a reset. Any other value is told as a failure, so that a
  // script does not take the old record for a new one.
  if (done != 1) {
    std::fprintf(stderr, "quorvel: no valid sample from the console; the %s record is unchanged\n",
                 target->title);
    return finish("", exit_failure);
  }
  return finish(
      std::string("Reset the ") + minmax_words(flags) + " of the " + target->title + ".\n",
      exit_ok);
}

}  // namespace

command reset_command(CLI::App& app, const global_options& g) {
  auto o = std::make_shared<reset_options>();
  // One list serves the help text and the check. IsMember keeps a copy of it, as this vector ends
  // with the function.
  const std::vector<std::string> quantities = names_of(reset_targets());
  CLI::App* parser = app.add_subcommand(
      "reset", "Make the current value the new minimum, maximum or both, at the console's time");
  parser->add_option("QUANTITY", o->quantity, "One of: " + choices(quantities))
      ->required()
      ->check(CLI::IsMember(quantities));
  parser->add_option("WHICH", o->which, "min, max or both")
      ->required()
      ->check(CLI::IsMember({"min", "max", "both"}));
  parser->add_flag("-y,--yes", o->yes, "Do not ask for confirmation");
  parser->footer(confirmation_footer);
  return {parser, [&g, o] { return run_reset(g, *o); }};
}

namespace {

struct rain_reset_options {
  std::string counter;
  bool yes = false;
};

int run_rain_reset(const global_options& g, const rain_reset_options& o) {
  station_config config;
  if (!read_configuration(g, &config)) return exit_failure;
  // As in run_reset, the parser's check against the same table ensures that a row is found. The
  // texts come ready from the row because the counters differ in kind: 1h clears a sum, while
  // 1h-max sets a maximum.
  const rain_reset_target* target = find_rain_reset_target(o.counter);
  if (const int status = confirm("rain-reset", target->question, o.yes); status != exit_ok) {
    return status;
  }
  with_station(config, [&](station_handle ws) { return target->reset(ws); });
  return finish(std::string(target->done) + "\n", exit_ok);
}

}  // namespace

command rain_reset_command(CLI::App& app, const global_options& g) {
  auto o = std::make_shared<rain_reset_options>();
  const std::vector<std::string> counters = names_of(rain_reset_targets());
  CLI::App* parser =
      app.add_subcommand("rain-reset", "Clear a rain sum or the total, or restart a rain maximum");
  parser
      ->add_option("COUNTER", o->counter,
                   "1h or 24h (clear that sum), 1h-max or 24h-max (make that sum its new "
                   "maximum), total (clear the total)")
      ->required()
      ->check(CLI::IsMember(counters));
  parser->add_flag("-y,--yes", o->yes, "Do not ask for confirmation");
  parser->footer(confirmation_footer);
  return {parser, [&g, o] { return run_rain_reset(g, *o); }};
}

namespace {

// The defaults cover the whole ring: 175 records from slot 0, that is slots 0 to 174. The format
// starts as CSV, unlike that of current and minmax.
struct history_options {
  int start = 0;
  int count = 175;
  bool info = false;
  output_format format = output_format::csv;
};

// Prints each record as soon as it is read: a walk cut short, by a signal
// or by a console that stops answering, leaves every record read before
// that complete on standard output.
int run_history(const global_options& g, const history_options& o) {
  station_config config;
  if (!read_configuration(g, &config)) return exit_failure;
  const unit_labels units = labels_for(config);
  // Worked out once and used for the head and for each line, so that the two agree.
  const std::vector<history_column> columns = history_columns(units);
  return with_station(config, [&](station_handle ws) {
    const history::info info = read_history_info(ws);
    const station_timestamp clock = read_station_clock(ws);
    // Compares the bookkeeping with the console's clock and with this computer's. A text in the
    // problem field means that the records cannot be dated.
    const history::ring_dating dating = history::date_ring(info, clock, std::time(nullptr));
    if (o.info) {
      return put_out(history_info_output(o.format, info, clock, dating)) ? exit_ok : exit_failure;
    }
    // Without a valid dating every slot gets an empty time; the records themselves are still
    // printed.
    const auto time_of = [&](int slot) {
      return dating.problem.empty() ? history::slot_time(dating.ring, slot) : std::nullopt;
    };
    // The head has to precede the first record. If it cannot be written, the run ends before any
    // record is read.
    if (!put_out(history_head(o.format, info, units, columns, dating.problem))) {
      return exit_failure;
    }
    // Drawn only when standard error is a terminal, so that a log file gets no carriage returns,
    // and only when records are asked for.
    const bool progress = o.count > 0 && isatty(STDERR_FILENO) != 0;
    if (progress) show_progress(0, o.count);
    int done = 0;
    bool written = true;
    // The slot comes from the walk and is not counted here, because the walk goes around the ring:
    // --start 174 with --count 3 gives slots 174, 0 and 1.
    read_history_records(
        ws, o.start, o.count, &config, [&](int slot, const history::record& record) {
          // Both streams may share one terminal, so the bar goes before the record is printed and
          // returns below it. With a count of 2 it is drawn at 0 and at 1; the full bar after the
          // second record is erased at once.
          if (progress) hide_progress(o.count);
          written = put_out(history_line(o.format, columns, {slot, record, time_of(slot)}));
          ++done;
          if (progress && written) show_progress(done, o.count);
          // Tells the reader whether the line was written; after a failed write there is no use in
          // fetching more.
          return written;
        });
    return written ? exit_ok : exit_failure;
  });
}

}  // namespace

command history_command(CLI::App& app, const global_options& g) {
  auto o = std::make_shared<history_options>();
  CLI::App* parser = app.add_subcommand(
      "history", "Print the history bookkeeping values and the records of the history ring");
  // The ranges are enforced by the parser, so run_history does not check them again. A count of 0
  // is allowed and prints the head alone.
  add_decimal_option(parser, "--start", &o->start, 0, 174, "First slot, 0 to 174");
  add_decimal_option(parser, "--count", &o->count, 0, 175,
                     "Number of records, 0 to 175, around the ring");
  parser->add_flag("--info", o->info,
                   "Print the bookkeeping values with their meaning, the console's clock and the "
                   "dating of the records, instead of the records");
  add_format_flags(parser, &o->format, "CSV", {output_format::table, output_format::json});
  parser->footer(
      "Each record is printed as soon as it is read, with the local time it was made at: the\n"
      "newest at the bookkeeping's time stamp, each one before it one interval earlier (empty\n"
      "when the bookkeeping does not hold together; the head says why). With --json the\n"
      "output is JSON Lines: a line with the bookkeeping values and the units, then one object\n"
      "per record.\n" +
      std::string(status_footer));
  return {parser, [&g, o] { return run_history(g, *o); }};
}

namespace {

struct light_options {
  std::string state;
};

int run_light(const global_options& g, const light_options& o) {
  station_config config;
  if (!read_configuration(g, &config)) return exit_failure;
  // The parser admits only "on" and "off", so whatever is not "on" means off.
  with_station(config, [&](station_handle ws) { return light(ws, o.state == "on" ? 1 : 0); });
  return finish("Display light " + o.state + ".\n", exit_ok);
}

}  // namespace

command light_command(CLI::App& app, const global_options& g) {
  auto o = std::make_shared<light_options>();
  CLI::App* parser = app.add_subcommand("light", "Switch the display light on or off");
  parser->add_option("STATE", o->state, "on or off")
      ->required()
      ->check(CLI::IsMember({"on", "off"}));
  parser->footer(status_footer);
  return {parser, [&g, o] { return run_light(g, *o); }};
}

}  // namespace quorvel::cli
