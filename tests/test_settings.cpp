// The table of settings (visit_settings): that it holds every field of the
// record, that the fuzzer's record checks see every field, and that
// quorvel.conf(5), quorvel.conf.example and the fuzzer's dictionary name
// every key with the longest value it takes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "config/config.h"
#include "fuzz/config_record.h"
#include "tests/support/test.h"

namespace quorvel {
namespace {

using testing::Contains;
using testing::HasSubstr;
using testing::IsEmpty;

template <typename Field>
constexpr bool is_text = std::is_same_v<std::remove_extent_t<Field>, char>;
template <typename Field>
constexpr bool is_server_list = std::is_same_v<Field, aprs_server[max_aprs_servers]>;

int row_count() {
  int rows = 0;
  visit_settings([&rows](const setting&, const auto&) { ++rows; }, default_configuration);
  return rows;
}

// Calls change(row, field) for the n-th row's field of `c` alone.
template <typename Change>
void change_row(station_config& c, int n, Change change) {
  int at = 0;
  visit_settings(
      [&](const setting& s, auto& field) {
        if (at++ == n) change(s, field);
      },
      c);
}

TEST(settings_table, RowsFollowTheRecordsOrder) {
  const station_config c{};
  const auto* base = reinterpret_cast<const unsigned char*>(&c);
  std::size_t end = 0;
  visit_settings(
      [&](const setting& s, const auto& field) {
        const auto offset =
            static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(&field) - base);
        EXPECT_GE(offset, end) << s.key << ": its row is out of the record's order";
        end = offset + sizeof field;
      },
      c);
}

// Every default keeps its key's rule: a file that sets nothing has no
// value that a program would refuse; and a line that breaks one is a
// problem of its line, taken as written, whose text never shows a secret.
TEST(settings_table, DefaultsKeepTheirRulesAndABrokenRuleIsALinesProblem) {
  int checked = 0;
  visit_settings(
      [&](const setting& s, const auto& field) {
        using field_type = std::remove_cvref_t<decltype(field)>;
        if constexpr (is_text<field_type>) {
          if (s.check == nullptr) return;
          ++checked;
          EXPECT_EQ(s.check(s.key, config_text(field)), "") << s.key;
        }
      },
      default_configuration);
  EXPECT_GE(checked, 6);

  station_config c;
  const configuration_load load = load_configuration_text(
      &c, "MQTT_TOPIC_PREFIX a/+/b\nCITIZEN_WEATHER_PASSCODE 99999\nCITIZEN_WEATHER_PASSCODE 12\n");
  ASSERT_EQ(load.diagnostics.size(), 2u);
  EXPECT_EQ(load.diagnostics[0].line, 1);
  EXPECT_EQ(load.diagnostics[0].kind, configuration_problem::refused_value);
  EXPECT_EQ(configuration_problem_name(load.diagnostics[0].kind), "refused-value");
  EXPECT_EQ(config_text(c.mqtt.topic_prefix), "a/+/b");
  EXPECT_FALSE(is_configuration_warning(configuration_problem::refused_value));
  EXPECT_EQ(load.diagnostics[1].text,
            "CITIZEN_WEATHER_PASSCODE is no APRS passcode (-1 for none, or 0 to 32767); taken as "
            "written");
  EXPECT_EQ(config_text(c.citizen_weather_passcode), "12");
  for (const configuration_setting& e : effective_settings(c, load)) {
    if (e.key == "CITIZEN_WEATHER_PASSCODE") {
      EXPECT_EQ(e.value, "***");
    }
  }
}

// The record checks of fuzz/config_record.h see a change of any byte that
// the record's own comparison (field by field, as the compiler makes it)
// sees: so the table misses no field, and the fuzzer's comparison no row.
TEST(settings_table, FuzzerRecordCheckSeesEveryFieldOfTheRecord) {
  ASSERT_EQ(fuzz::record_difference(default_configuration, default_configuration), "");
  for (std::size_t i = 0; i < sizeof(station_config); ++i) {
    station_config changed = default_configuration;
    reinterpret_cast<unsigned char*>(&changed)[i] ^= 0x01;
    EXPECT_EQ(changed == default_configuration,
              fuzz::record_difference(changed, default_configuration).empty())
        << "the byte at offset " << i << " belongs to a field without a row";
  }
}

// ... and a text field that lost its terminator, in every row.
TEST(settings_table, FuzzerRecordCheckSeesEveryTextUnterminated) {
  ASSERT_EQ(fuzz::record_problem(default_configuration), "");
  for (int n = 0; n < row_count(); ++n) {
    station_config unterminated = default_configuration;
    std::string key;
    change_row(unterminated, n, [&key](const setting& s, auto& field) {
      using field_type = std::remove_cvref_t<decltype(field)>;
      if constexpr (is_text<field_type>) {
        std::memset(field, 'x', sizeof field);
        key = s.key;
      } else if constexpr (is_server_list<field_type>) {
        std::memset(field[max_aprs_servers - 1].host, 'x', sizeof field[0].host);
        key = s.key;
      }
    });
    if (!key.empty()) {
      EXPECT_THAT(fuzz::record_problem(unterminated), HasSubstr(key));
    }
  }
}

// ---------------------------------------------------------------------------
// The documentation of the keys
// ---------------------------------------------------------------------------

struct documented_key {
  std::string key;
  int longest = 0;  // the most characters its value (an APRS host) takes; 0: not a text
};

// Every key of the table, once.
std::vector<documented_key> table_keys() {
  std::vector<documented_key> keys;
  visit_settings(
      [&keys](const setting& s, const auto& field) {
        using field_type = std::remove_cvref_t<decltype(field)>;
        if (s.kind == setting_kind::unit_choice || s.kind == setting_kind::server_count) return;
        int longest = 0;
        if constexpr (is_text<field_type>) longest = static_cast<int>(sizeof field) - 1;
        if constexpr (is_server_list<field_type>) longest = sizeof field[0].host - 1;
        keys.push_back({std::string(s.key), longest});
      },
      default_configuration);
  return keys;
}

bool is_table_key(const std::string& key) {
  for (const documented_key& k : table_keys()) {
    if (k.key == key) return true;
  }
  return false;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The numbers of each "at most N", "at most N and M" or "at most N, M and
// O" of a text: one list per phrase.
std::vector<std::vector<int>> widths_in(const std::string& lines) {
  static const std::regex space(R"(\s+)");
  static const std::regex phrase(R"([Aa]t most (\d+(?:, \d+)*(?: and \d+)?))");
  static const std::regex number(R"(\d+)");
  const std::string text = std::regex_replace(lines, space, " ");
  std::vector<std::vector<int>> lists;
  for (std::sregex_iterator m(text.begin(), text.end(), phrase), end; m != end; ++m) {
    const std::string numbers = (*m)[1];
    std::vector<int> list;
    for (std::sregex_iterator n(numbers.begin(), numbers.end(), number); n != end; ++n) {
      list.push_back(std::stoi(n->str()));
    }
    lists.push_back(list);
  }
  return lists;
}

// An entry that documents `keys` together in `text`: the k-th key takes
// `longest` when a phrase gives it alone, or lists one number per key.
bool gives_width(const std::vector<std::string>& keys, std::size_t k, const std::string& text,
                 int longest) {
  for (const std::vector<int>& list : widths_in(text)) {
    if (list.size() == 1 && list[0] == longest) return true;
    if (list.size() == keys.size() && list[k] == longest) return true;
  }
  return false;
}

struct entry {
  std::vector<std::string> keys;
  std::string text;
};

// The entries of the page: each .TP with the keys of its .BI/.BR lines
// (more after .TQ) and its text up to the next .TP, .SS or .SH.
std::vector<entry> manual_entries(const std::string& page) {
  static const std::regex key_line(R"(^\.B[IR] ([A-Z][A-Z0-9_]*)\b.*)");
  std::vector<entry> entries;
  bool in_entry = false, in_keys = false;
  for (const std::string& line : lines_of(page)) {
    std::smatch m;
    if (line == ".TP") {
      entries.emplace_back();
      in_entry = in_keys = true;
    } else if (line.starts_with(".SS") || line.starts_with(".SH")) {
      in_entry = in_keys = false;
    } else if (in_entry && line == ".TQ") {
      in_keys = true;
    } else if (in_keys && std::regex_match(line, m, key_line)) {
      entries.back().keys.push_back(m[1]);
      in_keys = false;
    } else if (in_entry) {
      entries.back().text += line + " ";
      in_keys = false;
    }
  }
  return entries;
}

// What quorvel.conf(5) lacks: an entry for each key, with the longest value
// of each text; and entries of keys that the table does not have.
std::vector<std::string> manual_problems(const std::string& page) {
  std::vector<std::string> problems;
  const std::vector<entry> entries = manual_entries(page);
  for (const documented_key& k : table_keys()) {
    bool found = false;
    for (const entry& e : entries) {
      for (std::size_t i = 0; i < e.keys.size(); ++i) {
        if (e.keys[i] != k.key) continue;
        found = true;
        if (k.longest > 0 && !gives_width(e.keys, i, e.text, k.longest)) {
          problems.push_back(k.key + ": the entry does not say at most " +
                             std::to_string(k.longest) + " characters");
        }
      }
    }
    if (!found) problems.push_back(k.key + ": no entry");
  }
  for (const entry& e : entries) {
    for (const std::string& key : e.keys) {
      if (!is_table_key(key)) problems.push_back(key + ": an entry for a key the loader has not");
    }
  }
  return problems;
}

// What quorvel.conf.example lacks: for each key, its description, a comment
// line "# KEY ..." with the lines indented below it, which for a text says
// the most characters it takes; and a line that sets it ("KEY value", or
// "#KEY value" where the default is kept). Lines that set a key the table
// does not have are problems too.
std::vector<std::string> example_problems(const std::string& example) {
  static const std::regex setting_line(R"(^#?([A-Z][A-Z0-9_]*)[ \t=].*)");
  static const std::regex entry_line(R"(^# ([A-Z][A-Z0-9_]*)(?:[ :].*)?$)");
  const std::vector<std::string> lines = lines_of(example);
  std::vector<std::string> problems;
  for (const documented_key& k : table_keys()) {
    bool described = false, set = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::smatch m;
      if (std::regex_match(lines[i], m, setting_line) && m[1] == k.key) set = true;
      if (!std::regex_match(lines[i], m, entry_line) || m[1] != k.key) continue;
      described = true;
      std::string text = lines[i];
      for (std::size_t j = i + 1; j < lines.size() && lines[j].starts_with("#  "); ++j) {
        text += " " + lines[j].substr(1);
      }
      if (k.longest > 0 && !gives_width({k.key}, 0, text, k.longest)) {
        problems.push_back(k.key + ": the description does not say at most " +
                           std::to_string(k.longest));
      }
    }
    if (!described) problems.push_back(k.key + ": no description (# " + k.key + " ...)");
    if (!set) problems.push_back(k.key + ": no line that sets it");
  }
  for (const std::string& line : lines) {
    std::smatch m;
    if (std::regex_match(line, m, setting_line) && !is_table_key(m[1])) {
      problems.push_back(m[1].str() + ": set, but the loader has no such key");
    }
  }
  return problems;
}

std::string source_file(const char* name) {
  return read_file(std::string(QUORVEL_SOURCE_DIR) + "/" + name);
}

TEST(settings_docs, ManualAndExampleNameEveryKeyWithItsWidth) {
  EXPECT_THAT(manual_problems(source_file("man/quorvel.conf.5")), IsEmpty());
  EXPECT_THAT(example_problems(source_file("quorvel.conf.example")), IsEmpty());
}

TEST(settings_docs, FuzzerDictionaryHoldsEveryKey) {
  const std::string dictionary = source_file("fuzz/config_fuzz.dict");
  for (const documented_key& k : table_keys()) {
    EXPECT_THAT(dictionary, HasSubstr("\"" + k.key + "\"\n"));
  }
}

// The checks above fail as they should: a key, or its width, taken out of
// either file is named.
TEST(settings_docs, ChecksNameAMissingKeyOrAWrongWidth) {
  const std::string page = source_file("man/quorvel.conf.5");
  const std::size_t entry = page.find(".TP\n.BI MQTT_TIMEOUT");
  ASSERT_NE(entry, std::string::npos);
  std::string without = page;
  without.erase(entry, page.find(".SH", entry) - entry);  // the last entry of the page
  EXPECT_THAT(manual_problems(without), Contains("MQTT_TIMEOUT: no entry"));

  std::string narrower = page;
  const std::size_t width =
      narrower.find("at most 64 characters", narrower.find(".BI MQTT_DISCOVERY_PREFIX"));
  ASSERT_NE(width, std::string::npos);
  narrower.replace(width, 10, "at most 63");
  EXPECT_THAT(manual_problems(narrower),
              Contains("MQTT_DISCOVERY_PREFIX: the entry does not say at most 64 characters"));

  const std::string example = source_file("quorvel.conf.example");
  std::string unset = example;
  const std::size_t line = unset.find("\n#MQTT_TIMEOUT 10\n");
  ASSERT_NE(line, std::string::npos);
  unset.erase(line, std::strlen("\n#MQTT_TIMEOUT 10"));
  EXPECT_THAT(example_problems(unset), Contains("MQTT_TIMEOUT: no line that sets it"));

  std::string wider = example;
  const std::size_t said = wider.find("(at most 24)");
  ASSERT_NE(said, std::string::npos);
  wider.replace(said, 12, "(at most 25)");
  EXPECT_THAT(example_problems(wider),
              Contains("PGSQL_TABLE: the description does not say at most 24"));
  EXPECT_THAT(example_problems(example + "NO_SUCH_KEY 1\n"),
              Contains("NO_SUCH_KEY: set, but the loader has no such key"));
}

}  // namespace
}  // namespace quorvel
