"""A scripted client of the node connection daemon, standard library only,
over the request protocol of tr_client.

The daemon listens only on a local pipe: an abstract stream socket named
"\\0kalvor-" + the 64-bit FNV-1a hash of the installation's drive root in 16
hex digits + ":" + the pipe's path (tmp_dir "/" socketfile) lower-cased, with
backslashes made "_".  After the pipe's identity exchange and the block size
handshake it serves eight requests; every number is a 32-bit word, every
text a protocol string, and every answer starts with the status.

A lent connection arrives after the answer of a Request or CheckRequest whose
status is 0, on the same socket: the receiver writes its process id (4
bytes, the machine's order), the daemon sends a 372-byte block with the
descriptor attached to its first byte (SCM_RIGHTS), and the receiver echoes
the block as it came (with 0 in the process id at offset 8 it would refuse
the descriptor).  The
descriptor is a session to the remote engine that goes on without handshake,
with the block size of the session parameters that came with it.

Structures of the daemon's table (packed, big-endian like every item):
  I_SNCSTATS (256)    "{[13]L[65]B[65]BL}"  one pool's statistics, 186 bytes
  I_SNCQUEUED (257)   "{LL}"  client thread id, request id
  I_SNCGRANTED (258)  "{LL}"  client thread id, resource id
and the session parameters I_TRPARAMS "{[2]S[4]L[2]B}": send and receive
time-outs, block size, minimum, maximum and default block size, static and
dynamic cache.
"""

import array
import collections
import os
import re
import select
import socket
import struct

import kal_requests as kr
import tr_client as tr

PROPOSAL = 16384
_ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")

# The request codes and the words of the protocol are named once, in the wire
# description both ends compile, and the statuses in the contract; this client
# reads them from there.
_WIRE_HEADER = os.path.join(_ROOT, "protocol", "include", "protocol", "snc_wire.h")
_names = None


def _wire_names():
    global _names
    if _names is None:
        with open(_WIRE_HEADER) as f:
            _names = {name: int(value, 0) for name, value in
                      re.findall(r"\b([A-Z][A-Z0-9_]+)\s*=\s*(0x[0-9A-Fa-f]+|\d+)u?\b", f.read())}
    return _names


def number(name):
    """A request code, a word of the protocol or a status by its name."""
    if name in kr.contract.STATUSES:
        return kr.status_of(name)
    names = _wire_names()
    if name not in names:
        raise KeyError("%s is named neither in the contract nor in %s" % (name, _WIRE_HEADER))
    return names[name]


# --- the pipe -------------------------------------------------------------------

def fnv1a64(text):
    h = 1469598103934665603
    for byte in text.encode():
        h ^= byte
        h = (h * 1099511628211) & 0xFFFFFFFFFFFFFFFF
    return h


def pipe_endpoint(drive_root, pipe_path):
    """The abstract socket address of a pipe of the installation on drive_root."""
    root = drive_root.replace("\\", "/")
    while len(root) > 1 and root.endswith("/"):
        root = root[:-1]
    if root in ("", "/"):
        root = "/"
    name = pipe_path.replace("\\", "_").lower()
    return ("\0kalvor-%016x:%s" % (fnv1a64(root), name)).encode()


def connect(drive_root, pipe_path, timeout=5.0):
    """A session to the daemon, identity exchanged and block size agreed."""
    return Client(tr.connect_pipe(pipe_endpoint(drive_root, pipe_path), timeout), PROPOSAL)


# --- structures -----------------------------------------------------------------

TrParams = collections.namedtuple(
    "TrParams", "send_timeout recv_timeout blocksiz min_blocksiz max_blocksiz def_blocksiz static_cache dynamic_cache")
TRPARAMS = ">HHIIIIBB"
NO_PARAMS = TrParams(0, 0, 0, 0, 0, 0, 0, 0)

STATS_FIELDS = ("connect_fail waiting lent connected target requests checks cancels frees"
                " since_failure retry_left connect_left max_wait host service last_reset")
StatsRecord = collections.namedtuple("StatsRecord", STATS_FIELDS)
STATS = ">13I65s65sI"
STATS_SIZE = struct.calcsize(STATS)
assert STATS_SIZE == 186

PAIR = ">II"


def _text(raw):
    return raw.split(b"\0", 1)[0].decode()


def unpack_stats(raw):
    values = struct.unpack(STATS, raw)
    return StatsRecord(*values[:13], _text(values[13]), _text(values[14]), values[15])


Grant = collections.namedtuple("Grant", "status position request_id resource_id kind params fd")
PoolStats = collections.namedtuple("PoolStats", "record queued granted")
Stats = collections.namedtuple("Stats", "status connects disconnects pools raw")

PASS_BLOCK = 372


