#include "station/fatal.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "station/station.h"

namespace quorvel {
namespace {

// Every fatal end reports failure to whatever started the process.
constexpr int fatal_status = 1;

constexpr const char* unable_to_open_format = "\nUnable to open serial device %s\n";
constexpr const char* device_locked_text = "\nSerial device is locked by other program\n";
constexpr const char* unable_to_initialize_text = "Unable to initialize serial device";
constexpr const char* could_not_reset_text = "\nCould not reset\n";
constexpr const char* read_safe_text = "read_safe() error";
constexpr const char* write_safe_text = "write_safe() error";

// perror reports the error of the call that failed last; nothing may run in
// between that could replace it.
[[noreturn]] void perror_exit(const char* text) {
  perror(text);
  exit(fatal_status);
}

bool process_in_group(gid_t group) {
  if (getegid() == group) return true;
  const int count = getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int filled = getgroups(count, groups.data());
  return filled > 0 &&
         std::find(groups.begin(), groups.begin() + filled, group) != groups.begin() + filled;
}

std::string user_name() {
  if (const passwd* user = getpwuid(geteuid())) return user->pw_name;
  return std::to_string(geteuid());
}

std::string group_name(gid_t group) {
  if (const struct group* g = getgrgid(group)) return g->gr_name;
  return std::to_string(group);
}

// Serial devices belong to a group (dialout on Debian) whose members may use
// them; a service user outside it is the usual cause of a refused open.
std::string group_hint(const char* device) {
  struct stat st {};
  if (stat(device, &st) != 0) return {};
  const bool group_may_use = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
  if (!group_may_use || process_in_group(st.st_gid)) return {};
  const std::string user = user_name(), group = group_name(st.st_gid);
  return "Add the user " + user + " to the group " + group + ", which may use " + device +
         ": usermod -aG " + group + " " + user + ", then log in again or restart the service\n";
}

// " (a symbolic link to T, which does not exist)" for a dangling link.
std::string dangling_link(const char* device) {
  struct stat st {};
  if (lstat(device, &st) != 0 || !S_ISLNK(st.st_mode)) return {};
  char target[4096];
  const ssize_t length = readlink(device, target, sizeof target);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) return {};
  return " (a symbolic link to " + std::string(target, static_cast<std::size_t>(length)) +
         ", which does not exist)";
}

}  // namespace

std::string unable_to_open_reason(const char* device, int error) {
  std::string text = std::string(device) + ": " + std::strerror(error);
  if (error == ENOENT) text += dangling_link(device);
  text += '\n';
  if (error == EACCES || error == EPERM) text += group_hint(device);
  return text;
}

void exit_unable_to_open(const char* device, int error) {
  printf(unable_to_open_format, device);
  // The fixed line first, where both streams share a terminal.
  fflush(stdout);
  fputs(unable_to_open_reason(device, error).c_str(), stderr);
  exit(fatal_status);
}

void exit_device_locked() {
  perror_exit(device_locked_text);
}

void exit_unable_to_initialize() {
  fputs(unable_to_initialize_text, stdout);
  exit(fatal_status);
}

void exit_could_not_reset() {
  fputs(could_not_reset_text, stderr);
  exit(fatal_status);
}

void exit_line_gone(const std::string& device, const char* reason) {
  fprintf(stderr, "\nSerial device %s is gone: %s\n", device.c_str(), reason);
  exit(fatal_status);
}

void read_error_exit() {
  perror_exit(read_safe_text);
}

void write_error_exit() {
  perror_exit(write_safe_text);
}

}  // namespace quorvel
