"""The engine's records as a client holds them, and their wire form.

A record is kept as the engine stores it: little-endian, natural alignment,
fields at the offsets of the calendar schema.  The wire form comes from the
structure's format in the protocol's structure table: every sent field in
order, big-endian, no padding; a starred field or group takes host space but
is not sent.  So one record definition by offset serves both directions, and
the structure table decides what travels.
"""

import datetime
import struct

# Formats of the structures the main road uses, by structure id.
ITEM_FORMAT = "{{SS}{LS}SL{SS}{L[4]B[7]{L[4]S}}{L[2]S[4]B}L{[68]B}{[235]B}[3]{BL}BB[302]B{SS}BB{LS}}"
FORMATS = {
    256: ITEM_FORMAT,                                                   # I_ITEM
    258: "{SS}",                                                        # I_XITEMID
    268: "{LS}",                                                        # I_XEVENTID
    269: "{{LS}{SS}{SS}LLL{SS}LL{SS}SLSBB{[3]LBL[258]B}[65]B}",         # I_EVENT
    274: "{L{{LS}S}SBB[4]L[98]B}",                                      # I_INSTANCE
    276: "{{{{LS}S}{SS}}LL[2]{SS}LL{BL}LL[8]B}",                        # I_EVENTATTEND
    284: "{{LS}S}",                                                     # I_XINSTANCEID
    285: "{{{LS}S}{SS}}",                                               # I_XATTENDEEID
    287: "{[3]LBL[258]B}",                                              # attachment description
    302: "{{LS}LLL{SS}[65]B}",                                          # I_PROJECT
    304: "{{LS}SSLL{SS}{LS}[129]B}",                                    # I_NOTE
    306: ("{{LS}{SS}{SS}{SS}{SS}{LS}{LS}LLLLSBL{LS}{LS}{[3]LBL[258]B}L[129]BLLLLBLL{BL}L{BL}BBBL"
          "{{{LS}S}{SS}}}"),                                            # I_TSK
    316: "{LLL}",                                                       # occurrence of an event creation
}
I_ITEM, I_XITEMID, I_XEVENTID, I_EVENT, I_INSTANCE, I_EVENTATTEND, I_XINSTANCEID = 256, 258, 268, 269, 274, 276, 284
I_XATTENDEEID, I_PROJECT, I_NOTE, I_TSK = 285, 302, 304, 306


class Layout:
    """A format measured: its fields as (host offset, unit size, count, sent),
    its host size and its packed size."""

    def __init__(self, fmt):
        self.fields = []
        self._fmt = fmt.replace(" ", "")
        self._pos = 0
        size, align, packed = self._group(0, True, top=True)
        if self._pos != len(self._fmt):
            raise ValueError("not one structure: %r" % fmt)
        self.host_size = size
        self.align = align
        self.packed_size = packed

    def _item(self, base, sent):
        """One counted item at host offset base; its (host end, alignment, packed bytes)."""
        f = self._fmt
        count = 1
        if f[self._pos] == "[":
            end = f.index("]", self._pos)
            count = int(f[self._pos + 1:end])
            self._pos = end + 1
        if f[self._pos] == "*":
            sent = False
            self._pos += 1
        c = f[self._pos]
        if c in "BSL":
            unit = {"B": 1, "S": 2, "L": 4}[c]
            self._pos += 1
            offset = _round(base, unit)
            self.fields.append((offset, unit, count, sent))
            return offset + unit * count, unit, unit * count if sent else 0
        if c == "{":
            first = len(self.fields)
            size, align, packed = self._group(0, sent)
            offset = _round(base, align)
            element = self.fields[first:]
            del self.fields[first:]
            for i in range(count):
                for (o, u, n, s) in element:
                    self.fields.append((offset + i * size + o, u, n, s))
            return offset + count * size, align, count * packed
        raise ValueError("unexpected %r in %r" % (c, f))

    def _group(self, base, sent, top=False):
        f = self._fmt
        if top and f[0] != "{":
            end, align, packed = self._item(0, sent)
            return end, align, packed
        assert f[self._pos] == "{"
        self._pos += 1
        offset, align, packed = base, 1, 0
        while f[self._pos] != "}":
            offset, a, p = self._item(offset, sent)
            align = max(align, a)
            packed += p
        self._pos += 1
        return _round(offset, align), align, packed

    def to_wire(self, host):
        out = bytearray()
        for (o, u, n, s) in self.fields:
            if not s:
                continue
            if u == 1:
                out += host[o:o + n]
            else:
                code = ">" + ("H" if u == 2 else "I") * n
                little = "<" + ("H" if u == 2 else "I") * n
                out += struct.pack(code, *struct.unpack_from(little, host, o))
        return bytes(out)

    def from_wire(self, wire):
        host = bytearray(self.host_size)
        pos = 0
        for (o, u, n, s) in self.fields:
            if not s:
                continue
            if u == 1:
                host[o:o + n] = wire[pos:pos + n]
            else:
                letter = "H" if u == 2 else "I"
                struct.pack_into("<" + letter * n, host, o, *struct.unpack_from(">" + letter * n, wire, pos))
            pos += u * n
        return host


