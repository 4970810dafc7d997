#!/usr/bin/env python3
"""The contract's generator: a malformed data file is refused with its line
and what is wrong, the checked-in data files read whole, and the request rows
and status header come out as the engine and clients read them."""
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import kalgen  # noqa: E402

STATUSES = '''# two wire statuses, an internal one, an alias
78337 CAL_FAILED wire "the engine failed; its log says why"  # the generic failure
78338 CAL_BASE_ALREADY_OPEN wire "the session has a node open already"
80561 CAL_DB_FAILED internal
alias ENG_SYNCH_SIGNED_ON CAL_BASE_ALREADY_OPEN
'''
REQUESTS = '''256 dbSchedBaseOpen any served
  op db_SchedBaseOpen
  expect CAL_BASE_ALREADY_OPEN ENG_SYNCH_SIGNED_ON
257 - signed-on unserved
  enum Reserved257
258 "Available 1" signed-on served
  enum Available1
  log TR_Other(db_X)
'''


class Generator(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def write(self, name, text):
        path = os.path.join(self.dir.name, name)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def refused(self, statuses, requests, says):
        s = self.write("statuses.txt", statuses)
        r = self.write("requests.txt", requests)
        with self.assertRaises(kalgen.ContractError) as e:
            statuses_, aliases = kalgen.parse_statuses(s)
            kalgen.requests_header(kalgen.parse_requests(r), statuses_, aliases)
        self.assertIn(says, str(e.exception))

    def test_bad_data_is_refused_with_its_line(self):
        cases = [
            (STATUSES + '78337 CAL_OTHER wire "x"\n', REQUESTS, "statuses.txt:6: 78337 is CAL_FAILED already"),
            (STATUSES + '78339 CAL_FAILED wire "x"\n', REQUESTS, "statuses.txt:6: CAL_FAILED given twice"),
            (STATUSES + '78339 CAL_X sometimes "x"\n', REQUESTS, "kind 'sometimes'"),
            (STATUSES + '78339 CAL_X wire "x\n', REQUESTS, "without its closing quote"),
            (STATUSES + "alias CAL_Y CAL_NOWHERE\n", REQUESTS, "alias of unknown status CAL_NOWHERE"),
            (STATUSES, REQUESTS.replace("257 -", "259 -"), "code 259 out of order"),
            (STATUSES, REQUESTS.replace("  enum Reserved257\n", ""), "requests.txt:4: give the code an enum name"),
            (STATUSES, REQUESTS.replace("any served", "anybody served"), "admission 'anybody'"),
            (STATUSES, REQUESTS.replace("  op db_", "  opp db_"), "unknown key 'opp'"),
            (STATUSES, REQUESTS.replace("ENG_SYNCH_SIGNED_ON", "CAL_DB_FAILED"),
             "code 256 expects CAL_DB_FAILED, which is no wire status"),
            (STATUSES, REQUESTS.replace("TR_Other(db_X)", "TR_Available 1"), "log name only where it differs"),
            (STATUSES, REQUESTS.replace("  op db_SchedBaseOpen\n", "  op db_SchedBaseOpen\n  expect CAL_FAILED\n"),
             "requests.txt:4: 'expect' given twice"),
        ]
        for statuses, requests, says in cases:
            with self.subTest(says=says):
                self.refused(statuses, requests, says)

    def test_rows_and_headers(self):
        statuses, aliases = kalgen.parse_statuses(self.write("statuses.txt", STATUSES))
        rows = kalgen.parse_requests(self.write("requests.txt", REQUESTS))
        header = kalgen.requests_header(rows, statuses, aliases)
        self.assertIn("  REQ_dbSchedBaseOpen = 256,\n  REQ_Reserved257 = 257,\n  REQ_Available1 = 258,\n", header)
        self.assertIn("inline constexpr MV_Status kExpected256[] = {CAL_BASE_ALREADY_OPEN, ENG_SYNCH_SIGNED_ON};",
                      header)
        self.assertIn('    {REQ_dbSchedBaseOpen, "dbSchedBaseOpen", "TR_dbSchedBaseOpen", "TR_dbSchedBaseOpen", '
                      '"db_SchedBaseOpen", KAL_REQ_ANY_SESSION | KAL_REQ_SERVED, kal_contract_detail::kExpected256},\n'
                      '    {REQ_Reserved257, nullptr, nullptr, nullptr, nullptr, 0, {}},\n'
                      '    {REQ_Available1, "Available 1", "TR_Available 1", "TR_Other(db_X)", nullptr, KAL_REQ_SERVED, {}},\n',
                      header)
        out = kalgen.status_outputs(statuses, aliases)
        wire = out["eng_status.h"]
        self.assertIn("inline constexpr MV_Status CAL_FAILED = 78337;  // the generic failure\n", wire)
        self.assertIn("inline constexpr MV_Status ENG_SYNCH_SIGNED_ON = CAL_BASE_ALREADY_OPEN;\n", wire)
        self.assertIn("    case CAL_BASE_ALREADY_OPEN:\n      return true;\n", wire)
        self.assertNotIn("CAL_DB_FAILED", wire)
        self.assertIn("inline constexpr MV_Status CAL_DB_FAILED = 80561;\n", out["eng_internal_status.h"])
        self.assertEqual(out["kal_internal_status_texts.inc"].count("MV_STATUS_TEXT("), 0)
        self.assertIn('MV_STATUS_TEXT(CAL_FAILED, "the engine failed; its log says why"),\n',
                      out["kal_wire_status_texts.inc"])

    def test_the_checked_in_contract_reads_whole(self):
        maps = kalgen.load(HERE)
        self.assertEqual(len(maps["REQUESTS"]), 486 - 256 + 1)
        self.assertEqual(maps["REQUEST_CODES"]["dbItemGetById"], 261)
        self.assertEqual(maps["REQUEST_CODES"]["dbRequestSelect_463"], 463)
        self.assertEqual(maps["STATUSES"]["CAL_NO_RIGHT"],
                         {"number": 78345, "kind": "wire",
                          "text": "refused: a wrong password, or a right the signed-on item lacks"})
        self.assertEqual(maps["STATUS_NAMES"][78338], "CAL_BASE_ALREADY_OPEN")


if __name__ == "__main__":
    unittest.main()
