/*
 * Builds two subcommands, each returned as its parser paired with a function to run after parsing.
 * The first loads the configuration and reports on it; the second changes it through
 * write_settings, which both of its branches, SQLite and server, use. For a server the order
 * matters: names are checked, a password is generated, the file is rewritten, and only then does
 * the SQL go to standard output. Messages go to standard error, so that a pipe into the server
 * carries nothing but SQL.
 */
#include "cli/configuration_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "cli/configuration_view.h"
#include "cli/database_setup.h"
#include "config/edit.h"
#include "fs/files.h"
#include "publish/publish.h"

namespace quorvel::cli {

namespace {

// Filled in by the parser and read when the command runs. The option pointer is kept because its
// count tells a FILE that was given from one left out, which the string alone does not.
struct config_options {
  std::string file;
  const CLI::Option* file_option = nullptr;
  bool json = false;
};

// What the logger would read: the file found, every setting and its line,
// every problem. It never touches the line.
int run_config(const global_options& g, const config_options& o) {
  if (g.config_option->count() > 0 && o.file_option->count() > 0) {
    return usage_error("config: give the file either with -c or as FILE, not both");
  }
  station_config config;
  const configuration_load load =
      load_as_asked(g, &config, o.file_option->count() > 0 ? o.file.c_str() : nullptr);
  // What quorvel publish would refuse beyond each value's own rule, which
  // the load has checked already.
  const std::vector<std::string> refusals = publish::settings_problems(config);
  // A path or key need not be valid UTF-8; JSON shows such bytes replaced.
  const std::string out = o.json ? configuration_json(load, config, refusals)
                                           .dump(2, ' ', false, json::error_handler_t::replace) +
                                       "\n"
                                 : configuration_table(load, config, refusals);
  // The status is worked out from the load and the refusals, not from the text, so it is the same
  // for the table and for JSON.
  return finish(out, configuration_status(load, refusals));
}

}  // namespace

command config_command(CLI::App& app, const global_options& g) {
  // CLI11 keeps references to these members and writes to them while parsing, after this function
  // has returned. The copy of the pointer in the returned function keeps them alive; `g` is held
  // by reference and must outlive the command.
  auto o = std::make_shared<config_options>();
  CLI::App* parser = app.add_subcommand(
      "config",
      "Show the configuration file read, every setting with the line it came from, and every "
      "line ignored or not taken as written");
  o->file_option = parser->add_option(
      "FILE", o->file,
      "The file as quorvel-logger takes it: tried first, then the fixed places (-c: this file "
      "only)");
  parser->add_flag("--json", o->json, "Print JSON instead of a table");
  parser->footer(
      "Passwords show as ***. Exit status: 0 when there is no problem, 1 when there is any (a "
      "file\nthat did not open, no file at all, a line ignored or not taken as written), 2 on a "
      "usage error.");
  return {parser, [&g, o] { return run_config(g, *o); }};
}

namespace {

// The strings hold what was typed; the counts of the options decide whether it replaces the
// configured value and, for user and database, whether it is written to the file.
struct setup_database_options {
  std::string database, user, from, sqlite;
  CLI::Option* database_option = nullptr;
  CLI::Option* user_option = nullptr;
  CLI::Option* from_option = nullptr;
  CLI::Option* sqlite_option = nullptr;
};

// How long the generated password is: 32 of 62 characters, some 190 bits.
constexpr std::size_t password_length = 32;

// Where the SQLite file goes unless named: the directory that the package
// and the services' StateDirectory= make for the programs' user.
constexpr const char* default_sqlite_file = "/var/lib/quorvel/weather.db";

int setup_failure(const std::string& problem) {
  std::fprintf(stderr, "quorvel setup-database: %s\n", problem.c_str());
  return exit_failure;
}

// Sets `changes` in the configuration file `path` and replaces it, keeping
// its owner, group and mode: the file holds passwords and is readable by the
// programs' group alone. The file itself, never one that a link there
// points to: a link in /etc/quorvel would have the password written
// elsewhere. Returns the file's mode before, or the failure.
outcome<mode_t> write_settings(const std::string& path, std::span<const setting_change> changes) {
  // lstat looks at the path itself; stat would follow a link and the test below would never see
  // one.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {{}, system_failure(path, errno)};
  if (S_ISLNK(st.st_mode)) {
    return {{}, failure{0, path + " is a symbolic link; name the file that it points to with -c"}};
  }
  // Links are refused here once more, since the path may have changed after the lstat.
  const outcome<std::string> text =
      fs::read_file(path, max_configuration_file_bytes, fs::links::refuse);
  if (!text) return {{}, failure{text.failed->error, "cannot read " + text.failed->text}};
  const outcome<std::string> changed = configuration_text_with(text.value, changes);
  if (!changed) return {{}, changed.failed};
  fs::replace_options keep;
  // The mask drops the file type and keeps the permission and special bits: 0100640 becomes 0640.
  keep.mode = st.st_mode & 07777;
  keep.exact_mode = true;
  // The command is usually run through sudo; the file has to stay with its own owner and group,
  // not pass to the user running it, or the programs could lose their right to read it.
  keep.owner = st.st_uid;
  keep.group = st.st_gid;
  if (const maybe_failure f = fs::replace_file(path, changed.value, keep)) {
    return {{}, failure{f->error, "cannot write " + f->text}};
  }
  // The mode goes back to the caller so that set_up_server can warn about a file open to everyone.
  return {st.st_mode, {}};
}

// SQLite: the file's line alone; the logger and catch-up make the file and
// its tables.
int set_up_sqlite(const configuration_load& load, const setup_database_options& o) {
  // --sqlite may stand without a value, which leaves the string empty and selects the default. It
  // also means `file` is never empty when front() is called below.
  const std::string file = o.sqlite.empty() ? default_sqlite_file : o.sqlite;
  if (file.front() != '/') {
    return usage_error("setup-database: --sqlite takes an absolute path (the services run in /)");
  }
  const setting_change change[] = {{"SQLITE_FILE", file}};
  const outcome<mode_t> written = write_settings(load.path, change);
  if (!written) return setup_failure(written.failed->text);
  std::fprintf(stderr,
               "quorvel setup-database: SQLITE_FILE %s is in %s; the logger and quorvel "
               "catch-up create the file and its tables at their first run\n",
               file.c_str(), load.path.c_str());
  const std::filesystem::path dir = std::filesystem::path(file).parent_path();
  std::error_code error;
  // The overload with an error code does not throw; a directory that cannot be examined counts as
  // missing. That gives only a warning, as the setting is already written, and the status stays 0.
  if (!std::filesystem::is_directory(dir, error)) {
    std::fprintf(stderr,
                 "quorvel setup-database: warning: %s does not exist; create it for the "
                 "programs' user: install -d -m 0700 -o quorvel %s\n",
                 dir.c_str(), dir.c_str());
  }
  return finish("", exit_ok);
}

// Settles the account first, from the options or else from the configuration, and changes the file
// only when every name has passed. A failed write ends the run before any SQL is printed, so the
// server is not given a password that the file lacks.
int set_up_server(const configuration_load& load, const station_config& config,
                  const setup_database_options& o) {
  if (config.sqlite_file[0] != '\0') {
    return setup_failure("SQLITE_FILE is set in " + load.path +
                         ": the programs use that file, not a server; remove its line first");
  }
  database_account account;
  account.database =
      o.database_option->count() > 0 ? o.database : std::string(config_text(config.mysql_database));
  account.user =
      o.user_option->count() > 0 ? o.user : std::string(config_text(config.mysql_username));
  const std::string_view server = config_text(config.mysql_host);
  // An empty host means that MYSQL_HOST does not tell where the server will see the programs
  // connect from; the user has to say it with --from.
  account.host = o.from_option->count() > 0 ? o.from : account_host_for(server);
  if (account.host.empty()) {
    return usage_error("setup-database: MYSQL_HOST " + std::string(server) +
                       " is another machine: name the address that the programs connect from, as "
                       "that server sees it, with --from (e.g. --from 192.0.2.7 or --from "
                       "'192.0.2.%')");
  }
  // Names taken from the configuration are checked as well as those typed. The limits for database
  // and user are one less than their fields in station_config, leaving room for the terminating
  // null, so that a name written to the file fits when it is loaded again.
  for (const std::string& problem :
       {name_problem("the database name", account.database, sizeof config.mysql_database - 1),
        name_problem("the user name", account.user, sizeof config.mysql_username - 1),
        name_problem("the host of --from", account.host, 255)}) {
    if (!problem.empty()) return usage_error("setup-database: " + problem);
  }
  outcome<std::string> password = generated_password(password_length);
  if (!password) return setup_failure(password.failed->text);
  account.password = std::move(password.value);

  // The password is new on each run and is always written. User and database are written only when
  // given as options; otherwise they came from the loaded configuration and the file can stay as
  // it is.
  std::vector<setting_change> changes;
  if (o.user_option->count() > 0) changes.push_back({"MYSQL_USERNAME", account.user});
  changes.push_back({"MYSQL_PASSWORD", account.password});
  if (o.database_option->count() > 0) changes.push_back({"MYSQL_DATABASE", account.database});
  const outcome<mode_t> written = write_settings(load.path, changes);
  if (!written) return setup_failure(written.failed->text);
  std::fprintf(stderr, "quorvel setup-database: the password of %s@%s is in %s (MYSQL_PASSWORD)\n",
               account.user.c_str(), account.host.c_str(), load.path.c_str());
  // The mode from before the write is also the one kept after it. With 0644 the bit for other
  // users is set and the warning appears; with 0640 it is not.
  if ((written.value & S_IROTH) != 0) {
    std::fprintf(stderr,
                 "quorvel setup-database: warning: %s is readable by every user; make it the "
                 "programs' group's alone: chgrp quorvel %s && chmod 0640 %s\n",
                 load.path.c_str(), load.path.c_str(), load.path.c_str());
  }
  // If the server then rejects the SQL, the file already holds the new password; another run
  // replaces it and prints matching SQL.
  return finish(setup_sql(account), exit_ok);
}

int run_setup_database(const global_options& g, const setup_database_options& o) {
  const bool sqlite = o.sqlite_option->count() > 0;
  // Before anything changes: the SQL holds the password.
  if (!sqlite && isatty(STDOUT_FILENO) != 0) {
    return usage_error(
        "setup-database: the SQL holds the new password; pipe it into the server (quorvel "
        "setup-database | sudo mariadb) or redirect it into a file");
  }
  station_config config;
  const configuration_load load = load_as_asked(g, &config);
  // write_settings edits the file that was loaded, so one must have been opened; built-in defaults
  // are not enough. An empty path means that none was found, any other that the file named could
  // not be read.
  if (load.result != 0) {
    return setup_failure("no configuration file to write the settings into" +
                         (load.path.empty()
                              ? std::string(": copy quorvel.conf.example to "
                                            "/etc/quorvel/quorvel.conf first, or name one with -c")
                              : " (" + load.read_error + ")"));
  }
  std::fputs(configuration_notices(load, "quorvel setup-database: ").c_str(), stderr);
  return sqlite ? set_up_sqlite(load, o) : set_up_server(load, config, o);
}

}  // namespace

command setup_database_command(CLI::App& app, const global_options& g) {
  auto o = std::make_shared<setup_database_options>();
  CLI::App* parser = app.add_subcommand(
      "setup-database",
      "Print the SQL that makes the database, its user with a new password, both tables and the "
      "user's rights on a MariaDB/MySQL server, and write the password into the configuration "
      "file; or, with --sqlite, write the SQLite file's line alone");
  o->database_option =
      parser->add_option("--database", o->database, "The database (default: MYSQL_DATABASE)")
          ->type_name("NAME");
  o->user_option =
      parser->add_option("--user", o->user, "The programs' user (default: MYSQL_USERNAME)")
          ->type_name("NAME");
  o->from_option =
      parser
          ->add_option("--from", o->from,
                       "Where the programs connect from, as the server sees them (default: "
                       "localhost, or 127.0.0.1 or ::1 as MYSQL_HOST names it; needed for a "
                       "server elsewhere)")
          ->type_name("HOST");
  // expected(0, 1) makes the value optional, so the count of the option, not its string, tells
  // whether SQLite was chosen.
  o->sqlite_option = parser
                         ->add_option("--sqlite", o->sqlite,
                                      std::string("No server: write SQLITE_FILE (default ") +
                                          default_sqlite_file + ") into the configuration file")
                         ->expected(0, 1)
                         ->type_name("[FILE]");
  // An SQLite file has no account, so CLI11 rejects these combinations while parsing and
  // run_setup_database never has to choose between them.
  for (CLI::Option* server : {o->database_option, o->user_option, o->from_option}) {
    o->sqlite_option->excludes(server);
  }
  parser->footer(
      "Run it as the user who may rewrite the configuration file and pipe the SQL into the "
      "server\nas its administrator:\n"
      "  sudo quorvel setup-database | sudo mariadb\n"
      "It writes MYSQL_PASSWORD (and MYSQL_USERNAME, MYSQL_DATABASE when given) into the file\n"
      "that quorvel config shows, keeping its owner, group and mode, before it prints the SQL.\n"
      "Run again, it gives the user a new password and keeps the tables and their rows.\n"
      "With --sqlite it prints nothing: the logger and quorvel catch-up create the file.\n"
      "Exit status: 0 on success, 1 on failure, 2 on a usage error (also when standard output "
      "is a\nterminal: the SQL holds the password).");
  return {parser, [&g, o] { return run_setup_database(g, *o); }};
}

}  // namespace quorvel::cli
