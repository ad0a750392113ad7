#!/usr/bin/env python3
"""Checks that a program's run stayed inside what a systemd unit allows it.

    unit_filters.py UNIT TRACE

UNIT is a service file; TRACE the output of `strace -f -o TRACE` of one run
of the program that the unit starts. Every system call of the run must pass
the unit's SystemCallFilter= lines, and every socket it asked for must be of
a family in RestrictAddressFamilies=. The groups (@system-service and the
others) are those of the systemd-analyze on PATH, so the check follows the
systemd that runs the unit. Prints what would have been refused and exits 1,
or prints what the run used and exits 0.
"""

import re
import subprocess
import sys


def syscall_groups():
    """Each @group of systemd-analyze with its members, groups expanded."""
    text = subprocess.run(["systemd-analyze", "syscall-filter"], check=True,
                          capture_output=True, text=True).stdout
    groups, current = {}, None
    for line in text.splitlines():
        word = line.strip()
        if not word or word.startswith("#"):
            continue
        if not line.startswith(" "):
            current = word
            groups[current] = []
        elif current is not None:
            groups[current].append(word)

    def expand(name, seen=()):
        out = set()
        for member in groups.get(name, []):
            if member.startswith("@"):
                if member not in seen:
                    out |= expand(member, seen + (name,))
            else:
                out.add(member)
        return out

    return {name: expand(name) for name in groups}


def unit_settings(path, key):
    """The values of every KEY= line of the unit, in order."""
    values = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.startswith(key + "="):
                values.append(line[len(key) + 1:])
    return values


def allowed_calls(lines, groups):
    """The set of calls that the SystemCallFilter= lines let through."""
    allowed = None
    for value in lines:
        deny = value.startswith("~")
        names = set()
        for word in value.lstrip("~").split():
            names |= groups[word] if word.startswith("@") else {word}
        if allowed is None:
            if deny:
                raise SystemExit("a deny list first is not handled here: " + value)
            allowed = set(names)
        elif deny:
            allowed -= names
        else:
            allowed |= names
    return allowed


def main():
    unit, trace = sys.argv[1], sys.argv[2]
    groups = syscall_groups()
    filters = unit_settings(unit, "SystemCallFilter")
    families = set(" ".join(unit_settings(unit, "RestrictAddressFamilies")).split())
    if not filters or not families:
        raise SystemExit(unit + ": no SystemCallFilter= or no RestrictAddressFamilies=")
    allowed = allowed_calls(filters, groups)

    call = re.compile(r"^\d+\s+(?:<\.\.\. )?([a-z0-9_]+)\(")
    socket = re.compile(r"\bsocket\((AF_[A-Z0-9]+)")
    used, asked = set(), set()
    with open(trace, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = call.match(line)
            if m:
                used.add(m.group(1))
            m = socket.search(line)
            if m:
                asked.add(m.group(1))

    refused = sorted(used - allowed)
    foreign = sorted(asked - families)
    if refused:
        print(f"{unit}: system calls its SystemCallFilter= refuses: {' '.join(refused)}")
    if foreign:
        print(f"{unit}: socket families its RestrictAddressFamilies= refuses: {' '.join(foreign)}")
    if refused or foreign:
        return 1
    print(f"{unit}: {len(used)} system calls, sockets {' '.join(sorted(asked)) or 'none'}: "
          "all allowed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
