#!/usr/bin/env bash
# scripts/demo-two-nodes as a user runs it, in scratch directories on free
# ports: --up shows both pools connected and leaves the programs running,
# --down stops every one of them; a run without --up books a meeting on node 1
# with a user of node 2, shows it in that user's agenda on node 2, is ended by
# SIGINT as by Ctrl-C, and stops everything it started.
#   demo_two_nodes_test.sh SOURCE-DIR BUILD-DIR
set -euo pipefail
repo=$1
export KAL_BUILD_DIR=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
# Two loopback ports with a free neighbour each (the daemons' services).
read -r KALENG_PORT_A KALENG_PORT_B < <(python3 - <<'PY'
import socket
def free():
    while True:
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        s.close()
        if port < 65000:
            return port
a = free()
b = free()
while abs(a - b) < 2:
    b = free()
print(a, b)
PY
)
export KALENG_PORT_A KALENG_PORT_B
# alive <dir>: the programs of DIR/pids that still run.
alive() { if [[ -e $1/pids ]]; then while read -r _ pid; do kill -0 "$pid" 2>/dev/null && echo "$pid"; done < "$1/pids"; fi; true; }

"$repo/scripts/demo-two-nodes" --up "$work/up" > "$work/up.out" 2>&1 || { cat "$work/up.out"; fail "--up failed"; }
cat "$work/up.out"
grep -q '^node 1: pool 127.0.0.1 kaleng,2: 2 open' "$work/up.out" || fail "node 1 shows no pool of 2 open connections to node 2"
grep -q '^node 2: pool 127.0.0.1 kaleng,1: 2 open' "$work/up.out" || fail "node 2 shows no pool of 2 open connections to node 1"
grep -q "^ENGINE_PORT_B=$KALENG_PORT_B\$" "$work/up/two-nodes.env" || fail "two-nodes.env does not name engine B's port"
running=$(alive "$work/up")
[[ $(wc -w <<< "$running") == 8 ]] || fail "--up left $(wc -w <<< "$running") of 8 programs running"
"$repo/scripts/demo-two-nodes" --down "$work/up" || fail "--down failed"
for pid in $running; do
  ! kill -0 "$pid" 2>/dev/null || fail "process $pid still runs after --down"
done

# A background job of a shell without job control ignores SIGINT, as the
# terminal's Ctrl-C never reaches it: the demo runs as a job of its own.
set -m
"$repo/scripts/demo-two-nodes" "$work/run" > "$work/run.out" 2>&1 &
demo=$!
set +m
for _ in $(seq 1500); do
  grep -q 'Ctrl-C stops them' "$work/run.out" && break
  kill -0 "$demo" 2>/dev/null || { cat "$work/run.out"; fail "the demo ended by itself"; }
  sleep 0.1
done
grep -q 'Ctrl-C stops them' "$work/run.out" || { cat "$work/run.out"; fail "the demo did not come up"; }
grep -q '^node 1: kaltwonodes: Ann Amsel booked "Planning across two nodes"' "$work/run.out" ||
  fail "node 1 shows no booked meeting"
grep -q 'Planning across two nodes' "$work/run/b/agenda.out" || fail "node 2's agenda shows no meeting"
running=$(alive "$work/run")
[[ $(wc -w <<< "$running") == 8 ]] || fail "the demo runs $(wc -w <<< "$running") of 8 programs"
kill -INT "$demo"
wait "$demo" && fail "the demo ended with status 0 on SIGINT" || true
for pid in $running; do
  ! kill -0 "$pid" 2>/dev/null || fail "process $pid still runs after Ctrl-C"
done
echo "PASS"
