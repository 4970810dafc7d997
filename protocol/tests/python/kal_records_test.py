"""The client's record packing against bytes worked out by hand.
Usage: kal_records_test.py"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kal_records as rec  # noqa: E402
import kal_requests as kr  # noqa: E402


class Measuring(unittest.TestCase):
    def test_host_and_packed_sizes(self):
        for fmt, host, packed in (("{LS}", 8, 6), ("{{LS}S}", 12, 8), ("{{{LS}S}{SS}}", 16, 12),
                                  ("{[3]{BL}}", 24, 15), ("{[2]S[4]L[2]B}", 24, 22), ("L", 4, 4),
                                  ("{*{SS}*S*L{[68]B}}", 80, 68)):
            lay = rec.Layout(fmt)
            self.assertEqual((lay.host_size, lay.packed_size), (host, packed), fmt)

    def test_the_records_fit_their_structures(self):
        for kind, host, packed in ((rec.Item, 780, 762), (rec.Event, 404, 392), (rec.Instance, 136, 130),
                                   (rec.Attendance, 64, 57), (rec.Tsk, 568, 535), (rec.Note, 164, 157),
                                   (rec.Project, 92, 87)):
            lay = rec.layout(kind.STRUCT)
            self.assertEqual((lay.host_size, lay.packed_size), (host, packed), kind.__name__)


class Packing(unittest.TestCase):
    def test_instance_on_the_wire(self):
        inst = rec.Instance(remoteAttendeeCount=0x01020304, eventId=1024, nodeId=1, instanceId=2, instanceFlags=1,
                            start=0x00112233, duration=60, attendeeCount=3)
        inst.data[36:38] = b"ab"
        wire = bytes.fromhex("01020304" "00000400" "0001" "0002" "0000" "01" "00"
                             "00112233" "0000003c" "00000003" "00000000") + b"ab" + bytes(96)
        self.assertEqual(inst.wire(), wire)
        self.assertEqual(rec.Instance.read(kr.tr.Reader(wire)), inst)

    def test_event_title_and_attachment_words(self):
        ev = rec.Event(eventId=0x10203, nodeId=7, owner=(256, 7), b54=1, attachWord0=1, attachStream=0xAABBCCDD,
                       attachKind=1, attachCode=1, title="Hi")
        wire = ev.wire()
        self.assertEqual(len(wire), 392)
        self.assertEqual(wire[:10], bytes.fromhex("00010203" "0007" "0100" "0007"))
        # Then two stamps and the creation time, the modifier, the change
        # time, access, the unnamed pair; eventClass at 42, the u32, the u16,
        # the two bytes; the attachment's words, kind and code from 52.
        self.assertEqual(wire[42:52], bytes.fromhex("0000" "00000000" "0000" "01" "00"))
        self.assertEqual(wire[52:69], bytes.fromhex("00000001" "00000000" "aabbccdd" "01" "00000001"))
        self.assertEqual(wire[-65:], b"Hi" + bytes(63))

    def test_item_time_travels_as_two_halves(self):
        item = rec.Item(xItemId=(300, 2), itemType=2, created=0x11223344)
        wire = item.wire()
        self.assertEqual(wire[:4], bytes.fromhex("012c0002"))
        self.assertEqual(wire[750:754], bytes.fromhex("33441122"))
        self.assertEqual(rec.Item.read(kr.tr.Reader(wire))["created"], 0x11223344)

    def test_text_that_does_not_fit_is_refused(self):
        with self.assertRaises(ValueError):
            rec.Event(title="x" * 65)

    def test_check_values_of_passwords(self):
        # The CRC of "123456789" from all bits set is the catalogue's check
        # value 0x6F91; the square without its low byte.
        self.assertEqual(kr.check_value("123456789"), (0x6F91 * 0x6F91) & 0xFFFFFF00)
        self.assertEqual(kr.check_value(""), 0x6B616C00)


if __name__ == "__main__":
    unittest.main(verbosity=2)
