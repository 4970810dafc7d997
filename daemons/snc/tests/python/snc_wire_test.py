#!/usr/bin/env python3
"""The node connection daemon from outside: a scripted engine session speaks
its eight requests over the daemon's local pipe, byte for byte where the
bytes are the contract, and uses a lent connection to the remote engine.

    snc_wire_test.py --script scripts/demo-two-nodes --build BUILD

The two-node installation is made by the script's --up in a scratch
directory and stopped by its --down; the test speaks to drive A's daemon,
whose pool "kaleng,2" on host 127.0.0.1 holds two connections to drive B's
engine, with a retry cap of one minute.
"""

import argparse
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "..", "protocol", "tests", "python"))
import kal_requests as kr  # noqa: E402
import snc_client as snc  # noqa: E402
import tr_client as tr  # noqa: E402

ARGS = None
HOST = "127.0.0.1"
SERVICE = "kaleng,2"
POOL_SIZE = 2
# The pool's retry cap: max_wait_before_retry of the pool's section, 1 minute.
MAX_WAIT = 60
SECONDS_1970_TO_1991 = 662688000
# How long the pool may take to (re)open its connections.
POOL_WAIT = 15.0


def st(name):
    return snc.number(name)


def free_ports():
    """Two engine ports whose next ports (the daemons' services) are free too."""
    found = []
    start = 21000 + os.getpid() % 1500 * 4
    for base in range(start, start + 4000, 4):
        taken = False
        for port in (base, base + 1):
            with socket.socket() as probe:
                try:
                    probe.bind(("127.0.0.1", port))
                except OSError:
                    taken = True
        if not taken:
            found.append(base)
            if len(found) == 2:
                return found
    raise RuntimeError("no free ports for the two engines")


