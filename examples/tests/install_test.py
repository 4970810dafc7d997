#!/usr/bin/env python3
"""The installed suite, as an outsider meets it.

    install_test.py package --build BUILD --cmake CMAKE --cxx CXX
        cmake --install BUILD into a scratch prefix; every installed header
        compiles alone with the installed include directory only; the
        headers beside the client's and the mail transfer library's are
        exactly those they include; examples/ configures and builds against
        the prefix with find_package(Kalvor), README.md shows its client
        program as it is, and the address parser prints a list's parts.
    install_test.py readme --build BUILD --cmake CMAKE --cxx CXX
        runs the command block of README.md's "A real installation" as it
        stands, with PREFIX, DRIVE, KALVOR_REGISTRY and KALENG_PORT pointed
        into a scratch root, then walks the main road against the engine it
        started: scripts/kal-meeting with the operator's password file, and
        the example program built against that prefix; then stops the
        programs the block started.
    install_test.py quickstart --build BUILD --cmake CMAKE --cxx CXX
        runs the quick start's demo (scripts/demo, the programs from BUILD)
        in a scratch directory on a free port until both agendas of the
        week are printed, each user's export holding the meeting's record,
        then stops it as Ctrl-C does and checks that it stopped what it
        started.
"""

import argparse
import concurrent.futures
import datetime
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
README_HEADING = "### A real installation"
README_CLIENT_HEADING = "### What a client connects with"
# How long the README's block may take to install, start the engine and sign on.
BLOCK_SECONDS = 60


class Failed(Exception):
    pass


def run(what, argv, **kwargs):
    """Runs argv and returns its output; a failure names what and shows it."""
    r = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kwargs)
    if r.returncode != 0:
        raise Failed("%s failed (exit %d): %s\n%s" % (what, r.returncode, " ".join(argv), r.stdout))
    return r.stdout


def install(args, prefix):
    run("cmake --install", [args.cmake, "--install", args.build, "--prefix", prefix])


def build_example(args, prefix, where):
    run("configuring examples/", [args.cmake, "-S", os.path.join(SOURCE, "examples"), "-B", where,
                                  "-DCMAKE_PREFIX_PATH=" + prefix, "-DCMAKE_CXX_COMPILER=" + args.cxx])
    run("building examples/", [args.cmake, "--build", where])
    return os.path.join(where, "book-meeting")


QUOTED_INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def check_headers(args, include):
    headers = sorted(os.path.relpath(os.path.join(d, f), include)
                     for d, _, files in os.walk(include) for f in files)
    client = [h for h in headers if h.startswith("client/")]
    if not client:
        raise Failed("no client headers were installed under " + include)
    mta = [h for h in headers if h.startswith("mta/")]
    want = sorted("mta/" + f for f in os.listdir(os.path.join(SOURCE, "mta", "include", "mta")) if f.endswith(".h"))
    if mta != want:
        raise Failed("installed mail transfer headers %s, not %s" % (mta, want))
    # What the client's and the mail transfer library's headers reach,
    # directly or through each other.
    reached, todo = set(), client + mta
    while todo:
        h = todo.pop()
        if h in reached:
            continue
        reached.add(h)
        path = os.path.join(include, h)
        if not os.path.exists(path):
            raise Failed("%s is included but not installed" % h)
        with open(path) as f:
            todo.extend(QUOTED_INCLUDE.findall(f.read()))
    extra = sorted(set(headers) - reached)
    if extra:
        raise Failed("installed but included by no client or mta header: " + ", ".join(extra))

    def compile_alone(h):
        r = subprocess.run([args.cxx, "-std=c++20", "-fsyntax-only", "-Wall", "-Wextra", "-Werror", "-I", include,
                            "-x", "c++", "-"], input='#include "%s"\n' % h, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True)
        return h, r.returncode, r.stdout

    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        for h, rc, out in pool.map(compile_alone, headers):
            if rc != 0:
                failures.append("%s does not compile alone:\n%s" % (h, out))
    if failures:
        raise Failed("\n".join(failures))
    return headers


