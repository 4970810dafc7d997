"""Engine requests over the protocol client (tr_client): identification,
versions, the session id, the time-zone table, echo, base open and close and
the sign-on.  Every call returns the answer's status first.

As a program it connects to an engine over loopback TCP, identifies itself,
prints the engine's versions and, with --check, exits non-zero when an
answer is not the one expected:
    kal_requests.py PORT [--check]
With --main-road it walks a fresh node as its users do (items, a meeting,
its read and the week's agenda) and exits non-zero on any other answer; the
system operator signs on with the password given (over TCP an item without
one does not sign on), and gives the users it makes theirs:
    kal_requests.py PORT --main-road --sysop-password PASSWORD
With --addr-limit N it opens N + 1 bases from 127.0.0.2, which is not the
server's own address, and checks that the last is refused with CAL_TOO_MANY_ADDR_LOGONS and
its connection closed (the engine runs with max_addrlogons = N):
    kal_requests.py PORT --addr-limit N
"""

import glob
import os
import re
import sys
import types

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kal_records as rec  # noqa: E402
import tr_client as tr  # noqa: E402

PROPOSAL = 16384

_ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..")


def _import_contract():
    """The map of the wire contract (the requests and the engine's and the
    client library's statuses by name): the build's kal_contract.py when the
    caller put its directory (<build>/protocol/contract/python) on the Python
    path, as the tests do; else the same maps read from the contract's data
    files by its generator, for a program run from the source tree."""
    try:
        import kal_contract
        return kal_contract
    except ImportError:
        pass
    sys.path.insert(0, os.path.join(_ROOT, "protocol", "contract"))
    try:
        import kalgen
    finally:
        sys.path.pop(0)
    return types.SimpleNamespace(**kalgen.load())


contract = _import_contract()


def code_of(name):
    """The request code of a request by its name in the contract
    ("dbItemGetById"; a name two codes share carries its code: "SNC_StatsGet_475")."""
    return contract.REQUEST_CODES[name]


def status_of(name):
    """The number of a status by its name in the contract."""
    return contract.STATUSES[name]["number"]


# The transport's and the list library's statuses are not the contract's:
# their tables of names and sentences (MV_STATUS_TEXT rows) stay in their
# sources, with the headers that give their numbers.
_STATUS_TABLES = [("protocol/src/status_text.cpp", "protocol/include/protocol/*.h"),
                  ("base/src/status_text.cpp", "base/include/base/*.h")]
_status_texts = None
_status_names = None


def _status_number(name):
    """The number of a status by its name: the contract's, else the one the
    tables' headers define; None for a name neither knows. A header's name
    may be given another's number ("TR_X = TRN_Y")."""
    global _status_names
    if name in contract.STATUSES:
        return contract.STATUSES[name]["number"]
    if _status_names is None:
        _status_names = {}
        for _, headers in _STATUS_TABLES:
            for header in glob.glob(os.path.join(_ROOT, headers)):
                with open(header) as f:
                    _status_names.update(re.findall(r"\b([A-Z][A-Z0-9_]+) =\s+(\d+|[A-Z][A-Z0-9_]+)\b", f.read()))
    for _ in range(len(_status_names) + 1):
        value = _status_names.get(name)
        if value is None or value.isdigit():
            return None if value is None else int(value)
        name = value
    return None


def _load_status_texts():
    """{number: (name, sentence)} of every status an engine's client may be
    given: the contract's with a sentence (the client library's own are left
    out: the engine never answers with them), and the transport's and the
    list library's rows."""
    texts = {}
    for name, row in contract.STATUSES.items():
        # An alias follows the name it stands for: the first name is the status's own.
        if row["kind"] != "library" and row["text"] is not None:
            texts.setdefault(row["number"], (name, row["text"]))
    for table, _ in _STATUS_TABLES:
        with open(os.path.join(_ROOT, table)) as f:
            for m in re.finditer(r'MV_STATUS_TEXT\((\w+),\s*"((?:[^"\\]|\\.)*)"\)', f.read()):
                number = _status_number(m.group(1))
                if number is not None:
                    texts.setdefault(number, (m.group(1), m.group(2).replace('\\"', '"')))
    return texts


