"""A small client of the request/response protocol, standard library only.

Wire rules (all integers big-endian, no padding):
  handshake  the client sends its proposed block size (4 bytes); the server
             answers the agreed size (4 bytes), never more than proposed.
  header     12 bytes: code, modifier, data size.  Codes: 1 abort, 2 okay,
             3 continuation, 4 error, 128 close, 129 and up requests.
  blocks     the data part follows in blocks of at most the agreed size; the
             first block goes out right behind the message header, every
             later one behind a continuation header.  The reader acknowledges
             every block but the last with 4 bytes: 3 continue, 1 abort,
             4 error.
  items      string: 16-bit length counting the NUL (0 for a null string),
             then the bytes and the NUL; binary: 32-bit length, then the
             bytes; structures: their fields in order, B/S/L = 1/2/4 bytes.
"""

import socket
import struct

ABORT, OKAY, CONTINUE, ERROR, CLOSE = 1, 2, 3, 4, 128
ACK_ABORT, ACK_CONTINUE, ACK_ERROR = 1, 3, 4


class ProtocolError(Exception):
    pass


class Aborted(Exception):
    pass


def _recv_exact(sock, n):
    chunks = []
    while n > 0:
        chunk = sock.recv(n)
        if not chunk:
            raise ProtocolError("connection closed")
        chunks.append(chunk)
        n -= len(chunk)
    return b"".join(chunks)


def connect_tcp(port, host="127.0.0.1", timeout=10.0, source=None):
    sock = socket.create_connection((host, port), timeout=timeout,
                                    source_address=(source, 0) if source else None)
    return sock


def connect_pipe(endpoint, timeout=10.0):
    """A local pipe: an abstract stream socket, then the identity exchange
    (the server sends its process id, the client its own, then the same for
    thread ids; 4 bytes each in the machine's own order)."""
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.settimeout(timeout)
    sock.connect(endpoint)
    import os
    import threading
    _recv_exact(sock, 4)
    sock.sendall(struct.pack("=I", os.getpid()))
    _recv_exact(sock, 4)
    sock.sendall(struct.pack("=I", threading.get_native_id() & 0xFFFFFFFF))
    return sock


class Client:
    def __init__(self, sock, proposal, handshake=True):
        """Without handshake the session goes on with the block size agreed
        before (a connection passed on by another process)."""
        self.sock = sock
        self.sent = bytearray()  # everything written, for byte checks
        if not handshake:
            self.blocksize = proposal
            return
        self._send(struct.pack(">I", proposal))
        (self.blocksize,) = struct.unpack(">I", _recv_exact(sock, 4))
        if self.blocksize == 0 or self.blocksize > proposal:
            raise ProtocolError("block size refused: %d" % self.blocksize)

    def _send(self, data):
        self.sent += data
        self.sock.sendall(data)

    def _header(self):
        return struct.unpack(">III", _recv_exact(self.sock, 12))

    def request(self, code, data=b"", modifier=0):
        """Sends one request; returns (code, modifier, data) of the response."""
        head = struct.pack(">III", code, modifier, len(data))
        if not data:
            self._send(head)
        pos = 0
        while pos < len(data):
            block = data[pos:pos + self.blocksize]
            self._send(head + block)
            pos += len(block)
            head = struct.pack(">III", CONTINUE, 0, 0)
            if pos < len(data):
                (ack,) = struct.unpack(">I", _recv_exact(self.sock, 4))
                if ack == ACK_ABORT:
                    raise Aborted()
                if ack != ACK_CONTINUE:
                    raise ProtocolError("acknowledgement %d" % ack)
        return self._response()

    def _response(self):
        code, modifier, size = self._header()
        if code == ABORT:
            raise Aborted()
        if code == ERROR:
            raise ProtocolError("error response")
        if code != OKAY:
            raise ProtocolError("response code %d" % code)
        data = bytearray()
        left = size
        first = True
        while left > 0:
            if not first:
                c, _, _ = self._header()
                if c == ABORT:
                    raise Aborted()
                if c != CONTINUE:
                    raise ProtocolError("continuation code %d" % c)
            n = min(self.blocksize, left)
            data += _recv_exact(self.sock, n)
            left -= n
            first = False
            if left > 0:
                self._send(struct.pack(">I", ACK_CONTINUE))
        return code, modifier, bytes(data)

    def close(self):
        self._send(struct.pack(">III", CLOSE, 0, 0))
        self.sock.close()


# --- items -------------------------------------------------------------------

def u16(v):
    return struct.pack(">H", v)


def u32(v):
    return struct.pack(">I", v)


def string(s):
    if s is None:
        return u16(0)
    raw = s.encode() + b"\0"
    return u16(len(raw)) + raw


def binary(b):
    return u32(len(b)) + b


class Reader:
    """Takes items off the data of a response."""

    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ProtocolError("item beyond the data")
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def u16(self):
        return struct.unpack(">H", self.take(2))[0]

    def u32(self):
        return struct.unpack(">I", self.take(4))[0]

    def string(self):
        n = self.u16()
        if n == 0:
            return None
        raw = self.take(n)
        if raw[-1:] != b"\0":
            raise ProtocolError("string not terminated")
        return raw[:-1].decode()

    def binary(self):
        return self.take(self.u32())

    def struct(self, fmt):
        return struct.unpack(">" + fmt, self.take(struct.calcsize(">" + fmt)))

    def done(self):
        return self.pos == len(self.data)
