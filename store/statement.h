// The one form of the statements that rows are written in, for every table:
//   INSERT INTO <table> VALUES (<literal>,<literal>, ...)
// where each literal is NULL, a quoted number ('-3.5') or a quoted plain
// word ('Sunny'): nothing that could end the literal or the statement. The
// literals written, read back, and the statement split into them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::store {

// A number as a quoted literal, "%.<decimals>f" with a full stop whatever
// the locale: '21.40'. NULL when it is not finite.
std::string sql_number(double value, int decimals);
std::string sql_number(int value);

// A word of letters A to Z and a to z alone, quoted; NULL for any other text
// (an empty one too).
std::string sql_word(std::string_view word);

// Whether `text` is such a word.
bool is_plain_word(std::string_view text);

// A literal read back: NULL, or the text between its quotes.
struct sql_literal {
  bool null = false;
  std::string_view text;
};

// NULL, or a text in single quotes with no quote inside; nothing for any
// other value.
std::optional<sql_literal> parse_literal(std::string_view value);

// Whether `text` is a decimal number as sql_number writes it: an optional
// minus, digits, and unless `whole`, an optional point followed by digits.
bool is_decimal(std::string_view text, bool whole);

// "INSERT INTO <table> VALUES (" + values joined by commas + ")".
std::string insert_values(std::string_view table, const std::vector<std::string_view>& values);

// A statement taken apart: its table and its values as written between the
// parentheses, split at each comma, one blank after a comma dropped.
struct split_statement {
  std::string_view table;
  std::vector<std::string_view> values;
};

// Nothing unless `line` starts "INSERT INTO ", a table name of lower-case
// letters and underscores, " VALUES (", and ends with ")". The values are
// not looked at: that is for the validator of each table's rows.
std::optional<split_statement> split_insert(std::string_view line);

}  // namespace quorvel::store