def status_text(status):
    """"status 78345 CAL_NO_RIGHT: <sentence>", as the suite's programs say
    it; "status N" for a status without a row."""
    global _status_texts
    if _status_texts is None:
        _status_texts = _load_status_texts()
    row = _status_texts.get(status)
    return "status %d %s: %s" % (status, row[0], row[1]) if row else "status %d" % status


def _call(client, code, data=b""):
    _, _, answer = client.request(code, data)
    return tr.Reader(answer)


def identify(client, name, version, library="A.01.01", other=""):
    r = _call(client, code_of("ClientIdentifyToServer"),
              tr.u32(0) + tr.string(name) + tr.string(version) + tr.string(library) + tr.string(other))
    return r.u32()


def version_get(client, selector, mode=0):
    r = _call(client, code_of("VersionGet"), tr.u32(mode) + tr.u32(selector))
    return r.u32(), r.string()


def session_id(client):
    r = _call(client, code_of("SessionIdGet"), tr.u32(0))
    return r.u32(), r.u32()


def zone_table(client):
    """(status, {slot: zone name})"""
    r = _call(client, code_of("TimeZoneTableGet"), tr.u32(0))
    status, count = r.u32(), r.u32()
    zones = {}
    for _ in range(count):
        slot = r.u32()
        zones[slot] = r.string()
    return status, zones


def echo(client, data):
    _, _, answer = client.request(code_of("Echo"), data)
    return answer


def base_open(client, node=0):
    r = _call(client, code_of("dbSchedBaseOpen"), tr.u32(1) + tr.u16(node))
    return r.u32(), r.u16()


def sign_on(client, item, node, password, flags):
    r = _call(client, code_of("dbSchedBaseOpenForItem"),
              tr.u16(item) + tr.u16(node) + tr.string(password) + tr.u32(flags))
    return r.u32()


def base_close(client):
    return _call(client, code_of("dbSchedBaseClose")).u32()


def check_value(password):
    """The sign-on's check value of a password: the square of its CRC-16
    (reflected CCITT, started with all bits set), a fixed value for none,
    with its low byte made 0."""
    if not password:
        value = 0x6B616C00
    else:
        crc = 0xFFFF
        for byte in password.encode():
            t = (byte ^ crc) & 0xFF
            t = (t ^ (t << 4)) & 0xFF
            crc = (((t << 8) | (crc >> 8)) ^ (t >> 4) ^ (t << 3)) & 0xFFFF
        value = (crc * crc) & 0xFFFFFFFF
    if value & 0xFF == 0:
        return value
    return value << 8 if value < 256 else value & ~0xFF


def sign_on_item(client, item, node, password=""):
    """Sign-on with the password in plain text and its check value."""
    return sign_on(client, item, node, password, check_value(password))


def password_change(client, item, node, old, new):
    """dbItemPassWordChange: the item's password becomes new (empty: none needed)."""
    return _call(client, code_of("dbItemPassWordChange"),
                 tr.u32(0) + tr.u16(item) + tr.u16(node) + tr.string(old) + tr.string(new)).u32()


def sysop_can_change_set(client, item, node, password, value):
    """dbItemPassWordChgSysopCanSet: whether the system operator may change the item's
    password without knowing it."""
    return _call(client, code_of("dbItemPassWordChgSysopCanSet"),
                 tr.u32(0) + tr.u16(item) + tr.u16(node) + tr.string(password) + bytes([value])).u32()


# --- items -------------------------------------------------------------------

USER, RESOURCE = 2, 1


def item_allocate(client, item_type):
    """(status, (item id, node id)) of a new user or resource."""
    r = _call(client, code_of("dbItemAllocate"), tr.u16(item_type))
    return r.u32(), r.struct("HH")


def item_get(client, item, node):
    """(status, Item or None)"""
    r = _call(client, code_of("dbItemGetById"), rec.xitemid(item, node))
    status = r.u32()
    return status, rec.Item.read(r) if status == 0 else None


def item_by_name(client, name):
    """(status, (item id, node id)) of the item named "surname, given name"."""
    r = _call(client, code_of("dbItemIdByUserNameGet"), tr.string(name) + tr.u32(0))
    return r.u32(), r.struct("HH")


def item_update(client, item):
    return _call(client, code_of("dbItemUpdateById"), item.wire()).u32()


# --- events ------------------------------------------------------------------

def stream_body(data):
    """A stream in a request: its size, then its bytes."""
    return tr.u32(len(data)) + data


