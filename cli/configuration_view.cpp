/*
 * Turns a loaded configuration into a table for people, JSON for programs and an exit status. All
 * three draw on the problems of the file as a whole, the diagnostics of single lines and the
 * refusals that the caller passes in. The table and the status share one flat list of these, so
 * "Problems: none" goes with status 0.
 */
#include "cli/configuration_view.h"

#include <string>
#include <vector>

namespace quorvel::cli {

namespace {

std::string refusal_text(const std::string& refusal) {
  return "publish: " + refusal;
}

}  // namespace

// The order is the file's own problems, then its lines, then the refusals; an empty list means no
// problem at all.
std::vector<std::string> configuration_problems(const configuration_load& load,
                                                std::span<const std::string> refusals) {
  std::vector<std::string> lines = configuration_file_problems(load);
  for (const configuration_diagnostic& d : load.diagnostics) {
    lines.push_back("line " + std::to_string(d.line) + ": " + d.text);
  }
  for (const std::string& r : refusals) lines.push_back(refusal_text(r));
  return lines;
}

std::string configuration_table(const configuration_load& load, const station_config& config,
                                std::span<const std::string> refusals) {
  std::string out = "File: " + (load.path.empty() ? "none, built-in defaults" : load.path) + "\n\n";
  std::vector<std::vector<std::string>> rows = {{"Setting", "Value", "From"}};
  for (const configuration_setting& s : effective_settings(config, load)) {
    // Line numbers start at 1, so 0 marks a setting that no line has set.
    rows.push_back({s.key, s.value, s.line > 0 ? "line " + std::to_string(s.line) : "default"});
  }
  out += align_table(rows, {});
  const std::vector<std::string> problems = configuration_problems(load, refusals);
  if (problems.empty()) return out + "\nProblems: none\n";
  out += "\nProblems:\n";
  for (const std::string& p : problems) out += p + "\n";
  return out;
}

json configuration_json(const configuration_load& load, const station_config& config,
                        std::span<const std::string> refusals) {
  json settings = json::array();
  for (const configuration_setting& s : effective_settings(config, load)) {
    settings.push_back(
        {{"key", s.key}, {"value", s.value}, {"line", s.line > 0 ? json(s.line) : json(nullptr)}});
  }
  // Diagnostics stay out of "problems" here because they have an array of their own with line,
  // kind and key. One file problem and two bad lines give three entries in the table, but one
  // problem and two diagnostics in JSON, so a reader must look at both arrays.
  std::vector<std::string> problems = configuration_file_problems(load);
  for (const std::string& r : refusals) problems.push_back(refusal_text(r));
  json diagnostics = json::array();
  for (const configuration_diagnostic& d : load.diagnostics) {
    diagnostics.push_back({{"line", d.line},
                           {"kind", configuration_problem_name(d.kind)},
                           {"key", d.key},
                           {"text", d.text}});
  }
  return {{"file", load.path.empty() ? json(nullptr) : json(load.path)},
          {"settings", settings},
          {"problems", problems},
          {"diagnostics", diagnostics}};
}

int configuration_status(const configuration_load& load, std::span<const std::string> refusals) {
  return configuration_problems(load, refusals).empty() ? 0 : 1;
}

}  // namespace quorvel::cli
