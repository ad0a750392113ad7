#include "cli/configuration_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/configuration_view.h"
#include "cli/database_setup.h"
#include "config/edit.h"
#include "fs/files.h"
#include "publish/publish.h"

namespace quorvel::cli {

namespace {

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
  const std::vector<std::string> refusals = publish_settings_problems(config);
  // A path or key need not be valid UTF-8; JSON shows such bytes replaced.
  const std::string out = o.json ? configuration_json(load, config, refusals)
                                           .dump(2, ' ', false, json::error_handler_t::replace) +
                                       "\n"
                                 : configuration_table(load, config, refusals);
  return finish(out, configuration_status(load, refusals));
}

}  // namespace

command config_command(CLI::App& app, const global_options& g) {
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

struct setup_database_options {
  std::string database, user, from;
  const CLI::Option* database_option = nullptr;
  const CLI::Option* user_option = nullptr;
  const CLI::Option* from_option = nullptr;
};

// How long the generated password is: 32 of 62 characters, some 190 bits.
constexpr std::size_t password_length = 32;

int setup_failure(const std::string& problem) {
  std::fprintf(stderr, "quorvel setup-database: %s\n", problem.c_str());
  return exit_failure;
}

// Replaces the configuration file with `text`, keeping its owner, group and
// mode: the file holds passwords and is readable by the programs' group alone.
maybe_failure rewrite_configuration(const std::string& path, const std::string& text,
                                    const struct stat& st) {
  fs::replace_options keep;
  keep.mode = st.st_mode & 07777;
  keep.exact_mode = true;
  keep.owner = st.st_uid;
  keep.group = st.st_gid;
  return fs::replace_file(path, text, keep);
}

int run_setup_database(const global_options& g, const setup_database_options& o) {
  // Before anything changes: the SQL holds the password.
  if (isatty(STDOUT_FILENO) != 0) {
    return usage_error(
        "setup-database: the SQL holds the new password; pipe it into the server (quorvel "
        "setup-database | sudo mariadb) or redirect it into a file");
  }
  station_config config;
  const configuration_load load = load_as_asked(g, &config);
  if (load.result != 0) {
    return setup_failure("no configuration file to write the password into" +
                         (load.path.empty()
                              ? std::string(": copy quorvel.conf.example to "
                                            "/etc/quorvel/quorvel.conf first, or name one with -c")
                              : " (" + load.read_error + ")"));
  }
  std::fputs(configuration_notices(load, "quorvel setup-database: ").c_str(), stderr);

  database_account account;
  account.database =
      o.database_option->count() > 0 ? o.database : std::string(config_text(config.mysql_database));
  account.user =
      o.user_option->count() > 0 ? o.user : std::string(config_text(config.mysql_username));
  const std::string_view server = config_text(config.mysql_host);
  account.host = o.from_option->count() > 0 ? o.from : account_host_for(server);
  if (account.host.empty()) {
    return usage_error("setup-database: MYSQL_HOST " + std::string(server) +
                       " is another machine: name the address that the programs connect from, as "
                       "that server sees it, with --from (e.g. --from 192.0.2.7 or --from "
                       "'192.0.2.%')");
  }
  for (const std::string& problem :
       {name_problem("the database name", account.database, sizeof config.mysql_database - 1),
        name_problem("the user name", account.user, sizeof config.mysql_username - 1),
        name_problem("the host of --from", account.host, 255)}) {
    if (!problem.empty()) return usage_error("setup-database: " + problem);
  }
  outcome<std::string> password = generated_password(password_length);
  if (!password) return setup_failure(password.failed->text);
  account.password = std::move(password.value);

  // The file itself, never one that a link there points to: a link in
  // /etc/quorvel would have the password written elsewhere.
  const std::string& path = load.path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return setup_failure(system_failure(path, errno).text);
  if (S_ISLNK(st.st_mode)) {
    return setup_failure(path + " is a symbolic link; name the file that it points to with -c");
  }
  const outcome<std::string> text =
      fs::read_file(path, max_configuration_file_bytes, fs::links::refuse);
  if (!text) return setup_failure("cannot read " + text.failed->text);
  std::vector<setting_change> changes;
  if (o.user_option->count() > 0) changes.push_back({"MYSQL_USERNAME", account.user});
  changes.push_back({"MYSQL_PASSWORD", account.password});
  if (o.database_option->count() > 0) changes.push_back({"MYSQL_DATABASE", account.database});
  const outcome<std::string> changed = configuration_text_with(text.value, changes);
  if (!changed) return setup_failure(changed.failed->text);
  if (const maybe_failure f = rewrite_configuration(path, changed.value, st)) {
    return setup_failure("cannot write " + f->text);
  }
  std::fprintf(stderr, "quorvel setup-database: the password of %s@%s is in %s (MYSQL_PASSWORD)\n",
               account.user.c_str(), account.host.c_str(), path.c_str());
  if ((st.st_mode & S_IROTH) != 0) {
    std::fprintf(stderr,
                 "quorvel setup-database: warning: %s is readable by every user; make it the "
                 "programs' group's alone: chgrp quorvel %s && chmod 0640 %s\n",
                 path.c_str(), path.c_str(), path.c_str());
  }
  return finish(setup_sql(account), exit_ok);
}

}  // namespace

command setup_database_command(CLI::App& app, const global_options& g) {
  auto o = std::make_shared<setup_database_options>();
  CLI::App* parser = app.add_subcommand(
      "setup-database",
      "Print the SQL that makes the database, its user with a new password, both tables and the "
      "user's rights on a MariaDB/MySQL server, and write the password into the configuration "
      "file");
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
  parser->footer(
      "Run it as the user who may rewrite the configuration file and pipe the SQL into the "
      "server\nas its administrator:\n"
      "  sudo quorvel setup-database | sudo mariadb\n"
      "It writes MYSQL_PASSWORD (and MYSQL_USERNAME, MYSQL_DATABASE when given) into the file\n"
      "that quorvel config shows, keeping its owner, group and mode, before it prints the SQL.\n"
      "Run again, it gives the user a new password and keeps the tables and their rows.\n"
      "Exit status: 0 on success, 1 on failure, 2 on a usage error (also when standard output "
      "is a\nterminal: the SQL holds the password).");
  return {parser, [&g, o] { return run_setup_database(g, *o); }};
}

}  // namespace quorvel::cli