def event_create(client, event, attendees, occurrences, comment=b"", attachment=b"", mode=0):
    """(status, (event id, node id)).  attendees: (item, node) pairs;
    occurrences: (start, duration, flags) in the order their instance ids
    are to follow."""
    data = tr.u32(mode) + tr.u16(0) + event.wire() + tr.u32(len(attendees))
    data += b"".join(rec.xitemid(*a) for a in attendees)
    data += tr.u16(len(occurrences)) + b"".join(rec.occurrence(*o) for o in occurrences)
    data += stream_body(comment) + stream_body(attachment)
    r = _call(client, code_of("dbEventCreate"), data)
    return r.u32(), r.struct("IH")


def event_get(client, event, node, want=(1, 1, 1)):
    """(status, Event or None, [Instance], [Attendance]); a part not wanted
    is None."""
    r = _call(client, code_of("dbEventGetById"), rec.xeventid(event, node) + bytes(want))
    status = r.u32()
    ev = rec.Event.read(r) if want[0] else None
    instances = [rec.Instance.read(r) for _ in range(r.u16())] if want[1] else None
    attendances = [rec.Attendance.read(r) for _ in range(r.u32())] if want[2] else None
    return status, ev, instances, attendances


def attend_select(client, items, start, end, mode=0, status_mask=0, include=0, exclude=0):
    """dbAttendSelect: (status, set id, count) of the attendances of the items
    ((item, node) pairs) over the window [start, end] in minutes."""
    data = tr.u32(mode) + tr.u32(status_mask) + tr.u32(include) + tr.u32(exclude)
    data += tr.u32(start) + tr.u32(end) + tr.u32(len(items)) + b"".join(rec.xitemid(*i) for i in items)
    r = _call(client, code_of("dbAttendSelect"), data)
    return r.u32(), r.u32(), r.u32()


class Page:
    def __init__(self, status, needed, events, instances, attendances, end):
        self.status, self.needed, self.end = status, needed, end
        self.events, self.instances, self.attendances = events, instances, attendances


def attend_enum(client, set_id, kind, maximum, want=(1, 1, 1)):
    """dbAttendEnum: one page of an attendance set (kind 1 from the start, 2
    on)."""
    data = tr.u32(kind) + tr.u32(0) + tr.u32(set_id) + bytes(want) + tr.u32(maximum)
    r = _call(client, code_of("dbAttendEnum"), data)
    status, needed = r.u32(), r.u32()
    parts = []
    for wanted, kind_ in zip(want, (rec.Event, rec.Instance, rec.Attendance)):
        parts.append([kind_.read(r) for _ in range(r.u32())] if wanted else None)
    end = r.take(1)[0]
    return Page(status, needed, *parts, end)


def set_delete(client, set_id):
    return _call(client, code_of("dbSetDeleteById"), tr.u32(0) + tr.u32(set_id)).u32()


def comment_get(client, event, node, instance):
    """dbEvInstCommentGet: (status, the comment's bytes)."""
    r = _call(client, code_of("dbEvInstCommentGet"), tr.u32(0) + rec.xinstanceid(event, node, instance))
    status = r.u32()
    size = r.u32()
    return status, r.take(size) if status == 0 else b""


def agenda(client, items, start, end, page_size=50):
    """The attendances of the items over a window, page by page to the end
    flag, and the set deleted: (status, [Event], [Instance], [Attendance],
    pages)."""
    status, set_id, _ = attend_select(client, items, start, end)
    if status != 0:
        return status, [], [], [], 0
    events, instances, attendances, pages = [], [], [], 0
    kind = 1
    while True:
        page = attend_enum(client, set_id, kind, page_size)
        if page.status == status_of("CAL_RD_PAGE_TOO_SMALL"):  # one event alone needs a larger page
            page_size = page.needed
            continue
        if page.status != 0:
            status = page.status
            break
        pages += 1
        events += page.events
        instances += page.instances
        attendances += page.attendances
        kind = 2
        if page.end:
            break
    deleted = set_delete(client, set_id)
    return status or deleted, events, instances, attendances, pages


# --- tasks and notes ---------------------------------------------------------

def tsk_create(client, tsk):
    """dbTskCreate: (status, (task id, node id))."""
    r = _call(client, code_of("dbTskCreate"), tr.u32(0) + tsk.wire())
    return r.u32(), r.struct("IH")