class Installation:
    """The two-node installation of the script, up for the whole module."""

    scratch = None
    drive = None
    pipe = None

    @classmethod
    def up(cls):
        cls.scratch = tempfile.mkdtemp(prefix="sncwire-")
        port_a, port_b = free_ports()
        # Without kalzwsd: its first pass borrows a pool connection for the
        # queued directory request, which would land among the counters and
        # grants these tests read.
        env = dict(os.environ, KAL_BUILD_DIR=ARGS.build, KALENG_PORT_A=str(port_a), KALENG_PORT_B=str(port_b),
                   KAL_TWO_NODES_ZWSD="no")
        r = subprocess.run([ARGS.script, "--up", cls.scratch], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
        if r.returncode != 0:
            raise RuntimeError("%s --up failed (exit %d):\n%s" % (ARGS.script, r.returncode, r.stdout))
        values = {}
        with open(os.path.join(cls.scratch, "two-nodes.env")) as f:
            for line in f:
                if "=" in line:
                    key, value = line.rstrip("\n").split("=", 1)
                    values[key] = value
        cls.drive = values["DRIVE_A"]
        cls.pipe = values["SNC_PIPE_A"]

    @classmethod
    def down(cls):
        if cls.scratch is None:
            return
        subprocess.run([ARGS.script, "--down", cls.scratch], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)
        shutil.rmtree(cls.scratch, ignore_errors=True)
        cls.scratch = None

    @classmethod
    def session(cls, thread_id=None):
        """A new session to the daemon, connected as thread_id unless None."""
        c = snc.connect(cls.drive, cls.pipe)
        if thread_id is not None:
            status = c.connect(thread_id)
            if status != 0:
                raise AssertionError("Connect of thread %d answered %d" % (thread_id, status))
        return c


def setUpModule():
    try:
        Installation.up()
    except BaseException:
        Installation.down()
        raise


def tearDownModule():
    Installation.down()


def pool_record(stats):
    for pool in stats.pools:
        if pool.record.host == HOST and pool.record.service == SERVICE:
            return pool
    return None


def wait_for_pool(client, connected=POOL_SIZE):
    """Until the pool has that many open connections, all of them free."""
    deadline = time.monotonic() + POOL_WAIT
    while True:
        pool = pool_record(client.stats(0))
        if pool and pool.record.connected == connected and pool.record.lent == 0 and pool.record.waiting == 0:
            return pool.record
        if time.monotonic() > deadline:
            raise AssertionError("the pool did not reach %d free connections: %r" % (connected, pool))
        time.sleep(0.05)


def give_back(client, grant):
    os.close(grant.fd)
    return client.free(grant.resource_id)


def now_1991():
    return int(time.time()) - SECONDS_1970_TO_1991


class Statistics(unittest.TestCase):
    """Runs first, while the daemon's counters hold only what the set-up did."""

    def test_the_statistics_reply_byte_for_byte(self):
        a, b, c = (Installation.session(t) for t in (101, 202, 303))
        wait_for_pool(a)
        before = now_1991()
        reset = a.stats(st("SNC_STATS_RESET"))
        after = now_1991()
        self.assertEqual(reset.status, 0)
        # The resetting call's own record already shows the reset.
        done = pool_record(reset).record
        self.assertEqual((done.requests, done.checks, done.cancels, done.frees), (0, 0, 0, 0))
        self.assertTrue(before <= done.last_reset <= after, (before, done.last_reset, after))
        ga = a.lend(0, HOST, SERVICE, "A.02.50")
        gb = b.lend(0, HOST, SERVICE, None)
        gc = c.lend(1, HOST, SERVICE, None)
        self.assertEqual((ga.status, ga.position, ga.request_id), (0, 0, 0))
        self.assertEqual((gb.status, gb.position, gb.request_id), (0, 0, 0))
        self.assertNotEqual(ga.resource_id, gb.resource_id)
        self.assertEqual((gc.status, gc.position, gc.resource_id, gc.fd), (st("SNC_QUEUED"), 1, 0, None))
        still = c.check(gc.request_id)
        self.assertEqual((still.status, still.position, still.fd), (st("SNC_NO_FREE"), 1, None))

        got = a.stats(st("SNC_STATS_LISTS"))
        pool = pool_record(got)
        self.assertIsNotNone(pool, got)
        self.assertEqual(len(got.pools), 1, got.pools)
        # The one field the clock decides: the reset above, in seconds since 1991.
        self.assertTrue(before <= pool.record.last_reset <= after, (before, pool.record.last_reset, after))
        want = bytes.fromhex(
            "00000000"  # status
            "00000000"  # connect total, reset above
            "00000000"  # disconnect total
            "00000001"  # one pool
            # I_SNCSTATS
            "00000000"  # 1 failure episodes
            "00000001"  # 2 waiting requests: c's
            "00000002"  # 3 lent connections: a's and b's
            "00000002"  # 4 open connections
            "00000002"  # 5 target: 2 open + 0 to open
            "00000003"  # 6 requests since the reset: a, b, c
            "00000001"  # 7 checks: c's, answered "all lent" on a connected pool
            "00000000"  # 8 cancels
            "00000000"  # 9 frees
            "00000000"  # 10 no retry wait
            "00000000"  # 11 no retry wait
            "00000000"  # 12 no connect under way
            "0000003c"  # 13 max wait before retry: 60 seconds
        ) + b"127.0.0.1".ljust(65, b"\0") + b"kaleng,2".ljust(65, b"\0") + struct.pack(
            ">I", pool.record.last_reset) + bytes.fromhex(
            "00000001"  # one waiting id
            "00000002"  # two lent ids
        ) + struct.pack(">II", 303, gc.request_id) + struct.pack(">IIII", 101, ga.resource_id, 202, gb.resource_id)
        self.assertEqual(got.raw.hex(), want.hex())
        self.assertEqual(len(want), 16 + 186 + 8 + 3 * 8)

        # The queue gets the connection a gives back; c's next check takes it.
        self.assertEqual(give_back(a, ga), 0)
        deadline = time.monotonic() + 5
        while True:
            took = c.check(gc.request_id)
            if took.status == 0 or time.monotonic() > deadline:
                break
            time.sleep(0.02)
        self.assertEqual((took.status, took.position), (0, 0))
        self.assertIsNotNone(took.fd)
        self.assertEqual(give_back(b, gb), 0)
        self.assertEqual(give_back(c, took), 0)
        for s in (a, b, c):
            self.assertEqual(s.disconnect(), 0)
            s.close()


class Requests(unittest.TestCase):
    def setUp(self):
        self.sessions = []

    def tearDown(self):
        for s in self.sessions:
            try:
                s.close()
            except OSError:
                pass

    def session(self, thread_id=None):
        s = Installation.session(thread_id)
        self.sessions.append(s)
        return s

    def both_lent(self):
        """Two sessions holding the pool's two connections."""
        x, y = self.session(11), self.session(12)
        wait_for_pool(x)
        gx, gy = x.lend(0, HOST, SERVICE, None), y.lend(0, HOST, SERVICE, None)
        self.assertEqual((gx.status, gy.status), (0, 0))
        return (x, gx), (y, gy)

    def release(self, *held):
        for s, g in held:
            self.assertEqual(give_back(s, g), 0)

    def test_connect_and_disconnect_follow_the_session_state(self):
        s = self.session()
        cases = [
            ("disconnect before connect", lambda: s.disconnect(), "SNC_STATE"),
            ("connect with mode 1", lambda: s.connect(7, mode=1), "SNC_BAD_MODE"),
            ("connect", lambda: s.connect(7), None),
            ("connect twice", lambda: s.connect(7), "SNC_STATE"),
            ("disconnect with mode 1", lambda: s.disconnect(mode=1), "SNC_BAD_MODE"),
            ("disconnect", lambda: s.disconnect(), None),
            ("disconnect twice", lambda: s.disconnect(), "SNC_STATE"),
            ("request while not connected", lambda: s.lend(0, HOST, SERVICE, None).status, "SNC_STATE"),
        ]
        for what, call, want in cases:
            with self.subTest(what):
                self.assertEqual(call(), 0 if want is None else st(want))

    def test_request_types_and_the_queue(self):
        held = self.both_lent()
        z1, z2, z3 = self.session(21), self.session(22), self.session(23)
        self.assertEqual(z3.lend(3, HOST, SERVICE, None).status, st("SNC_BAD_MODE"))
        now = z3.lend(0, HOST, SERVICE, None)
        self.assertEqual(now[:6], (st("SNC_NO_FREE"), 0, 0, 0, 0, snc.NO_PARAMS))
        end = z1.lend(1, HOST, SERVICE, None)
        self.assertEqual((end.status, end.position), (st("SNC_QUEUED"), 1))
        front = z2.lend(2, HOST, SERVICE, None)
        self.assertEqual((front.status, front.position), (st("SNC_QUEUED"), 1))
        self.assertNotEqual(end.request_id, front.request_id)
        # The entry at the front moved the other one back.
        self.assertEqual(z1.check(end.request_id)[:2], (st("SNC_NO_FREE"), 2))
        self.assertEqual(z2.check(front.request_id)[:2], (st("SNC_NO_FREE"), 1))
        # A session with a request waiting may not go, nor ask again.
        self.assertEqual(z1.disconnect(), st("SNC_STATE"))
        self.assertEqual(z1.lend(1, HOST, SERVICE, None).status, st("SNC_STATE"))
        # Ids it does not own, or nobody does.
        self.assertEqual(z1.check(front.request_id).status, st("SNC_FAILED"))
        self.assertEqual(z1.check(0xFFFFFFF0).status, st("SNC_UNKNOWN_REQUEST"))
        self.assertEqual(z1.cancel(front.request_id), st("SNC_FAILED"))
        self.assertEqual(z1.cancel(0xFFFFFFF0), st("SNC_UNKNOWN_REQUEST"))
        self.assertEqual(z1.cancel(end.request_id, mode=1), st("SNC_BAD_MODE"))
        # Withdrawn: no longer waiting, so neither check nor cancel, and it may go.
        self.assertEqual(z1.cancel(end.request_id), 0)
        self.assertEqual(z1.check(end.request_id).status, st("SNC_STATE"))
        self.assertEqual(z1.cancel(end.request_id), st("SNC_STATE"))
        self.assertEqual(z1.disconnect(), 0)
        # The front entry is served first when a connection comes back.
        self.release(held[0])
        deadline = time.monotonic() + 5
        while (g := z2.check(front.request_id)).status != 0 and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertEqual(g.status, 0)
        self.release((z2, g), held[1])

    def test_a_served_request_withdrawn_gives_its_connection_back(self):
        (x, gx), held = self.both_lent()
        z, w = self.session(24), self.session(25)
        queued = z.lend(1, HOST, SERVICE, None)
        self.assertEqual(queued.status, st("SNC_QUEUED"))
        # The pass that serves x's Free ends by giving the connection to z's
        # entry; z withdraws before it asks.
        self.assertEqual(give_back(x, gx), 0)
        self.assertEqual(z.cancel(queued.request_id), 0)
        rec = pool_record(w.stats(0)).record
        self.assertEqual((rec.waiting, rec.lent, rec.connected), (0, 1, 2))
        g = w.lend(0, HOST, SERVICE, None)
        self.assertEqual(g.status, 0, "the withdrawn request's connection is free again")
        self.release((w, g), held)

    def test_a_request_the_daemon_refuses_answers_every_item_zero(self):
        s = self.session(31)
        wait_for_pool(s)
        seventy = "h" * 70
        _, _, answer = s.request(snc.number("SNC_REQUEST"), tr.u32(1) + tr.string(seventy) + tr.string(SERVICE)
                                 + tr.string(None))
        # status, position, request id, resource id, address kind, session parameters (22 bytes)
        self.assertEqual(answer.hex(), (struct.pack(">I", st("SNC_BAD_TEXT")) + bytes(4 * 4 + 22)).hex())
        self.assertEqual(pool_record(s.stats(0)).record.waiting, 0, "a refused request queued nothing")
        cases = [
            ("65-character service", (1, HOST, "k" * 65, None), "SNC_BAD_TEXT"),
            ("138-character version", (1, HOST, SERVICE, "A" * 138), "SNC_BAD_TEXT"),
            ("address without a pool", (1, "127.0.0.9", SERVICE, None), "SNC_UNKNOWN_HOST"),
            ("service the host lacks", (1, HOST, "kaldir", None), "SNC_UNKNOWN_SERVICE"),
            ("engine service of a node the host lacks", (1, HOST, "kaleng,9", None), "SNC_ENGINE_NOT_CONFIGURED"),
            ("version above the pool's", (1, HOST, SERVICE, "A.99.00"), "SNC_VERSION"),
            ("version that does not read", (1, HOST, SERVICE, "version"), "SNC_VERSION"),
        ]
        for what, args, want in cases:
            with self.subTest(what):
                g = s.lend(*args)
                self.assertEqual(g[:6], (st(want), 0, 0, 0, 0, snc.NO_PARAMS))
        self.assertEqual(pool_record(s.stats(0)).record.waiting, 0)

    def test_a_lent_connection_speaks_to_the_remote_engine(self):
        s = self.session(41)
        wait_for_pool(s)
        for version in (None, "", "A.02.40", "A.02.50"):
            with self.subTest(version=version):
                g = s.lend(0, HOST, SERVICE, version)
                self.assertEqual((g.status, g.position, g.request_id), (0, 0, 0))
                self.assertNotEqual(g.resource_id, 0)
                family = socket.socket(fileno=os.dup(g.fd))
                kind = {socket.AF_UNIX: 1, socket.AF_INET: 2}[family.family]
                family.close()
                self.assertEqual(g.kind, kind, "the address kind names the lent socket's family")
                p = g.params
                self.assertEqual((p.min_blocksiz, p.max_blocksiz, p.def_blocksiz, p.static_cache, p.dynamic_cache),
                                 (1024, 32768, 16384, 10, 5))
                self.assertTrue(1024 <= p.blocksiz <= 32768, p)
                remote = snc.lent_session(g)
                status, text = kr.version_get(remote, 10)
                self.assertEqual(status, 0)
                self.assertTrue(text.startswith("A."), text)
                self.assertEqual(kr.echo(remote, b"over the lent connection"), b"over the lent connection")
                # The daemon keeps the remote session: only this copy closes.
                remote.sock.detach()
                self.assertEqual(give_back(s, g), 0)
        self.assertEqual(s.disconnect(), 0)

    def test_free_modes(self):
        s = self.session(51)
        wait_for_pool(s)
        self.assertEqual(s.free(1, mode=1), 0, "a broken report without a connection changes nothing")
        self.assertEqual(s.free(1), st("SNC_STATE"), "nothing held")
        g = s.lend(0, HOST, SERVICE, None)
        self.assertEqual(g.status, 0)
        self.assertEqual(s.free(g.resource_id, mode=2), st("SNC_BAD_MODE"))
        self.assertEqual(s.free(g.resource_id ^ 0x00800000), st("SNC_UNKNOWN_RESOURCE"))
        self.assertEqual(s.disconnect(), st("SNC_STATE"), "a session holding a connection may not go")
        self.assertEqual(give_back(s, g), 0)
        # Reported broken: the daemon closes it, counts it as freed and opens a replacement.
        g = s.lend(0, HOST, SERVICE, None)
        self.assertEqual(g.status, 0)
        frees = pool_record(s.stats(0)).record.frees
        os.close(g.fd)
        self.assertEqual(s.free(g.resource_id, mode=1), 0)
        after = wait_for_pool(s)
        self.assertEqual(after.frees, frees + 1)
        self.assertEqual(s.free(g.resource_id), st("SNC_STATE"), "the broken one is no longer held")
        self.assertEqual(s.disconnect(), 0)

    def test_configure(self):
        idle = self.session()
        self.assertEqual(idle.configure(5, HOST, SERVICE), st("SNC_STATE"))
        s = self.session(61)
        wait_for_pool(s)
        cases = [
            ("bit 3 of the operation", (8, HOST, SERVICE, 0, 0), "SNC_BAD_MODE"),
            ("host without service", (5, HOST, None, 0, 0), "SNC_BAD_TEXT"),
            ("address without a pool", (5, "127.0.0.9", SERVICE, 0, 0), "SNC_UNKNOWN_HOST"),
            ("retry now", (5, HOST, SERVICE, 0, 0), None),
            ("retry now on the service everywhere", (5, None, SERVICE, 0, 0), None),
        ]
        for what, args, want in cases:
            with self.subTest(what):
                self.assertEqual(s.configure(*args), 0 if want is None else st(want))
        # Removing more than are free closes what is free and says so; setting
        # the count back opens them again.
        self.assertEqual(s.configure(3, HOST, SERVICE, POOL_SIZE + 3), st("SNC_TOO_FEW_FREE"))
        emptied = pool_record(s.stats(0))
        self.assertIsNone(emptied, "the pool with no connection is not reported")
        self.assertEqual(s.configure(4, HOST, SERVICE, POOL_SIZE), 0)
        wait_for_pool(s)
        # The reset bit with a new retry cap: counters 0, the cap in seconds.
        self.assertEqual(s.configure(0x80000000 | 0, HOST, SERVICE, 0, 3), 0)
        rec = pool_record(s.stats(0)).record
        self.assertEqual((rec.requests, rec.checks, rec.cancels, rec.frees, rec.max_wait), (0, 0, 0, 0, 180))
        self.assertEqual(s.configure(0x80000000, HOST, SERVICE, 0, MAX_WAIT // 60), 0)
        self.assertEqual(s.disconnect(), 0)

    def test_statistics_refusals(self):
        idle = self.session()
        self.assertEqual(idle.stats(0).raw.hex(), struct.pack(">IIII", st("SNC_STATE"), 0, 0, 0).hex())
        s = self.session(71)
        self.assertEqual(s.stats(4).raw.hex(), struct.pack(">IIII", st("SNC_BAD_MODE"), 0, 0, 0).hex())
        self.assertEqual(s.disconnect(), 0)

    def test_a_code_outside_the_protocol_is_left_unanswered(self):
        for code in (snc.number("SNC_CONNECT") - 1, snc.number("SNC_STATSGET") + 1):
            with self.subTest(code=code):
                s = self.session(81)
                s.send_only(code)
                self.assertFalse(s.answered_within(0.3), "code %d was answered" % code)

    def test_a_peer_of_another_user_is_refused(self):
        if os.geteuid() != 0:
            self.skipTest("only root can connect as another user")
        nobody = 65534
        child = os.fork()
        if child == 0:
            # The child only connects: whatever happens, it ends here.
            code = 3
            try:
                os.setgroups([])
                os.setgid(nobody)
                os.setuid(nobody)
                try:
                    c = snc.connect(Installation.drive, Installation.pipe, timeout=3.0)
                    code = 1 if c.connect(91) == 0 else 2
                except (ConnectionError, tr.ProtocolError):
                    code = 0
                except OSError:
                    code = 4
            finally:
                os._exit(code)
        _, status = os.waitpid(child, 0)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0,
                         "1: served, 2: answered with a status, 3: the child failed, 4: not reached")
        # The daemon still serves its own user.
        s = self.session(92)
        self.assertEqual(s.disconnect(), 0)


def load_tests(loader, tests, pattern):
    # The statistics are compared while nothing else has touched the counters.
    suite = unittest.TestSuite()
    suite.addTests(loader.loadTestsFromTestCase(Statistics))
    suite.addTests(loader.loadTestsFromTestCase(Requests))
    return suite


if __name__ == "__main__":
    p = argparse.ArgumentParser()
    p.add_argument("--script", required=True)
    p.add_argument("--build", required=True)
    ARGS, rest = p.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest)
