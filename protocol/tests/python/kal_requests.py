"""Engine requests over the protocol client (tr_client): identification,
versions, the session id, the time-zone table, echo, base open and close and
the sign-on.  Every call returns the answer's status first.

As a program it connects to an engine over loopback TCP, identifies itself,
prints the engine's versions and, with --check, exits non-zero when an
answer is not the one expected:
    kal_requests.py PORT [--check]
With --addr-limit N it opens N + 1 bases from 127.0.0.2, which is not the
server's own address, and checks that the last is refused with 78414 and
its connection closed (the engine runs with max_addrlogons = N):
    kal_requests.py PORT --addr-limit N
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tr_client as tr  # noqa: E402

PROPOSAL = 16384


def _call(client, code, data=b""):
    _, _, answer = client.request(code, data)
    return tr.Reader(answer)


def identify(client, name, version, library="A.01.01", other=""):
    r = _call(client, 472, tr.u32(0) + tr.string(name) + tr.string(version) + tr.string(library) +
              tr.string(other))
    return r.u32()


def version_get(client, selector, mode=0):
    r = _call(client, 326, tr.u32(mode) + tr.u32(selector))
    return r.u32(), r.string()


def session_id(client):
    r = _call(client, 483, tr.u32(0))
    return r.u32(), r.u32()


def zone_table(client):
    """(status, {slot: zone name})"""
    r = _call(client, 484, tr.u32(0))
    status, count = r.u32(), r.u32()
    zones = {}
    for _ in range(count):
        slot = r.u32()
        zones[slot] = r.string()
    return status, zones


def echo(client, data):
    _, _, answer = client.request(325, data)
    return answer


def base_open(client, node=0):
    r = _call(client, 256, tr.u32(1) + tr.u16(node))
    return r.u32(), r.u16()


def sign_on(client, item, node, password, flags):
    r = _call(client, 258, tr.u16(item) + tr.u16(node) + tr.string(password) + tr.u32(flags))
    return r.u32()


def base_close(client):
    return _call(client, 257).u32()


SELECTORS = [(10, "engine"), (4, "request protocol"), (19, "base library"), (21, "host")]


def addr_limit(port, limit):
    """0 when `limit` bases open from one address and the next gets 78414."""
    clients = []
    for i in range(limit + 1):
        client = tr.Client(tr.connect_tcp(port, source="127.0.0.2"), PROPOSAL)
        clients.append(client)
        status, node = base_open(client)
        want = 0 if i < limit else 78414
        if status != want:
            print("FAILED: base open %d answered %d, not %d" % (i + 1, status, want), file=sys.stderr)
            return 1
    try:
        version_get(clients[-1], 10)
        print("FAILED: the refused session still answers", file=sys.stderr)
        return 1
    except (tr.ProtocolError, OSError):
        pass
    for client in clients[:-1]:
        if version_get(client, 10)[0] != 0:
            print("FAILED: an admitted session is gone", file=sys.stderr)
            return 1
        client.close()
    return 0


def main(argv):
    port = int(argv[1])
    if "--addr-limit" in argv:
        return addr_limit(port, int(argv[argv.index("--addr-limit") + 1]))
    check = "--check" in argv
    client = tr.Client(tr.connect_tcp(port), PROPOSAL)
    failures = []
    if identify(client, "kal_requests.py", "1.0") != 0:
        failures.append("identify")
    for selector, what in SELECTORS:
        status, text = version_get(client, selector)
        print("%-17s %s" % (what, text if status == 0 else "(status %d)" % status))
    if version_get(client, 10) != (0, "A.02.58"):
        failures.append("engine version")
    if version_get(client, 18) != (78339, ""):
        failures.append("database version without a base")
    status, sid = session_id(client)
    if status != 0 or sid == 0:
        failures.append("session id")
    status, zones = zone_table(client)
    if status != 0 or 0 in zones or not zones:
        failures.append("zone table %r" % zones)
    if echo(client, b"\x00\x01kalvor" * 100) != b"\x00\x01kalvor" * 100:
        failures.append("echo")
    try:
        client.request(320)
        failures.append("code 320 was answered")
    except tr.Aborted:
        pass
    if identify(client, "kal_requests.py", "2.0") != 0:
        failures.append("session gone after code 320")
    client.close()
    for f in failures:
        print("FAILED: " + f, file=sys.stderr)
    return 1 if check and failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