def package(args, scratch):
    prefix = os.path.join(scratch, "prefix")
    install(args, prefix)
    headers = check_headers(args, os.path.join(prefix, "include"))
    print("%d installed headers compile alone" % len(headers))
    for program in ("kalengd", "kallckd", "kalnewnode", "kalping", "kaldbfix", "keybuild"):
        if not os.access(os.path.join(prefix, "bin", program), os.X_OK):
            raise Failed("%s was not installed into %s/bin" % (program, prefix))
    for shared in ("Zezeri/perm/kalvor.dbd", "timezone.ini"):
        if not os.path.exists(os.path.join(prefix, "share", "kalvor", shared)):
            raise Failed("share/kalvor/%s was not installed" % shared)
    with open(os.path.join(SOURCE, "examples", "book_meeting.cpp")) as f:
        if readme_block(README_CLIENT_HEADING) not in f.read():
            raise Failed("the program README.md shows is not the one in examples/book_meeting.cpp")
    example = build_example(args, prefix, os.path.join(scratch, "example"))
    # Without an installation it must say so, having linked and started.
    r = subprocess.run([example], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if r.returncode != 2 or "usage: book-meeting" not in r.stdout:
        raise Failed("book-meeting without its argument: exit %d\n%s" % (r.returncode, r.stdout))
    parse_address(os.path.join(os.path.dirname(example), "parse-address"))


# The address parser's runs: its argument, exit code and its output (stdout,
# then stderr), each worked out by hand from the mailboxes' grammar.
PARSE_ADDRESS_RUNS = [
    (["Ann Amsel <ann@example.com>, bo@Example.ORG (Bo Brandt),\r\n \"c d\"@[10.0.0.1]"], 0,
     "<ann@example.com>\n"
     "  local part  ann\n"
     "  domain      example.com\n"
     "  phrase      Ann Amsel\n"
     "<bo@Example.ORG>\n"
     "  local part  bo\n"
     "  domain      Example.ORG\n"
     "  comment     (Bo Brandt)\n"
     "<\"c d\"@[10.0.0.1]>\n"
     "  local part  \"c d\"\n"
     "  domain      [10.0.0.1]\n", ""),
    (["ann@example.com, bo@@example.org"], 1, "<ann@example.com>\n  local part  ann\n  domain      example.com\n",
     "parse-address: not a valid address list at \" bo@@\"\n"),
    ([], 2, "", "usage: parse-address ADDRESS-LIST\n"),
]


def parse_address(program):
    """The mail transfer example, on the installed library alone."""
    for argv, code, out, err in PARSE_ADDRESS_RUNS:
        r = subprocess.run([program] + argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if (r.returncode, r.stdout, r.stderr) != (code, out, err):
            raise Failed("parse-address %r: exit %d, not %d\nstdout:\n%s\nstderr:\n%s\nwanted:\n%s%s"
                         % (argv, r.returncode, code, r.stdout, r.stderr, out, err))


def readme_block(heading):
    """The first fenced block after the heading, as README.md has it."""
    with open(os.path.join(SOURCE, "README.md")) as f:
        text = f.read()
    at = text.find("\n" + heading + "\n")
    if at < 0:
        raise Failed("README.md has no heading %r" % heading)
    m = re.compile(r"^```[a-z]*\n(.*?)^```$", re.M | re.S).search(text, at)
    if m is None:
        raise Failed("README.md has no fenced block after %r" % heading)
    return m.group(1)


def free_port():
    """A TCP port on the loopback address nobody listens on, with the next
    one (the services file's second entry) free as well."""
    for _ in range(50):
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        if port < 65534:
            with socket.socket() as s:
                try:
                    s.bind(("127.0.0.1", port + 1))
                    return port
                except OSError:
                    pass
    raise Failed("no free TCP port pair found")


def this_wednesday():
    today = datetime.datetime.now(datetime.timezone.utc).date()
    return today - datetime.timedelta(days=today.weekday()) + datetime.timedelta(days=2)


def readme(args, scratch):
    root = os.path.join(scratch, "root")
    prefix, drive = os.path.join(root, "opt", "kalvor"), os.path.join(root, "srv", "kalvor")
    registry = os.path.join(root, "etc", "kalvor", "registry")
    port = free_port()
    env = dict(os.environ, BUILD=args.build, PREFIX=prefix, DRIVE=drive, KALVOR_REGISTRY=registry,
               KALENG_PORT=str(port), NODE="1")
    env["PATH"] = os.path.dirname(args.cmake) + os.pathsep + env.get("PATH", "")
    done = "install_test: the block of the README has run"
    script = "set -eu\n" + readme_block(README_HEADING) + "\necho '%s'\nwait\n" % done
    # The block's programs run in the shell's own process group, which is
    # ended as a whole however the test ends. They keep the shell's output
    # open, so its end is told by the shell's exit, not by the output's.
    shell = subprocess.Popen(["bash", "-c", script], cwd=scratch, env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True, start_new_session=True)
    output, ran = [], threading.Event()

    def read():
        for line in shell.stdout:
            output.append(line)
            if line.strip() == done:
                ran.set()

    threading.Thread(target=read, daemon=True).start()
    try:
        deadline = time.monotonic() + BLOCK_SECONDS
        while not ran.wait(0.1):
            if shell.poll() is not None or time.monotonic() > deadline:
                time.sleep(0.2)  # the last lines it wrote
                raise Failed("the README's block %s before its end:\n%s"
                             % ("ended with exit %s" % shell.returncode if shell.returncode is not None
                                else "took more than %d seconds" % BLOCK_SECONDS, "".join(output)))
        block = "".join(output)
        if "signed on as SYSOP of node 1" not in block:
            raise Failed("kalping in the README's block did not sign on:\n" + block)

        password_file = os.path.join(drive, "users", "kalvor", "misc", "sysop-password.1")
        meeting = run("scripts/kal-meeting",
                      [sys.executable, os.path.join(SOURCE, "scripts", "kal-meeting"),
                       "--password-file", password_file, str(port)], env=env)
        if "Planning meeting" not in meeting:
            raise Failed("kal-meeting printed no meeting:\n" + meeting)

        example = build_example(args, prefix, os.path.join(scratch, "example"))
        # Ann, whom kal-meeting made, gets the example's meeting beside its own.
        agenda = run("book-meeting", [example, password_file, "Amsel, Ann"], env=env, timeout=60)
        wednesday = this_wednesday().isoformat()
        lines = agenda.splitlines()
        if "%s 10:00  60 min  Quarterly review" % wednesday not in lines or len(lines) != 2 or not all(
                re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d +\d+ min  .+", line) for line in lines):
            raise Failed("book-meeting printed no agenda of two meetings, one its own on %s:\n%s"
                         % (wednesday, agenda))
        print(block + meeting + agenda, end="")
    finally:
        stop(shell)


# The demo's line once both exports are printed; each export follows a line
# that names its user.
DEMO_AGENDAS_DONE = "demo: both agendas are printed; kalengd runs until Ctrl-C"
DEMO_AGENDA_OF = "demo: the agenda of "


def meeting_minutes(day):
    """The engine time (minutes since 1991) of 10:00 on Wednesday of the
    day's week, when the demo's meeting starts."""
    wednesday = day - datetime.timedelta(days=day.weekday()) + datetime.timedelta(days=2)
    return (wednesday - datetime.date(1991, 1, 1)).days * 1440 + 10 * 60


def demo_exports(text):
    """Each user's export as the demo printed it: {name: [lines]}."""
    exports, lines = {}, None
    for line in text.splitlines():
        if line.startswith(DEMO_AGENDA_OF):
            lines = exports.setdefault(line[len(DEMO_AGENDA_OF):].split(",")[0], [])
        elif line.startswith("demo: "):
            lines = None
        elif lines is not None:
            lines.append(line)
    return exports


def check_demo_exports(text, starts):
    """Both users' exports hold the meeting's record: its S line at one of
    the starts (the week the demo took), a duration of 60 and its title."""
    exports = demo_exports(text)
    for name, x in (("Ann Amsel", "X S=Amsel/G=Ann"), ("Bo Brandt", "X S=Brandt/G=Bo")):
        lines = exports.get(name)
        if lines is None or x not in lines:
            raise Failed("the demo printed no export of %s:\n%s" % (name, text))
        record = [i for i in range(len(lines) - 2)
                  if lines[i] in ("S %d" % s for s in starts) and lines[i + 1:i + 3] == ["D 60", "T Planning meeting"]]
        if len(record) != 1:
            raise Failed("the export of %s holds the meeting %d times, not once:\n%s"
                         % (name, len(record), "\n".join(lines)))


def quickstart(args, scratch):
    """The quick start's last command, as the README gives it, in scratch."""
    port = free_port()
    env = dict(os.environ, KAL_BUILD_DIR=args.build, KALENG_PORT=str(port))
    # The demo books in the week of the day it runs (local time), which
    # midnight may move on while it runs.
    first_day = datetime.date.today()
    demo = subprocess.Popen(["bash", os.path.join(SOURCE, "scripts", "demo"), os.path.join(scratch, "demo")],
                            cwd=scratch, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            start_new_session=True)
    output, agendas = [], threading.Event()

    def read():
        for line in demo.stdout:
            output.append(line)
            if line.rstrip("\n") == DEMO_AGENDAS_DONE:
                agendas.set()

    threading.Thread(target=read, daemon=True).start()
    try:
        deadline = time.monotonic() + BLOCK_SECONDS
        while not agendas.wait(0.1):
            if demo.poll() is not None or time.monotonic() > deadline:
                time.sleep(0.2)
                raise Failed("the demo %s before both agendas were printed:\n%s"
                             % ("ended with exit %s" % demo.returncode if demo.returncode is not None
                                else "took more than %d seconds" % BLOCK_SECONDS, "".join(output)))
        # The demo now only waits for its engine.
        text = "".join(output)
        if "signed on as SYSOP of node 1" not in text:
            raise Failed("the demo's kalping did not sign on:\n" + text)
        check_demo_exports(text, {meeting_minutes(first_day), meeting_minutes(datetime.date.today())})
        # Ctrl-C in the demo's terminal: the signal goes to its whole group.
        os.killpg(demo.pid, signal.SIGINT)
        try:
            code = demo.wait(timeout=30)
        except subprocess.TimeoutExpired:
            raise Failed("the demo did not end within 30 seconds of Ctrl-C")
        if code != 130:
            raise Failed("the demo ended with exit %d after Ctrl-C, not 130:\n%s" % (code, "".join(output)))
        for _ in range(100):
            try:
                os.killpg(demo.pid, 0)
            except ProcessLookupError:
                break
            time.sleep(0.1)
        else:
            raise Failed("a program the demo started still runs after Ctrl-C")
        print(text, end="")
    finally:
        stop(demo)


def stop(shell):
    """Ends the block's shell and the programs it started, all of its process
    group, and waits until none is left."""
    group = shell.pid
    for sig, seconds in ((signal.SIGTERM, 15), (signal.SIGKILL, 5)):
        try:
            os.killpg(group, sig)
        except ProcessLookupError:
            break
        if shell.poll() is None:
            try:
                shell.wait(timeout=seconds)
            except subprocess.TimeoutExpired:
                continue
        for _ in range(seconds * 10):
            try:
                os.killpg(group, 0)
            except ProcessLookupError:
                return
            time.sleep(0.1)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=("package", "readme", "quickstart"))
    parser.add_argument("--build", required=True)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--cxx", required=True)
    args = parser.parse_args()
    scratch = tempfile.mkdtemp(prefix="kal-install-")
    try:
        {"package": package, "readme": readme, "quickstart": quickstart}[args.mode](args, scratch)
    except Failed as e:
        print("install_test %s: %s" % (args.mode, e), file=sys.stderr)
        print("(files kept in %s)" % scratch, file=sys.stderr)
        return 1
    shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
