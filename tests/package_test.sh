#!/bin/sh
# Builds the Debian package (scripts/package, lintian included) and installs
# it into a fresh Debian 12 root the way a user would: apt-get install
# ./quorvel_*.deb. Then checks what the package made (the user, the modes of
# the configuration and the state directory), runs the installed programs,
# checks the installed units with the root's own systemd-analyze (verify,
# and a security exposure of at most 3.0 for each service), reinstalls over
# a configuration the user changed, purges, once with a spool that still
# holds a row, and installs over a user made by hand. Last, each service's
# program does its work under strace, checked against its unit's filters.
# Nothing is started through a service manager.
#
#   tests/package_test.sh SOURCE_DIR WORK_DIR
#
# WORK_DIR keeps the package's build and, in WORK_DIR/debian-root, the
# fresh root as a tar file and the packages apt fetched, so that a second
# run downloads nothing it already has (QUORVEL_DEBIAN_ROOT_CACHE names
# another place). QUORVEL_DEBIAN_MIRROR names the mirror (default
# http://deb.debian.org/debian). Needs root, debootstrap and unshare: exits 77
# (skipped) without them.
set -eu

src=$1
work_dir=$2
cache=${QUORVEL_DEBIAN_ROOT_CACHE:-$work_dir/debian-root}
mirror=${QUORVEL_DEBIAN_MIRROR:-http://deb.debian.org/debian}
# The highest exposure systemd-analyze still calls OK.
max_exposure=3.0

step() {
  echo "== $* ($(date +%T))"
}

fail() {
  echo "package test: $*" >&2
  exit 1
}

if [ "$(id -u)" != 0 ]; then
  echo "package test: needs root (chroot, mounts); skipped"
  exit 77
fi
for tool in debootstrap unshare chroot; do
  command -v "$tool" >/dev/null || { echo "package test: $tool not found; skipped"; exit 77; }
done
unshare --mount true 2>/dev/null || { echo "package test: no mount namespaces here; skipped"; exit 77; }

# Inside a mount namespace of its own: the root's /proc and the package
# cache mounted into it vanish with the namespace, whatever way the test ends.
if [ -z "${QUORVEL_PACKAGE_TEST_INSIDE:-}" ]; then
  QUORVEL_PACKAGE_TEST_INSIDE=1 exec unshare --mount --propagation private "$0" "$@"
fi

mkdir -p "$work_dir" "$cache/archives/partial"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-package.XXXXXX")
root=$tmp/root
cleanup() {
  umount -R "$root/proc" 2>/dev/null || true
  umount "$root/var/cache/apt/archives" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

step "package"
"$src/scripts/package" "$work_dir/build" >"$tmp/package.log" 2>&1 ||
  { cat "$tmp/package.log"; fail "scripts/package failed"; }
tail -n 12 "$tmp/package.log" | grep '^[EWI]: ' || true
deb=$(tail -n 1 "$tmp/package.log")
[ -f "$deb" ] || fail "scripts/package named no package: $deb"
echo "$(basename "$deb"): $(du -k "$deb" | cut -f1) KiB"

in_root() {
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
    LANG=C.UTF-8 "$@"
}

# Runs apt-get in the root with the ARGUMENTS, its output in LOG, shown
# when it fails; ./quorvel_*.deb in the arguments is the package.
#   apt_get LOG ARGUMENTS...
apt_get() {
  log=$tmp/$1.log
  shift
  in_root sh -c 'cd /tmp && apt-get -y -q "$@"' apt-get "$@" >"$log" 2>&1 ||
    { cat "$log"; fail "apt-get $* failed"; }
}
package=./$(basename "$deb")

# The fresh root: a minimal Debian 12 with systemd (systemd-analyze and the
# system's own unit directories) and man-db (verify looks up the units'
# man pages), made once and kept as a tar file.
tarball=$cache/bookworm-minbase-systemd-man.tar
if [ ! -f "$tarball" ]; then
  step "debootstrap Debian 12 from $mirror (once; kept in $tarball)"
  mkdir "$root"
  debootstrap --variant=minbase --include=systemd,man-db bookworm "$root" "$mirror" \
    >"$tmp/debootstrap.log" 2>&1 || { tail -n 30 "$tmp/debootstrap.log"; fail "debootstrap failed"; }
  rm -rf "$root/var/cache/apt/archives"/*.deb
  tar -C "$root" -cf "$tarball.tmp" . && mv "$tarball.tmp" "$tarball"
else
  step "fresh root from $tarball"
  mkdir "$root"
  tar -C "$root" -xf "$tarball"
fi
mount -t proc proc "$root/proc"
mount --bind "$cache/archives" "$root/var/cache/apt/archives"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
EOF
apt_get update update

# The names of the packages installed in the root, sorted, one a line.
installed_packages() {
  # shellcheck disable=SC2016 # dpkg-query's own format, not the shell's
  in_root dpkg-query -W -f '${Package}\n' | sort
}

step "apt-get install $package"
installed_packages >"$tmp/before"
cp "$deb" "$root/tmp/"
start=$(date +%s)
apt_get install install "$package"
echo "installed in $(($(date +%s) - start)) s"
installed_packages >"$tmp/after"
added=$(comm -13 "$tmp/before" "$tmp/after" | tr '\n' ' ')
echo "packages added: $added"
for p in $added; do
  case $p in
  gcc* | g++* | cpp* | clang* | llvm* | chromium* | binutils* | make | cmake | *-dev | mariadb-server*)
    fail "installing the package pulled $p, which running does not need" ;;
  esac
done

# What the package depends on is what install-deps --runtime installs, but
# for what every Debian system has.
runtime=$("$src/scripts/install-deps" --runtime --list)
for p in $(dpkg-deb -f "$deb" Depends Recommends | sed 's/^[A-Za-z]*: //; s/([^)]*)//g; s/[,|]/\n/g'); do
  echo "$runtime" | grep -qx "$p" || grep -qx "$p" "$tmp/before" ||
    fail "the package needs $p, which scripts/install-deps --runtime does not install"
done

step "what the package made"
in_root getent passwd quorvel >"$tmp/passwd" || fail "no user quorvel"
case $(cat "$tmp/passwd") in
*:/var/lib/quorvel:/usr/sbin/nologin) ;;
*) fail "the user quorvel is not a system user without a login: $(cat "$tmp/passwd")" ;;
esac
in_root id -nG quorvel | tr ' ' '\n' | grep -qx dialout || fail "quorvel is not in the group dialout"
# An owner, a group, a mode and a path, as stat prints them.
check_stat() {
  got=$(in_root stat -c '%U %G %a' "$4")
  [ "$got" = "$1 $2 $3" ] || fail "$4 is $got, not $1 $2 $3"
}
check_stat root quorvel 640 /etc/quorvel/quorvel.conf
check_stat quorvel quorvel 700 /var/lib/quorvel
check_stat quorvel quorvel 755 /var/www/quorvel
grep -qx /etc/quorvel/quorvel.conf "$root/var/lib/dpkg/info/quorvel.conffiles" ||
  fail "/etc/quorvel/quorvel.conf is not a conffile"

step "the installed programs"
version=$(in_root quorvel-logger --version) || fail "quorvel-logger --version failed"
echo "$version"
case $version in *2.*) ;; *) fail "quorvel-logger --version printed: $version" ;; esac
# Without -c the tool finds the package's configuration, and finds nothing
# in the example to complain of.
in_root quorvel config >"$tmp/config.out" 2>&1 || { cat "$tmp/config.out"; fail "quorvel config failed"; }
grep -q '^File: /etc/quorvel/quorvel.conf$' "$tmp/config.out" ||
  { cat "$tmp/config.out"; fail "quorvel config did not read /etc/quorvel/quorvel.conf"; }
in_root quorvel --help >/dev/null || fail "quorvel --help failed"
in_root quorvel-sim --help >/dev/null || fail "quorvel-sim --help failed"

step "systemd-analyze verify and security"
units=$(cd "$root/lib/systemd/system" && ls quorvel-*.service quorvel-*.timer)
[ "$(echo "$units" | wc -l)" -eq 9 ] || fail "not the 9 units: $units"
# Documentation= included: man finds each page it names.
in_root sh -c "cd /lib/systemd/system && systemd-analyze verify $(echo "$units" | tr '\n' ' ')" \
  >"$tmp/verify.log" 2>&1 || { cat "$tmp/verify.log"; fail "systemd-analyze verify failed"; }
[ ! -s "$tmp/verify.log" ] || { cat "$tmp/verify.log"; fail "systemd-analyze verify warns"; }
for unit in $(echo "$units" | grep '\.service$'); do
  in_root systemd-analyze security --offline=yes "/lib/systemd/system/$unit" >"$tmp/security.log" 2>&1 ||
    true
  line=$(grep 'Overall exposure level' "$tmp/security.log") ||
    { cat "$tmp/security.log"; fail "no exposure level for $unit"; }
  exposure=$(echo "$line" | sed 's/.*: \([0-9.]*\) .*/\1/')
  echo "$unit: $exposure"
  awk -v e="$exposure" -v m="$max_exposure" 'BEGIN { exit !(e <= m) }' ||
    { grep '✗' "$tmp/security.log"; fail "$unit is exposed $exposure, above $max_exposure"; }
done

step "reinstall over a changed configuration"
echo "SERIAL_DEVICE /dev/ttyUSB0" >>"$root/etc/quorvel/quorvel.conf"
apt_get reinstall install --reinstall -o Dpkg::Options::=--force-confold "$package"
tail -n 1 "$root/etc/quorvel/quorvel.conf" | grep -qx 'SERIAL_DEVICE /dev/ttyUSB0' ||
  fail "the reinstall did not keep the changed configuration"
check_stat root quorvel 640 /etc/quorvel/quorvel.conf

step "purge with a row in the spool, then without"
echo "INSERT INTO weather VALUES (1);" >"$root/var/lib/quorvel/spool"
apt_get purge purge quorvel
[ -s "$root/var/lib/quorvel/spool" ] || fail "the purge removed a spool that held a row"
grep -q 'kept: its spool holds rows' "$tmp/purge.log" || { cat "$tmp/purge.log"; fail "the purge did not say why it kept the spool"; }
[ ! -e "$root/etc/quorvel" ] || fail "the purge left /etc/quorvel"
[ ! -e "$root/var/www/quorvel" ] || fail "the purge left /var/www/quorvel"
: >"$root/var/lib/quorvel/spool"
apt_get install2 install "$package"
apt_get purge2 purge quorvel
[ ! -e "$root/var/lib/quorvel" ] || fail "the purge left /var/lib/quorvel with an empty spool"
in_root getent passwd quorvel >/dev/null || fail "the purge removed the user quorvel"

step "install over a user made by hand, without the group quorvel"
# userdel takes the group with the user where nothing else is in it.
in_root sh -c 'userdel quorvel && { ! getent group quorvel >/dev/null || groupdel quorvel; }'
in_root useradd --system --no-create-home --shell /usr/sbin/nologin -g nogroup quorvel
apt_get install3 install "$package"
for group in quorvel dialout; do
  in_root id -nG quorvel | tr ' ' '\n' | grep -qx "$group" || fail "the user made by hand is not in $group"
done
check_stat root quorvel 640 /etc/quorvel/quorvel.conf

step "the programs as their units confine them"
# Each service's program, as the package built it, does its real work (a row
# stored, the history caught up, the page written, a reading sent to an MQTT
# broker) under strace; every system call and socket family of the run must
# pass its unit's filters. Needs the database of QUORVEL_MYSQL_* (scripts/test
# starts one), strace, python3 and mosquitto.
if [ -z "${QUORVEL_MYSQL_HOST:-}" ]; then
  echo "no QUORVEL_MYSQL_* database: left out"
  echo "package test: all good"
  exit 0
fi
for tool in strace python3 mosquitto mariadb; do
  command -v "$tool" >/dev/null || fail "$tool not found (scripts/install-deps installs it)"
done
bin=$work_dir/build
database=quorvel_units_$$
# shellcheck disable=SC2153 # the four come from scripts/private-mariadb with the host
sql() {
  mariadb --no-defaults -h "$QUORVEL_MYSQL_HOST" -P "$QUORVEL_MYSQL_PORT" -u "$QUORVEL_MYSQL_USER" \
    -p"$QUORVEL_MYSQL_PASSWORD" "$@"
}
sim=
broker=
cleanup_peers() {
  [ -z "$sim" ] || kill "$sim" 2>/dev/null || true
  [ -z "$broker" ] || kill "$broker" 2>/dev/null || true
  sql -e "DROP DATABASE IF EXISTS $database" || true
}
trap 'cleanup_peers; cleanup' EXIT
sql -e "CREATE DATABASE $database" || fail "cannot create the database $database"
{ sql "$database" <"$src/sql/weather.sql" && sql "$database" <"$src/sql/weather_history.sql"; } ||
  fail "cannot create the tables"
"$bin/quorvel-sim" --link "$tmp/station" >"$tmp/sim.log" 2>&1 &
sim=$!
# A port that nothing listens on, for the broker; another try if it is
# taken meanwhile.
for attempt in 1 2 3; do
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  printf 'listener %s 127.0.0.1\nallow_anonymous true\n' "$port" >"$tmp/mosquitto.conf"
  mosquitto -c "$tmp/mosquitto.conf" >"$tmp/mosquitto.log" 2>&1 &
  broker=$!
  sleep 1
  kill -0 "$broker" 2>/dev/null && break
  broker=
  [ "$attempt" -lt 3 ] || { cat "$tmp/mosquitto.log"; fail "mosquitto does not start"; }
done
for _ in $(seq 50); do
  [ -e "$tmp/station" ] && break
  sleep 0.2
done
[ -e "$tmp/station" ] || { cat "$tmp/sim.log"; fail "quorvel-sim made no line"; }
{
  echo "SERIAL_DEVICE $tmp/station"
  echo "MYSQL_HOST $QUORVEL_MYSQL_HOST"
  echo "MYSQL_PORT $QUORVEL_MYSQL_PORT"
  echo "MYSQL_USERNAME $QUORVEL_MYSQL_USER"
  echo "MYSQL_PASSWORD $QUORVEL_MYSQL_PASSWORD"
  echo "MYSQL_DATABASE $database"
  echo "SPOOL_FILE $tmp/spool"
  echo "PUBLISH_STATE_FILE $tmp/publish.state"
  echo "PUBLISH_MQTT yes"
  echo "MQTT_HOST 127.0.0.1"
  echo "MQTT_PORT $port"
  echo "LIVE_WIND_INTERVAL 3"
} >"$tmp/quorvel.conf"
mkdir "$tmp/www"
# Runs the program of the UNIT with the ARGUMENTS under strace and checks the
# trace against the unit.
#   confined UNIT PROGRAM ARGUMENTS...
confined() {
  unit=$1
  shift
  strace -f -qq -o "$tmp/$unit.trace" "$@" >"$tmp/$unit.out" 2>&1 ||
    { cat "$tmp/$unit.out"; fail "the program of $unit failed"; }
  python3 "$src/tests/support/unit_filters.py" "$src/contrib/$unit" "$tmp/$unit.trace" ||
    fail "$unit does not allow what its program does"
}
confined quorvel-logger.service "$bin/quorvel-logger" "$tmp/quorvel.conf"
confined quorvel-catch-up.service "$bin/quorvel" -c "$tmp/quorvel.conf" catch-up
confined quorvel-report.service "$bin/quorvel" -c "$tmp/quorvel.conf" report --out "$tmp/www"
confined quorvel-publish.service "$bin/quorvel" -c "$tmp/quorvel.conf" publish
# The live service runs until it is told to stop: some reads, then SIGTERM to
# the program (strace's child; each read is a child of the program's).
strace -f -qq -o "$tmp/quorvel-live.service.trace" "$bin/quorvel" -c "$tmp/quorvel.conf" live \
  --verbose >"$tmp/quorvel-live.service.out" 2>&1 &
tracer=$!
live=
for _ in $(seq 100); do
  live=$(pgrep -P "$tracer" || true)
  [ -z "$live" ] || break
  sleep 0.1
done
[ -n "$live" ] || fail "quorvel live did not start under strace"
sleep 8
kill -TERM "$live"
wait "$tracer" || { cat "$tmp/quorvel-live.service.out"; fail "the program of quorvel-live.service failed"; }
grep -q '^read the wind in ' "$tmp/quorvel-live.service.out" ||
  { cat "$tmp/quorvel-live.service.out"; fail "quorvel live read no wind"; }
python3 "$src/tests/support/unit_filters.py" "$src/contrib/quorvel-live.service" \
  "$tmp/quorvel-live.service.trace" || fail "quorvel-live.service does not allow what its program does"
[ "$(sql -N -e "SELECT COUNT(*) FROM $database.weather")" = 1 ] || fail "the logger stored no row"
[ -s "$tmp/www/index.html" ] || fail "the report wrote no page"

echo "package test: all good"