def _round(n, unit):
    return (n + unit - 1) // unit * unit


_LAYOUTS = {}


def layout(structid):
    if structid not in _LAYOUTS:
        _LAYOUTS[structid] = Layout(FORMATS[structid])
    return _LAYOUTS[structid]


class Record:
    """A record of the schema: host bytes plus named fields.  FIELDS maps a
    name to (offset, kind, width): kind "u8", "u16", "u32", "text" (a
    NUL-terminated text in a field of that width) or "xid" (an item and node
    id pair of two u16)."""

    FIELDS = {}
    STRUCT = None

    def __init__(self, data=None, **values):
        size = layout(self.STRUCT).host_size
        self.data = bytearray(data if data is not None else size)
        if len(self.data) != size:
            raise ValueError("%s of %d bytes, not %d" % (type(self).__name__, len(self.data), size))
        for name, value in values.items():
            self[name] = value

    def __getitem__(self, name):
        offset, kind, width = self.FIELDS[name]
        if kind == "text":
            raw = bytes(self.data[offset:offset + width])
            return raw.split(b"\0", 1)[0].decode()
        if kind == "xid":
            return struct.unpack_from("<HH", self.data, offset)
        return struct.unpack_from("<" + _CODE[kind], self.data, offset)[0]

    def __setitem__(self, name, value):
        offset, kind, width = self.FIELDS[name]
        if kind == "text":
            raw = value.encode()
            if len(raw) >= width:
                raise ValueError("%s: %r does not fit %d bytes" % (name, value, width))
            self.data[offset:offset + width] = raw + bytes(width - len(raw))
        elif kind == "xid":
            struct.pack_into("<HH", self.data, offset, *value)
        else:
            struct.pack_into("<" + _CODE[kind], self.data, offset, value)

    def wire(self):
        return layout(self.STRUCT).to_wire(self.data)

    @classmethod
    def read(cls, reader):
        lay = layout(cls.STRUCT)
        return cls(lay.from_wire(reader.take(lay.packed_size)))

    def __eq__(self, other):
        return type(self) is type(other) and self.data == other.data

    def __repr__(self):
        return "%s(%s)" % (type(self).__name__, ", ".join("%s=%r" % (n, self[n]) for n in self.FIELDS))


_CODE = {"u8": "B", "u16": "H", "u32": "I"}


class Item(Record):
    STRUCT = I_ITEM
    FIELDS = {
        "xItemId": (0, "xid", 4),
        "itemType": (12, "u16", 2),
        "dayStart": (120, "u16", 2),
        "dayEnd": (122, "u16", 2),
        "itemFlags": (128, "u32", 4),
        "surname": (132, "text", 41),
        "givenName": (173, "text", 17),
        "initials": (190, "text", 6),
        "reminderFlag": (436, "u8", 1),
        "reminderLead": (440, "u32", 4),
        "passWordNeeded": (460, "u8", 1),
        "sysopCanWritePsw": (461, "u8", 1),
        "passWord": (462, "text", 16),
        "resourceName": (699, "text", 33),
        "created": (764, "u32", 4),
    }


class Event(Record):
    STRUCT = I_EVENT
    FIELDS = {
        "eventId": (0, "u32", 4),
        "nodeId": (4, "u16", 2),
        "owner": (8, "xid", 4),
        "creator": (12, "xid", 4),
        "commentStream": (16, "u32", 4),
        "remoteAttendeeCount": (20, "u32", 4),
        "created": (24, "u32", 4),
        "modifier": (28, "xid", 4),
        "modified": (32, "u32", 4),
        "access": (36, "u32", 4),
        "eventClass": (44, "u16", 2),
        "b54": (54, "u8", 1),
        "attachWord0": (56, "u32", 4),
        "attachStream": (64, "u32", 4),
        "attachKind": (68, "u8", 1),
        "attachCode": (72, "u32", 4),
        "attachName": (76, "text", 129),
        "title": (336, "text", 65),
    }