def recv_descriptor(sock):
    """Takes the descriptor the daemon passes behind a granting answer; the
    caller owns it."""
    sock.sendall(struct.pack("=I", os.getpid()))
    fds = []
    block = bytearray()
    while len(block) < PASS_BLOCK:
        data, anc, flags, _ = sock.recvmsg(PASS_BLOCK - len(block),
                                           socket.CMSG_SPACE(array.array("i", [0]).itemsize * 4))
        if not data:
            raise tr.ProtocolError("connection closed while a descriptor was passed")
        for level, kind, cdata in anc:
            if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
                got = array.array("i")
                got.frombytes(cdata[:len(cdata) - len(cdata) % got.itemsize])
                fds.extend(got)
        if flags & socket.MSG_CTRUNC:
            for fd in fds:
                os.close(fd)
            raise tr.ProtocolError("control data truncated")
        block += data
    if len(fds) != 1:
        for fd in fds:
            os.close(fd)
        raise tr.ProtocolError("%d descriptors came with the block" % len(fds))
    sock.sendall(bytes(block))
    return fds[0]


# --- the session ----------------------------------------------------------------

class Client(tr.Client):
    """One engine-like session to the daemon.  Every call returns what the
    answer holds, its status first; granting calls also take the descriptor
    (fd None when none came)."""

    def _call(self, name, data):
        _, _, answer = self.request(number(name), data)
        return tr.Reader(answer)

    def connect(self, thread_id, mode=0):
        r = self._call("SNC_CONNECT", tr.u32(mode) + tr.u32(thread_id))
        return self._end(r, r.u32())

    def disconnect(self, mode=0):
        r = self._call("SNC_DISCONNECT", tr.u32(mode))
        return self._end(r, r.u32())

    def lend(self, kind, host, service, version):
        """Request (kind 0 now, 1 queue at the end, 2 at the front)."""
        r = self._call("SNC_REQUEST", tr.u32(kind) + tr.string(host) + tr.string(service) + tr.string(version))
        status, position, request_id, resource_id, address_kind = (r.u32() for _ in range(5))
        params = TrParams(*r.struct(TRPARAMS[1:]))
        self._end(r, status)
        fd = recv_descriptor(self.sock) if status == 0 else None
        return Grant(status, position, request_id, resource_id, address_kind, params, fd)

    def check(self, request_id, mode=0):
        r = self._call("SNC_CHECKREQUEST", tr.u32(mode) + tr.u32(request_id))
        status, position, resource_id, address_kind = (r.u32() for _ in range(4))
        params = TrParams(*r.struct(TRPARAMS[1:]))
        self._end(r, status)
        fd = recv_descriptor(self.sock) if status == 0 else None
        return Grant(status, position, request_id, resource_id, address_kind, params, fd)

    def cancel(self, request_id, mode=0):
        r = self._call("SNC_CANCELREQUEST", tr.u32(mode) + tr.u32(request_id))
        return self._end(r, r.u32())

    def free(self, resource_id, mode=0):
        r = self._call("SNC_FREE", tr.u32(mode) + tr.u32(resource_id))
        return self._end(r, r.u32())

    def configure(self, operation, host, service, count=0, wait=0):
        r = self._call("SNC_CONFIGURE", tr.u32(operation) + tr.string(host) + tr.string(service) + tr.u32(count)
                       + tr.u32(wait))
        return self._end(r, r.u32())

    def stats(self, flags):
        _, _, answer = self.request(number("SNC_STATSGET"), tr.u32(flags))
        r = tr.Reader(answer)
        status, connects, disconnects, n = (r.u32() for _ in range(4))
        pools = []
        for _ in range(n):
            record = unpack_stats(r.take(STATS_SIZE))
            q, g = r.u32(), r.u32()
            queued = [r.struct(PAIR[1:]) for _ in range(q)]
            granted = [r.struct(PAIR[1:]) for _ in range(g)]
            pools.append(PoolStats(record, queued, granted))
        self._end(r, status)
        return Stats(status, connects, disconnects, pools, answer)

    def send_only(self, code, data=b""):
        """Sends a request and reads nothing: for a code the daemon leaves
        unanswered."""
        self._send(struct.pack(">III", code, 0, len(data)) + data)

    def answered_within(self, seconds):
        """Whether anything (an answer, or the end of the session) arrives
        within the time."""
        ready, _, _ = select.select([self.sock], [], [], seconds)
        return bool(ready)

    @staticmethod
    def _end(reader, status):
        if not reader.done():
            raise tr.ProtocolError("%d bytes after the answer's items" % (len(reader.data) - reader.pos))
        return status


def lent_session(grant):
    """The lent connection as a protocol client: no handshake, the block size
    of the session parameters.  Closing it would close the remote session, so
    the caller gives it back with Free and closes only its copy of the socket."""
    sock = socket.socket(fileno=grant.fd)
    sock.settimeout(5.0)
    return tr.Client(sock, grant.params.blocksiz, handshake=False)