def tsk_link_to_event(client, tsk, attendee):
    """dbTskLinkToEvent: tsk (id, node); attendee (event, node, instance, item,
    item node), all zero to unlink."""
    return _call(client, code_of("dbTskLinkToEvent"), tr.u32(0) + rec.xid(*tsk) + rec.xattendeeid(*attendee)).u32()


def tsk_select(client, owner=(0, 0), parent=(0, 0), attendee=(0, 0, 0, 0, 0), project=(0, 0), mode=0, include=0,
               exclude=0):
    """dbTskSelect: (status, set id, count) of the tasks the signed-on item
    may see."""
    data = (tr.u32(mode) + tr.u32(include) + tr.u32(exclude) + rec.xitemid(*owner) + rec.xid(*parent) +
            rec.xattendeeid(*attendee) + rec.xid(*project) + tr.u32(0) + tr.u16(0))
    r = _call(client, code_of("dbTskSelect"), data)
    return r.u32(), r.u32(), r.u32()


def _page(client, code, set_id, maximum, kind, end_first=False):
    r = _call(client, code, tr.u32(1) + tr.u32(0) + tr.u32(set_id) + tr.u32(maximum))
    status, count = r.u32(), r.u32()
    end = r.struct("B")[0] if end_first else None
    records = [kind.read(r) for _ in range(count)]
    if not end_first:
        end = r.struct("B")[0]
    return status, records, end


def tsk_enum(client, set_id, maximum=50):
    """dbTskEnum: (status, [Tsk], end flag)."""
    return _page(client, code_of("dbTskEnum"), set_id, maximum, rec.Tsk)


def note_create(client, note):
    """dbNoteCreate: (status, (note id, node id))."""
    r = _call(client, code_of("dbNoteCreate"), tr.u32(0) + note.wire())
    return r.u32(), r.struct("IH")


def note_select(client, owner, first_day=0, last_day=0, mode=0):
    """dbNoteSelect: (status, set id, count); a day of 0 leaves that end open."""
    r = _call(client, code_of("dbNoteSelect"),
              tr.u32(mode) + tr.u32(0) + tr.u32(0) + rec.xitemid(*owner) + tr.u16(first_day) + tr.u16(last_day))
    return r.u32(), r.u32(), r.u32()


def note_enum(client, set_id, maximum=50):
    """dbNoteEnum: (status, [Note], end flag)."""
    return _page(client, code_of("dbNoteEnum"), set_id, maximum, rec.Note)


SELECTORS = [(10, "engine"), (4, "request protocol"), (19, "base library"), (21, "host")]


def addr_limit(port, limit):
    """0 when `limit` bases open from one address and the next gets CAL_TOO_MANY_ADDR_LOGONS."""
    clients = []
    for i in range(limit + 1):
        client = tr.Client(tr.connect_tcp(port, source="127.0.0.2"), PROPOSAL)
        clients.append(client)
        status, node = base_open(client)
        want = 0 if i < limit else status_of("CAL_TOO_MANY_ADDR_LOGONS")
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


