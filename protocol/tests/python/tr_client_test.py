"""Runs the protocol client against the test server over loopback TCP and
over the local pipe.  Usage: tr_client_test.py SERVER_PROGRAM"""

import os
import socket
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tr_client as tr  # noqa: E402

SERVER = None


class Transports:
    """Starts the server once; hands out connections on both transports."""

    proc = None
    port = None
    endpoint = None

    @classmethod
    def start(cls):
        cls.proc = subprocess.Popen([SERVER], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        for _ in range(2):
            kind, value = cls.proc.stdout.readline().decode().split()
            if kind == "TCP":
                cls.port = int(value)
            else:
                cls.endpoint = bytes.fromhex(value)

    @classmethod
    def stop(cls):
        cls.proc.stdin.close()
        cls.proc.wait(timeout=10)

    @classmethod
    def connect(cls, kind):
        if kind == "tcp":
            return tr.connect_tcp(cls.port)
        return tr.connect_pipe(cls.endpoint)


def setUpModule():
    Transports.start()


def tearDownModule():
    Transports.stop()


def echo_request(n, s, b, pairs):
    data = tr.u32(n) + tr.string(s) + tr.binary(b) + tr.u16(len(pairs))
    for l, sh in pairs:
        data += struct.pack(">IH", l, sh)
    return data


class ProtocolOverBothTransports(unittest.TestCase):
    def each(self, body):
        for kind in ("tcp", "pipe"):
            with self.subTest(transport=kind):
                body(kind)

    def test_handshake_agrees_on_the_smaller_size(self):
        def body(kind):
            for proposal, agreed in ((1024, 1024), (8192, 8192), (65536, 16384)):
                c = tr.Client(Transports.connect(kind), proposal)
                self.assertEqual(c.blocksize, agreed)
                c.close()
        self.each(body)

    def test_handshake_below_the_servers_minimum_is_refused(self):
        def body(kind):
            sock = Transports.connect(kind)
            sock.sendall(struct.pack(">I", 512))
            self.assertEqual(tr._recv_exact(sock, 4), b"\0\0\0\0")
            sock.close()
        self.each(body)

    def test_request_without_data(self):
        def body(kind):
            c = tr.Client(Transports.connect(kind), 4096)
            c.sent.clear()
            code, _, data = c.request(301, modifier=9)
            self.assertEqual(bytes(c.sent), struct.pack(">III", 301, 9, 0))
            self.assertEqual((code, data), (tr.OKAY, b""))
            c.close()
        self.each(body)

    def test_typed_request_and_response(self):
        def body(kind):
            c = tr.Client(Transports.connect(kind), 1024)
            # A binary of 3000 bytes makes both messages run over several
            # 1024-byte blocks, with acknowledgements both ways.
            blob = bytes(i % 251 for i in range(3000))
            pairs = [(1, 2), (0xFFFFFFFE, 0xFFFE), (70000, 7)]
            data = echo_request(41, "abc", blob, pairs)
            c.sent.clear()
            code, _, resp = c.request(300, data)
            # On the wire: header, first block, acknowledgement read, then a
            # continuation header before each further block.
            expect = struct.pack(">III", 300, 0, len(data)) + data[:1024]
            expect += struct.pack(">III", 3, 0, 0) + data[1024:2048]
            expect += struct.pack(">III", 3, 0, 0) + data[2048:]
            self.assertEqual(bytes(c.sent[:len(expect)]), expect)
            self.assertEqual(code, tr.OKAY)
            r = tr.Reader(resp)
            self.assertEqual(r.u32(), 0)  # the outcome comes first
            self.assertEqual(r.u32(), 42)
            self.assertEqual(r.string(), "ABC")
            self.assertEqual(r.binary(), blob[::-1])
            self.assertEqual(r.u16(), 3)
            got = [r.struct("IH") for _ in range(3)]
            self.assertEqual(got, [(2, 3), (0xFFFFFFFF, 0xFFFF), (70001, 8)])
            self.assertTrue(r.done())
            c.close()
        self.each(body)

    def test_null_string_and_the_fixture_bytes(self):
        def body(kind):
            c = tr.Client(Transports.connect(kind), 16384)
            data = echo_request(0, None, b"", [])
            self.assertEqual(data, bytes.fromhex("00000000" "0000" "00000000" "0000"))
            code, _, resp = c.request(300, data)
            r = tr.Reader(resp)
            self.assertEqual((r.u32(), r.u32()), (0, 1))
            # The server turns a null string into an empty one.
            self.assertEqual(r.string(), "")
            self.assertEqual(r.binary(), b"")
            self.assertEqual(r.u16(), 0)
            self.assertTrue(r.done())
            c.close()
        self.each(body)

    def test_server_that_gives_up_sends_abort(self):
        def body(kind):
            c = tr.Client(Transports.connect(kind), 4096)
            with self.assertRaises(tr.Aborted):
                c.request(302)
            # The conversation goes on after an aborted transaction.
            self.assertEqual(c.request(301)[0], tr.OKAY)
            c.close()
        self.each(body)

    def test_server_aborts_a_request_it_cannot_read(self):
        def body(kind):
            c = tr.Client(Transports.connect(kind), 4096)
            # A string claiming more bytes than the message holds.
            data = tr.u32(1) + tr.u16(500) + b"abc\0"
            with self.assertRaises(tr.Aborted):
                c.request(300, data)
            self.assertEqual(c.request(301)[0], tr.OKAY)
            c.close()
        self.each(body)


if __name__ == "__main__":
    SERVER = sys.argv.pop(1)
    unittest.main(verbosity=2)
