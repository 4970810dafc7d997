#!/usr/bin/env python3
"""Device flushes of kalengd per booking, from an strace of the engine.

Reads the output of
    strace -f -tt -T -y -e trace=fdatasync,fsync,pwrite64 -o TRACE kalengd
taken while clients booked N meetings, and prints the flushes per booking by
the kind of file flushed, and the sequential flush rounds per commit.

File kinds, by the path strace shows for the descriptor (-y):
  log       the transaction log (*.log)
  activity  the activity file (*.taf)
  data      record files (*.dat)
  key       key files (*.key)
  other     anything else (directories made durable, ...)

Rounds. A flush waits for the device; what matters for a booking's latency
is how many flushes it waits for one after another, not how many it makes.
A round is a group of flushes (fdatasync or fsync) that could have been one
wait: taken in order of their start, a flush joins the current round when
  - its time span overlaps the round's (it was issued while a flush of the
    round was still in flight: flushes run side by side on several threads),
    or
  - it follows the round's last flush with no pwrite64 (by any thread)
    started in between (flushes made one after another with nothing written
    between them, which did not depend on each other's result);
otherwise it starts a new round: a write between two flushes is what a
later step of a commit does once an earlier one is durable.
A commit makes its log durable once, so a round that flushes the log opens a
commit; the rounds from it up to the next such round are that commit's
sequential rounds (the first commit's count starts at its log round; rounds
before the first log flush are counted apart). The rule reads a trace of one
client; with several, flushes of different commits overlap and merge.

N is the number of bookings made while the trace ran (anything else the
engine did in that time, such as sign-ons, is counted with them).

Taking the trace with the main-road bench, one client booking 200 meetings
(2 users, 100 each): a script kalengd-traced holding
    #!/bin/sh
    strace -f -tt -T -y -e trace=fdatasync,fsync,pwrite64 \\
        -o /tmp/kalengd.trace /path/to/build/engine/requests/kalengd "$@" &
    tracer=$!
    trap 'kill -TERM $(cat /proc/$tracer/task/$tracer/children)' TERM
    wait $tracer
    wait $tracer
then
    build/bench/kal_bench_mainroad --engine=./kalengd-traced \\
        --lockd=build/recorddb/lockd/kallckd --only=kalengd --clients=1 \\
        --users-per-client=2 --events=100 --reads=1 --repetitions=1
    python3 bench/sync_rounds.py /tmp/kalengd.trace 200
(The script hands the bench's SIGTERM to the engine itself: strace started
with -o and a program ignores it, and with -I1 it ends without the engine.)
"""

import argparse
import collections
import re
import sys

LINE = re.compile(r"^(?:\[pid\s+(\d+)\]\s+|(\d+)\s+)?(\d+):(\d+):(\d+\.\d+)\s+(.*)$")
CALL = re.compile(r"^(\w+)\((\d+)<([^>]*)>(.*)$")
RESUMED = re.compile(r"^<\.\.\. (\w+) resumed>(.*)$")
DURATION = re.compile(r"<(\d+\.\d+)>\s*$")
SYNCS = ("fdatasync", "fsync")
KINDS = (("log", ".log"), ("activity", ".taf"), ("data", ".dat"), ("key", ".key"))


def kind_of(path):
    for kind, suffix in KINDS:
        if path.endswith(suffix):
            return kind
    return "other"


class Call:
    def __init__(self, tid, name, path, start):
        self.tid, self.name, self.path, self.start = tid, name, path, start
        self.end = start


def read_calls(lines):
    """The traced calls with their start and end (seconds of the day)."""
    calls, pending = [], {}
    for line in lines:
        m = LINE.match(line.rstrip("\n"))
        if m is None:
            continue
        tid = int(m.group(1) or m.group(2) or 0)
        at = int(m.group(3)) * 3600 + int(m.group(4)) * 60 + float(m.group(5))
        rest = m.group(6)
        resumed = RESUMED.match(rest)
        if resumed is not None:
            call = pending.pop((tid, resumed.group(1)), None)
            took = DURATION.search(rest)
            if call is not None and took is not None:
                call.end = call.start + float(took.group(1))
            continue
        c = CALL.match(rest)
        if c is None or (c.group(1) not in SYNCS and c.group(1) != "pwrite64"):
            continue
        call = Call(tid, c.group(1), c.group(3), at)
        calls.append(call)
        if rest.endswith("<unfinished ...>"):
            pending[(tid, call.name)] = call
        else:
            took = DURATION.search(rest)
            if took is not None:
                call.end = at + float(took.group(1))
    return calls


