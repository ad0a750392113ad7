#!/bin/sh
# scripts/private-mariadb on a machine whose host name does not resolve, as on
# a fresh root without an /etc/hosts entry: a made-up host name and an empty
# /etc/hosts, in UTS and mount namespaces of the test's own. The server must
# start, serve the weather table over TCP, and stop.
#
#   tests/private_mariadb_test.sh SOURCE_DIR      (exit 77: skipped)
set -eu

src=$1

if [ "$(id -u)" != 0 ] || ! unshare --uts --mount true 2>/dev/null; then
  echo "skipped: needs root and unshare --uts --mount to fake an unresolvable host name"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-nohost.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM
: >"$work/hosts"

# shellcheck disable=SC2016
unshare --uts --mount sh -euc '
  work=$1 src=$2
  hostname quorvel-unresolvable-host
  mount --bind "$work/hosts" /etc/hosts
  if getent hosts localhost >/dev/null || getent hosts quorvel-unresolvable-host >/dev/null; then
    echo "private-mariadb test: the host names still resolve" >&2
    exit 1
  fi
  trap "\"$src/scripts/private-mariadb\" stop \"$work/db\"" EXIT
  "$src/scripts/private-mariadb" start "$work/db"
  . "$work/db/env"
  rows=$(mariadb --no-defaults --protocol=tcp -h "$QUORVEL_MYSQL_HOST" -P "$QUORVEL_MYSQL_PORT" \
    -u "$QUORVEL_MYSQL_USER" -p"$QUORVEL_MYSQL_PASSWORD" -N -e "SELECT COUNT(*) FROM weather" quorvel)
  [ "$rows" = 0 ] || { echo "private-mariadb test: weather table gives $rows" >&2; exit 1; }
  echo "private-mariadb started and served without a resolvable host name"
' sh "$work" "$src"
