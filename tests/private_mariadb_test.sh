#!/bin/sh
# scripts/private-mariadb on a machine whose host name does not resolve, as on
# a fresh root without an /etc/hosts entry. The server must start, serve the
# weather table over TCP, and stop. Where this machine's name does not
# resolve, that is tested as it stands; elsewhere the test makes such a
# machine: a made-up host name and an empty /etc/hosts, in UTS and mount
# namespaces of its own (root only).
#
#   tests/private_mariadb_test.sh SOURCE_DIR      (exit 77: skipped)
set -eu

src=$1

db='' work=''
cleanup() {
  [ -z "$db" ] || "$src/scripts/private-mariadb" stop "$db"
  [ -z "$work" ] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Starts a server in $1/db, reads the weather table over TCP, stops it.
serve() {
  db=$1/db
  "$src/scripts/private-mariadb" start "$db"
  # shellcheck disable=SC1091
  . "$db/env"
  rows=$(mariadb --no-defaults --protocol=tcp -h "$QUORVEL_MYSQL_HOST" -P "$QUORVEL_MYSQL_PORT" \
    -u "$QUORVEL_MYSQL_USER" -p"$QUORVEL_MYSQL_PASSWORD" -N -e "SELECT COUNT(*) FROM weather" quorvel)
  [ "$rows" = 0 ] || { echo "private-mariadb test: weather table gives $rows" >&2; exit 1; }
  echo "private-mariadb started and served without a resolvable host name ($(uname -n))"
}

# Inside the namespaces made below.
if [ "${2:-}" = --made-up-host ]; then
  hostname quorvel-unresolvable-host
  mount --bind "$3/hosts" /etc/hosts
  if getent hosts localhost >/dev/null || getent hosts quorvel-unresolvable-host >/dev/null; then
    echo "private-mariadb test: the host names still resolve" >&2
    exit 1
  fi
  serve "$3"
  exit 0
fi

host=$(uname -n)
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-nohost.XXXXXX")
if ! getent hosts "$host" >/dev/null; then
  serve "$work"
elif [ "$(id -u)" = 0 ] && unshare --uts --mount true 2>/dev/null; then
  : >"$work/hosts"
  unshare --uts --mount "$0" "$src" --made-up-host "$work"
else
  # In a chroot, whose root is no mount point, unshare cannot make the
  # mounts private.
  echo "skipped: $host resolves here, and making a host name that does not needs root and" \
    "unshare --uts --mount"
  exit 77
fi