def rounds_of(calls):
    """The flushes grouped into rounds (see the module's text)."""
    syncs = sorted((c for c in calls if c.name in SYNCS), key=lambda c: c.start)
    writes = sorted(c.start for c in calls if c.name == "pwrite64")
    rounds, w = [], 0
    for s in syncs:
        if rounds:
            last_end = max(c.end for c in rounds[-1])
            last_start = rounds[-1][-1].start
            # Writes started after the round's latest flush began and before
            # this one: a step that waited for the round.
            while w < len(writes) and writes[w] <= last_start:
                w += 1
            written = w < len(writes) and writes[w] < s.start
            if s.start <= last_end or not written:
                rounds[-1].append(s)
                continue
        rounds.append([s])
    return rounds


def main(argv):
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    parser.add_argument("trace", help="strace output (-f -tt -T -y, fdatasync, fsync, pwrite64)")
    parser.add_argument("bookings", type=int, help="bookings made while the trace ran (N)")
    args = parser.parse_args(argv)
    if args.bookings <= 0:
        parser.error("the number of bookings must be positive")
    try:
        with open(args.trace, encoding="utf-8", errors="replace") as f:
            calls = read_calls(f)
    except OSError as e:
        parser.error(f"cannot read {args.trace}: {e.strerror}")
    n = args.bookings
    syncs = [c for c in calls if c.name in SYNCS]
    if not syncs:
        print("no fdatasync or fsync in the trace (traced with -y and -e trace=fdatasync,fsync,pwrite64?)")
        return 1

    print(f"{n} bookings, {len(syncs)} flushes, {sum(c.name == 'pwrite64' for c in calls)} pwrite64")
    print(f"{'file kind':<10} {'fdatasync':>10} {'per booking':>12} {'fsync':>7} {'per booking':>12}")
    per_kind = collections.Counter((kind_of(c.path), c.name) for c in syncs)
    for kind in [k for k, _ in KINDS] + ["other"]:
        d, s = per_kind[(kind, "fdatasync")], per_kind[(kind, "fsync")]
        print(f"{kind:<10} {d:>10} {d / n:>12.2f} {s:>7} {s / n:>12.2f}")
    d = sum(c.name == "fdatasync" for c in syncs)
    s = len(syncs) - d
    print(f"{'all':<10} {d:>10} {d / n:>12.2f} {s:>7} {s / n:>12.2f}")

    rounds = rounds_of(calls)
    print(f"\nrounds: {len(rounds)} ({len(rounds) / n:.2f} per booking)")
    per_commit, before, current = collections.Counter(), 0, None
    for r in rounds:
        if any(kind_of(c.path) == "log" for c in r):
            if current is not None:
                per_commit[current] += 1
            current = 1
        elif current is None:
            before += 1
        else:
            current += 1
    if current is not None:
        per_commit[current] += 1
    commits = sum(per_commit.values())
    if commits:
        mean = sum(k * v for k, v in per_commit.items()) / commits
        print(f"commits (rounds flushing the log): {commits}; sequential rounds per commit: mean {mean:.2f}")
        for k in sorted(per_commit):
            print(f"  {k} round{'s' if k != 1 else ' '}: {per_commit[k]} commits")
    if before:
        print(f"rounds before the first log flush: {before}")
    shapes = collections.Counter(
        " + ".join(f"{v} {k}" for k, v in sorted(collections.Counter(kind_of(c.path) for c in r).items()))
        for r in rounds
    )
    print("\nmost frequent rounds (flushes by file kind):")
    for shape, count in shapes.most_common(8):
        print(f"  {count:>6}  {shape}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