def main_road(port, sysop_password):
    """Walks the main road on a fresh node as an administrator and a user
    do; the failures found, empty when every answer was the one expected."""
    failures = []

    def expect(what, got, want):
        if got != want:
            failures.append("%s: %r, not %r" % (what, got, want))
        return got == want

    client = tr.Client(tr.connect_tcp(port), PROPOSAL)
    expect("identify", identify(client, "kal_requests.py", "1.0"), 0)
    status, node = base_open(client)
    expect("base open", status, 0)
    expect("sign-on as SYSOP", sign_on_item(client, 1, node, sysop_password), 0)

    # Two users and a room; the first user comes with the defaults of a new
    # item and without a password on the wire.
    people = []
    for kind in (USER, USER, RESOURCE):
        status, xid = item_allocate(client, kind)
        expect("item allocate %d" % kind, status, 0)
        people.append(xid)
    ann, bo, room = people
    expect("item ids in turn", [p[0] - ann[0] for p in people], [0, 1, 2])
    status, item = item_get(client, *ann)
    if expect("item read", status, 0):
        expect("item type, day start and end", (item["itemType"], item["dayStart"], item["dayEnd"]), (USER, 480, 1140))
        expect("password sent", item.data[462:478], bytes(16))

    for who, password in ((ann, "Ann-pw"), (bo, "Bo-pw")):
        expect("password of a new user", password_change(client, who[0], who[1], "", password), 0)

    # A meeting of the three: two occurrences, the later one first, a
    # comment and an attachment.
    expect("sign-on as the first user", sign_on_item(client, *ann, "Ann-pw"), 0)
    day = rec.minutes(2027, 1, 6)
    event = rec.Event(b54=1, title="Main road", attachWord0=1, attachKind=1, attachCode=1, attachName="plan.txt")
    occurrences = [(day + 14 * 60, 90, 1), (day + 9 * 60, 60, 0)]
    status, (eid, enode) = event_create(client, event, people, occurrences, comment=b"the agenda",
                                        attachment=b"\x00\x01plan" * 1000)
    expect("event create", status, 0)
    expect("event node", enode, node)

    status, ev, instances, attendances = event_get(client, eid, enode)
    if expect("event read", status, 0):
        expect("event", (ev["eventId"], ev["title"], ev["owner"], ev["creator"]), (eid, "Main road", ann, ann))
        expect("comment and attachment stored", (ev["commentStream"] != 0, ev["attachStream"] != 0), (True, True))
        expect("instances in request order",
               sorted((i["instanceId"], i["start"], i["duration"], i["instanceFlags"] & 1) for i in instances),
               [(n + 1,) + o for n, o in enumerate(occurrences)])
        expect("attendances", sorted((a["instanceId"], a["item"]) for a in attendances),
               sorted((n, p) for n in (1, 2) for p in people))
        expect("the owner's flags", sorted((a["item"], a["ownerFlag58"], a["ownerFlag59"]) for a in attendances),
               sorted([(ann, 1, 1)] * 2 + [(bo, 0, 0)] * 2 + [(room, 0, 0)] * 2))
    status, comment = comment_get(client, eid, enode, 1)
    expect("comment", (status, comment), (0, b"the agenda"))
    r = _call(client, code_of("dbEventGetById"), rec.xeventid(eid, enode) + bytes(3))
    expect("event read with nothing wanted", (r.u32(), r.done()), (0, True))
    expect("missing event", event_get(client, eid + 1, enode, want=(0, 1, 0))[:3:2],
           (status_of("CAL_EVENT_NOT_FOUND"), []))

    # The second user's agenda for the week: one event over one page when
    # the page may hold it, the size it needs when it may not.
    expect("sign-on as the second user", sign_on_item(client, *bo, "Bo-pw"), 0)
    monday = rec.minutes(2027, 1, 4)
    expect("count only", attend_select(client, [bo], monday, monday + 7 * 1440 - 1, mode=1), (0, 0, 2))
    status, set_id, count = attend_select(client, [bo], monday, monday + 7 * 1440 - 1)
    expect("agenda select", (status, count), (0, 2))
    page = attend_enum(client, set_id, 1, 1)
    expect("a page too small", (page.status, page.needed, page.events, page.end),
           (status_of("CAL_RD_PAGE_TOO_SMALL"), 2, [], 0))
    page = attend_enum(client, set_id, 1, 2)
    expect("a page of the whole event", (page.status, [e["eventId"] for e in page.events], len(page.instances),
                                         [a["item"] for a in page.attendances], page.end), (0, [eid], 2, [bo, bo], 1))
    expect("set delete", set_delete(client, set_id), 0)
    expect("set deleted twice", set_delete(client, set_id), status_of("CAL_NO_SUCH_SET"))
    status, _, instances, _, _ = agenda(client, [bo], monday + 14 * 60 + 90 + 1440 * 2, monday + 7 * 1440 - 1)
    expect("window edge at an instance's end", (status, [i["instanceId"] for i in instances]), (0, [1]))

    expect("base close", base_close(client), 0)
    client.close()
    return failures


def main(argv):
    port = int(argv[1])
    if "--addr-limit" in argv:
        return addr_limit(port, int(argv[argv.index("--addr-limit") + 1]))
    if "--main-road" in argv:
        password = argv[argv.index("--sysop-password") + 1] if "--sysop-password" in argv else ""
        failures = main_road(port, password)
        for f in failures:
            print("FAILED: " + f, file=sys.stderr)
        return 1 if failures else 0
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
    if version_get(client, 18) != (status_of("CAL_BASE_NOT_OPEN"), ""):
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
        client.request(code_of("dbEventAddOrUpd"))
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