class Instance(Record):
    STRUCT = I_INSTANCE
    FIELDS = {
        "remoteAttendeeCount": (0, "u32", 4),
        "eventId": (4, "u32", 4),
        "nodeId": (8, "u16", 2),
        "instanceId": (12, "u16", 2),
        "instanceFlags": (18, "u8", 1),
        "start": (20, "u32", 4),
        "duration": (24, "u32", 4),
        "attendeeCount": (28, "u32", 4),
    }


class Attendance(Record):
    """The first 64 bytes of an attendee record, as I_EVENTATTEND carries them."""
    STRUCT = I_EVENTATTEND
    FIELDS = {
        "eventId": (0, "u32", 4),
        "nodeId": (4, "u16", 2),
        "instanceId": (8, "u16", 2),
        "item": (12, "xid", 4),
        "start": (32, "u32", 4),
        "duration": (36, "u32", 4),
        "reminderFlag": (40, "u8", 1),
        "reminderLead": (44, "u32", 4),
        "attendeeBits": (52, "u32", 4),
        "ownerFlag58": (58, "u8", 1),
        "ownerFlag59": (59, "u8", 1),
    }


class Tsk(Record):
    """A task."""
    STRUCT = I_TSK
    FIELDS = {
        "tskId": (0, "u32", 4),
        "nodeId": (4, "u16", 2),
        "owner": (8, "xid", 4),
        "parentTaskId": (32, "u32", 4),
        "parentTaskNode": (36, "u16", 2),
        "taskClass": (44, "u32", 4),
        "ownerStatus": (48, "u32", 4),
        "subTaskCount": (58, "u8", 1),
        "projectId": (64, "u32", 4),
        "projectNode": (68, "u16", 2),
        "commentStream": (360, "u32", 4),
        "title": (364, "text", 129),
        "start": (520, "u32", 4),
        "due": (532, "u32", 4),
        "completion": (545, "u8", 1),
        "weight": (546, "u8", 1),
        "linkEventId": (552, "u32", 4),
        "linkNodeId": (556, "u16", 2),
        "linkInstanceId": (560, "u16", 2),
        "linkItem": (564, "xid", 4),
    }


class Note(Record):
    """A day note; day 1 is 1 January 1991."""
    STRUCT = I_NOTE
    FIELDS = {
        "noteId": (0, "u32", 4),
        "nodeId": (4, "u16", 2),
        "day": (8, "u16", 2),
        "marker": (10, "u16", 2),
        "publicFlag": (16, "u32", 4),
        "owner": (20, "xid", 4),
        "text": (32, "text", 129),
    }


class Project(Record):
    STRUCT = I_PROJECT
    FIELDS = {
        "projectId": (0, "u32", 4),
        "nodeId": (4, "u16", 2),
        "privateOwner": (8, "u32", 4),
        "publicFlag": (16, "u32", 4),
        "owner": (20, "xid", 4),
        "name": (24, "text", 65),
    }


# Identifiers, packed straight from their values.

def xitemid(item, node):
    return struct.pack(">HH", item, node)


def xeventid(event, node):
    return struct.pack(">IH", event, node)


def xinstanceid(event, node, instance):
    return struct.pack(">IHH", event, node, instance)


def xid(ident, node):
    """A task, note or project id."""
    return struct.pack(">IH", ident, node)


def xattendeeid(event, node, instance, item, item_node):
    return struct.pack(">IHHHH", event, node, instance, item, item_node)


def occurrence(start, duration, flags=0):
    """Structure 316: one occurrence of an event creation request."""
    return struct.pack(">III", start, duration, flags)


# Times: minutes (and day numbers) from 1 January 1991, 00:00.
def minutes(year, month, day, hour=0, minute=0):
    d = datetime.date(year, month, day).toordinal() - datetime.date(1991, 1, 1).toordinal()
    return d * 1440 + hour * 60 + minute


def day_number(year, month, day):
    """The day number of a date: 1 January 1991 is day 1."""
    return datetime.date(year, month, day).toordinal() - datetime.date(1991, 1, 1).toordinal() + 1


def from_minutes(value):
    return datetime.datetime(1991, 1, 1) + datetime.timedelta(minutes=value)
