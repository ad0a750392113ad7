#!/bin/sh
# Builds quorvel from SOURCE_DIR in a temporary directory, installs it into a
# temporary prefix given only to `cmake --install`, checks what landed where,
# and builds a tiny program against the installed library twice: through
# pkg-config and through find_package(quorvel). Everything is removed after.
#
#   tests/install_test.sh SOURCE_DIR CXX_COMPILER [CMAKE]
set -eu

src=$1
cxx=$2
cmake=${3:-cmake}

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM
prefix=$work/prefix

fail() {
  echo "install test: $*" >&2
  exit 1
}

step() {
  echo "== $*"
}

step "build"
# The sanitizers and the tests stay out: the installed library must link into
# a plain program.
"$cmake" -S "$src" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$cxx" \
  -DQUORVEL_TESTS=OFF -DQUORVEL_SANITIZE=OFF >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; fail "configure failed"; }
"$cmake" --build "$work/build" --parallel 4 >"$work/build.log" 2>&1 ||
  { tail -50 "$work/build.log"; fail "build failed"; }

step "install into $prefix"
"$cmake" --install "$work/build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "install failed"; }

# Configured for /usr/local, the build puts libraries in lib/.
expected="
bin/quorvel
lib/libquorvel.a
include/quorvel/station/station.h
include/quorvel/station/protocol.h
include/quorvel/config/config.h
include/quorvel/net/net.h
lib/pkgconfig/quorvel.pc
lib/cmake/quorvel/quorvelConfig.cmake
lib/cmake/quorvel/quorvelConfigVersion.cmake
lib/cmake/quorvel/quorvelTargets.cmake
share/man/man1/quorvel.1
share/man/man1/quorvel-logger.1
share/man/man1/quorvel-sim.1
share/man/man5/quorvel.conf.5
share/doc/quorvel/examples/quorvel.conf.example
share/quorvel/weather.sql
share/quorvel/weather_history.sql
"
[ -f "$src/logger/main.cpp" ] && expected="$expected bin/quorvel-logger"
[ -f "$src/sim/main.cpp" ] && expected="$expected bin/quorvel-sim"
for unit in "$src"/contrib/*.service "$src"/contrib/*.timer; do
  [ -f "$unit" ] && expected="$expected lib/systemd/system/$(basename "$unit")"
done
for f in $expected; do
  [ -f "$prefix/$f" ] || fail "missing $f"
done
for f in net/tcp.h station/access.h station/wind_sample.h station/line_settings.h station/fatal.h; do
  [ ! -e "$prefix/include/quorvel/$f" ] || fail "internal header installed: $f"
done

step "programs and units"
"$prefix/bin/quorvel" --help >/dev/null || fail "installed quorvel --help failed"
# An installed unit FILE must have a line that matches the grep PATTERN (its
# ExecStart); MESSAGE says what is wrong when it has none.
#   check_unit FILE PATTERN MESSAGE
check_unit() {
  [ -f "$prefix/lib/systemd/system/$1" ] || return 0
  grep -q "$2" "$prefix/lib/systemd/system/$1" || fail "$3"
}
check_unit quorvel-logger.service "^ExecStart=$prefix/bin/quorvel-logger " \
  "the service does not start $prefix/bin/quorvel-logger"
check_unit quorvel-report.service "^ExecStart=$prefix/bin/quorvel -c " \
  "the report's service does not start $prefix/bin/quorvel"
check_unit quorvel-publish.service "^ExecStart=$prefix/bin/quorvel -c /etc/quorvel/quorvel.conf publish\$" \
  "the publish service does not start $prefix/bin/quorvel"
check_unit quorvel-catch-up.service "^ExecStart=$prefix/bin/quorvel -c /etc/quorvel/quorvel.conf catch-up\$" \
  "the catch-up service does not start $prefix/bin/quorvel"
check_unit quorvel-live.service "^ExecStart=$prefix/bin/quorvel -c /etc/quorvel/quorvel.conf live\$" \
  "the live service does not start $prefix/bin/quorvel"
# The version the build declares, as the installed package gives it.
version=$(sed -n 's/^Version: *//p' "$prefix/lib/pkgconfig/quorvel.pc")
[ -n "$version" ] || fail "quorvel.pc names no version"
for page in "$prefix"/share/man/man1/*.1 "$prefix"/share/man/man5/*.5; do
  head -n 1 "$page" | grep -q "\"quorvel $version\"" || fail "$page does not name version $version"
done
# A prefix under /tmp: the services could not see it, and the install says so.
case $prefix in
/tmp/* | /var/tmp/*)
  grep -q "The systemd units cannot start the" "$work/install.log" ||
    { cat "$work/install.log"; fail "installing under /tmp did not say that the units cannot start it"; }
  ;;
esac

step "units for a prefix in a home directory"
# The step of the install that writes the units, run alone for such a
# prefix: the programs are shown to the services on an empty home.
home_prefix=/home/someone/.local
"$cmake" -DCMAKE_INSTALL_PREFIX=$home_prefix -DQUORVEL_INSTALL_BINDIR=bin -DQUORVEL_STAGE=runtime \
  -DQUORVEL_SOURCE_DIR="$src" -DQUORVEL_STAGE_DIR="$work/home-units" \
  -DQUORVEL_SYSTEMD_UNITS=quorvel-logger.service -P "$src/cmake/install-files.cmake" ||
  fail "writing the units for $home_prefix failed"
unit=$work/home-units/quorvel-logger.service
grep -q "^ExecStart=$home_prefix/bin/quorvel-logger " "$unit" || fail "the unit does not start $home_prefix/bin"
grep -qx "ProtectHome=tmpfs" "$unit" || fail "the unit for $home_prefix hides the home directories"
grep -qx "BindReadOnlyPaths=$home_prefix/bin" "$unit" || fail "the unit does not show $home_prefix/bin"
if command -v systemd-analyze >/dev/null 2>&1; then
  systemd-analyze security --offline=yes "$unit" | grep -q 'exposure level.*: [0-2]\.[0-9] OK' ||
    fail "the unit for $home_prefix is more exposed: $(systemd-analyze security --offline=yes "$unit" | tail -n 1)"
fi

if command -v groff >/dev/null 2>&1; then
  for page in "$prefix"/share/man/man1/*.1 "$prefix"/share/man/man5/*.5; do
    out=$(groff -man -Tutf8 -ww -z "$page" 2>&1) || fail "groff failed on $page"
    [ -z "$out" ] || fail "groff warns on $page: $out"
  done
fi

step "every installed header compiles on its own"
(cd "$prefix/include/quorvel" && find . -name '*.h' | sed 's|^\./||') | while read -r h; do
  echo "#include \"$h\"" | "$cxx" -std=c++20 -Wall -Wextra -Wpedantic -Werror -fsyntax-only \
    -I "$prefix/include/quorvel" -x c++ - || fail "$h does not compile on its own"
done

mkdir "$work/consumer"
cat >"$work/consumer/consumer.cpp" <<'EOF'
#include <cstdio>

#include "config/config.h"
#include "net/net.h"
#include "station/station.h"

int main() {
  quorvel::station_config config;
  // No file: the built-in defaults, and -1.
  const int loaded = quorvel::get_configuration_from(&config, nullptr, {});
  // Taken by address so that the station code itself must link.
  void (*close_line)(quorvel::station_handle) = quorvel::close_weatherstation;
  std::printf("%d %s %d %s", loaded, config.serial_device, config.aprs_server_count,
              quorvel::aprs_login_line("CW0000").c_str());
  return close_line != nullptr ? 0 : 1;
}
EOF
step "pkg-config"
pc_dir=$prefix/lib/pkgconfig
flags=$(PKG_CONFIG_PATH=$pc_dir PKG_CONFIG_LIBDIR=$pc_dir pkg-config --cflags --libs quorvel) ||
  fail "pkg-config does not know quorvel"
want="-1 /dev/ttyS0 2 user CW0000 pass -1 vers quorvel $version"
# shellcheck disable=SC2086
"$cxx" -std=c++20 -o "$work/consumer/by-pkg-config" "$work/consumer/consumer.cpp" $flags ||
  fail "cannot build through pkg-config ($flags)"
[ "$("$work/consumer/by-pkg-config")" = "$want" ] || fail "the pkg-config program printed something else"

step "find_package"
cat >"$work/consumer/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(consumer LANGUAGES CXX)
find_package(quorvel 2.0 REQUIRED CONFIG)
add_executable(consumer consumer.cpp)
target_link_libraries(consumer PRIVATE quorvel::quorvel)
EOF
"$cmake" -S "$work/consumer" -B "$work/consumer/build" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_PREFIX_PATH="$prefix" >"$work/consumer.log" 2>&1 ||
  { cat "$work/consumer.log"; fail "find_package(quorvel) failed"; }
"$cmake" --build "$work/consumer/build" >>"$work/consumer.log" 2>&1 ||
  { cat "$work/consumer.log"; fail "cannot build through find_package"; }
[ "$("$work/consumer/build/consumer")" = "$want" ] || fail "the find_package program printed something else"

echo "install test: all good"
