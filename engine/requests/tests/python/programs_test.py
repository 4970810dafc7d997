#!/usr/bin/env python3
"""The suite's programs on their command line, run as built: "-h" and
"--help" print the usage on standard output and end well; a bogus argument is
refused with the usage on standard error and exit status 2; a program that
needs the installation but finds no registry says where it looked and names
KALVOR_REGISTRY; kalping without an engine gives up soon with the status's
name and meaning.
    programs_test.py NAME=PATH ...
"""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..",
                                "protocol", "tests", "python"))
import kal_requests as kr  # noqa: E402

PROGRAMS = {}

# (program, a bogus command line) for every program; the services refuse an
# argument that is neither a control word nor (kalengd) its section and file.
BOGUS = [
    ("kalengd", ["--bogus"]),
    ("kalengd", ["ENG", "kalvor.ini", "extra"]),
    ("kallckd", ["--bogus"]),
    ("kallckd", ["bogus"]),
    ("kalnewnode", ["--bogus"]),
    ("kalnewnode", ["1", "a", "b", "c"]),
    ("kalnewnode", ["x"]),
    ("kalping", ["--bogus"]),
    ("kalping", ["-q"]),
    ("kalping", ["host1", "host2"]),
    ("kalschema", ["--bogus"]),
    ("kalschema", ["only-one"]),
    ("kaltemplate", ["--bogus"]),
    ("kaltemplate", ["a", "b"]),
]

# Programs that need the installation, with a command line that gets that far.
NEED_INSTALLATION = [
    ("kalengd", []),
    ("kallckd", []),
    ("kalnewnode", ["1"]),
    ("kalping", []),
]


def run(name, args, env=None, timeout=60):
    return subprocess.run([PROGRAMS[name]] + args, capture_output=True, text=True, timeout=timeout,
                          env=env, stdin=subprocess.DEVNULL)


class CommandLine(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        # An empty registry: whatever a program does past its arguments, it
        # finds no installation, and it never touches a real one.
        self.env = dict(os.environ, KALVOR_REGISTRY=os.path.join(self.scratch.name, "registry"))

    def tearDown(self):
        self.scratch.cleanup()

    def test_help_prints_the_usage_and_ends_well(self):
        for name in PROGRAMS:
            for flag in ("-h", "--help"):
                with self.subTest(program=name, flag=flag):
                    r = run(name, [flag], self.env)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertTrue(r.stdout.startswith("usage: %s" % name), r.stdout)
                    self.assertEqual(r.stderr, "")

    def test_a_bogus_argument_is_refused_with_the_usage(self):
        for name, args in BOGUS:
            with self.subTest(program=name, args=args):
                r = run(name, args, self.env)
                self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
                self.assertTrue(r.stderr.startswith(name + ": "), r.stderr)
                self.assertIn("usage: " + name, r.stderr)
                self.assertEqual(r.stdout, "")

    def test_without_an_installation_the_registry_is_named(self):
        registry = self.env["KALVOR_REGISTRY"]
        for name, args in NEED_INSTALLATION:
            with self.subTest(program=name):
                r = run(name, args, self.env)
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn("\"Install Directory\"", r.stderr)
                self.assertIn(registry, r.stderr)
                self.assertIn("KALVOR_REGISTRY", r.stderr)

    def test_kalping_without_an_engine_names_the_status(self):
        drive = os.path.join(self.scratch.name, "drive")
        key = os.path.join(self.env["KALVOR_REGISTRY"], "software", "brevanto", "vodezuze virodu")
        os.makedirs(key)
        os.makedirs(os.path.join(drive, "etc"))
        tmp = os.path.join(drive, "users", "kalvor", "tmp")
        for d in (tmp, os.path.join(drive, "users", "kalvor", "log")):
            os.makedirs(d)
        with open(os.path.join(key, "install directory.val"), "wb") as f:
            f.write(b"\x01\x00\x00\x00" + drive.encode() + b"\x00")
        with open(os.path.join(drive, "etc", "services"), "w") as f:
            f.write("kaleng\t1/tcp\n")
        # kalping reads its section of kalvor.ini: without the file it names it.
        ini = os.path.join(drive, "users", "kalvor", "misc", "kalvor.ini")
        for args in ([], ["-t"]):
            r = run("kalping", args, self.env, timeout=30)
            self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
            self.assertIn(ini, r.stderr)
        os.makedirs(os.path.dirname(ini))
        with open(ini, "w") as f:
            f.write("[UTL]\ntr_timeout = 1\n")
        # The local pipe nobody listens on: the section's short wait, then the
        # time-out.
        r = run("kalping", [], self.env, timeout=30)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("kalping: connect: status 71951 TRN_TIMEOUT: ", r.stderr)
        # TCP to a port nothing listens on is refused at once, and the copy
        # of kalvor.ini that asked for TCP is gone with the run.
        r = run("kalping", ["-t"], self.env, timeout=30)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("kalping: connect: status 70411 TRN_CONNECT_FAILED: ", r.stderr)
        self.assertEqual(os.listdir(tmp), [])
        # A password file that is not there is named; nothing is connected.
        missing = os.path.join(self.scratch.name, "no-such-password")
        r = run("kalping", ["-f", missing], self.env, timeout=30)
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertEqual(r.stderr, "kalping: cannot read the password file %s\n" % missing)

    def test_python_clients_name_statuses_as_the_programs_do(self):
        # Every status the contract gives a sentence, and every row of the
        # transport's and the list library's tables, names one status once.
        rows = len({s["number"] for s in kr.contract.STATUSES.values() if s["kind"] != "library" and s["text"]})
        for table, _ in kr._STATUS_TABLES:
            with open(os.path.join(kr._ROOT, table)) as f:
                rows += f.read().count("MV_STATUS_TEXT(")
        self.assertEqual(len(kr._load_status_texts()), rows)
        self.assertTrue(kr.status_text(71951).startswith("status 71951 TRN_TIMEOUT: "))
        self.assertTrue(kr.status_text(kr.status_of("CAL_NO_RIGHT")).startswith("status 78345 CAL_NO_RIGHT: "))
        self.assertEqual(kr.status_text(1), "status 1")

    def test_every_status_the_engine_answers_has_a_row(self):
        # What a client can be answered: every status the contract puts on
        # the wire, and every status a request's operation is expected to give.
        texts = kr._load_status_texts()
        shared = [name for name, s in kr.contract.STATUSES.items() if s["kind"] == "wire"]
        answered = set()
        for request in kr.contract.REQUESTS.values():
            answered.update(request["expected"] or [])
        self.assertGreater(len(shared), 100)
        self.assertGreater(len(answered), 100)
        missing = [name for name in sorted(set(shared) | answered) if kr._status_number(name) not in texts]
        self.assertEqual(missing, [])


if __name__ == "__main__":
    for arg in sys.argv[1:]:
        name, _, path = arg.partition("=")
        PROGRAMS[name] = path
    unittest.main(argv=sys.argv[:1])
