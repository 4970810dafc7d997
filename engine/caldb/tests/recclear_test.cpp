/*
 * Checks the record clearing functions at the level of single bytes. A test fills a record with a
 * nonzero pattern, copies it, runs one clear function with a mode number, and compares the result
 * with the copy. Expected results are mostly written as offset ranges that are either kept or
 * zeroed, so a changed record layout fails here too, as does a field that was not cleared. Because
 * clearing works in place, tests restore the record from the copy before trying the next mode.
 */
#include "recclear.h"

#include <gtest/gtest.h>

#include "same_bytes.h"

#include <cstring>
#include <utility>
#include <vector>

using namespace kalvor;

namespace {

// Byte ranges [offset, offset + length) of a record.
using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;

// Ranges are half open: {16, 4} covers offsets 16 to 19 and not 20. An empty list answers false
// for any offset, so ExpectOnlyKept with {} demands a record of zeros.
bool InRanges(std::size_t at, const Ranges& ranges) {
  for (const auto& [offset, length] : ranges) {
    if (at >= offset && at < offset + length) {
      return true;
    }
  }
  return false;
}

// Sets the raw bytes, padding included, to 0xA5. No byte starts as zero, so a byte the clear
// function skipped shows up as 0xA5 and can't pass for a cleared one.
template <typename T>
T Patterned() {
  T rec;
  std::memset(static_cast<void*>(&rec), 0xA5, sizeof rec);
  return rec;
}

template <typename T>
const std::uint8_t* Bytes(const T& rec) {
  return reinterpret_cast<const std::uint8_t*>(&rec);
}

// Every byte outside `kept` is zero, padding included; kept bytes are as before.
template <typename T>
void ExpectOnlyKept(const T& got, const T& before, const Ranges& kept, const char* what) {
  // ASSERT_EQ leaves just this helper at the first wrong byte, so one mistake gives one message
  // and the calling test goes on with its next check.
  for (std::size_t at = 0; at < sizeof(T); ++at) {
    const std::uint8_t want = InRanges(at, kept) ? Bytes(before)[at] : 0;
    ASSERT_EQ(Bytes(got)[at], want) << what << " at offset " << at;
  }
}

// Bytes in `zeroed` are zero, every other byte as before.
template <typename T>
void ExpectOnlyZeroed(const T& got, const T& before, const Ranges& zeroed, const char* what) {
  for (std::size_t at = 0; at < sizeof(T); ++at) {
    const std::uint8_t want = InRanges(at, zeroed) ? 0 : Bytes(before)[at];
    ASSERT_EQ(Bytes(got)[at], want) << what << " at offset " << at;
  }
}

// T can't be deduced from the callable, so callers name it explicitly. Used for mode numbers that
// must have no effect, such as 0 and the first number past the last mode.
template <typename T, typename Clear>
void ExpectUnchanged(Clear clear, std::initializer_list<std::uint32_t> modes, const char* what) {
  for (const std::uint32_t mode : modes) {
    const T before = Patterned<T>();
    T rec = before;
    clear(rec, mode);
    EXPECT_TRUE(SameBytes(rec, before)) << what << " mode " << mode;
  }
}

TEST(ItemRecordClear, NewItemDefaultsByteForByte) {
  // Worked out by hand from the item layout: little-endian, zero elsewhere.
  std::uint8_t want[780] = {};
  want[22] = 15;
  want[28] = 0xFF;
  // Seven entries of 12 bytes fill offsets 32 to 115: the last starts at 32 + 6 * 12 = 104. In an
  // entry the two-byte values sit at +6 and +10, and 1440 is 0x05A0, stored low byte first.
  for (std::size_t day = 0; day < 7; ++day) {
    const std::size_t at = 32 + day * 12;
    want[at + 6] = 0xA0;  // 1440
    want[at + 7] = 0x05;
    want[at + 10] = 0xA0;
    want[at + 11] = 0x05;
  }
  want[116] = 4;
  want[120] = 0xE0;  // 480
  want[121] = 0x01;
  want[122] = 0x74;  // 1140
  want[123] = 0x04;
  want[124] = 1;
  want[125] = 15;
  want[126] = 0xFF;
  want[127] = 2;
  want[461] = 1;
  ItemRec rec = Patterned<ItemRec>();
  ItemRecordClear(rec, 2);
  // The loop runs to the size of the record while want has 780 bytes, so both must change together
  // when the layout does.
  for (std::size_t at = 0; at < sizeof rec; ++at) {
    ASSERT_EQ(Bytes(rec)[at], want[at]) << "offset " << at;
  }
}

TEST(ItemRecordClear, PublicViewAndIdentityOnly) {
  const ItemRec before = Patterned<ItemRec>();
  ItemRec rec = before;
  ItemRecordClear(rec, 1);
  ExpectOnlyKept(rec, before, {}, "mode 1");
  rec = before;
  ItemRecordClear(rec, 3);
  ExpectOnlyZeroed(rec, before, {{16, 4}, {116, 4}, {120, 2}, {122, 2}, {124, 4}, {462, 16}}, "mode 3");
  rec = before;
  ItemRecordClear(rec, 4);
  ExpectOnlyKept(rec, before, {{0, 4}, {132, 68}}, "mode 4");
  ExpectUnchanged<ItemRec>(ItemRecordClear, {0, 5, 99}, "item");
}

TEST(EventRecordClear, Modes) {
  const EventRec before = Patterned<EventRec>();
  EventRec rec = before;
  EventRecordClear(rec, 1);
  ExpectOnlyKept(rec, before, {}, "mode 1");
  rec = before;
  EventRecordClear(rec, 3);
  ExpectOnlyKept(rec, before, {{0, 8}, {8, 4}, {12, 4}, {54, 2}}, "mode 3");
  rec = before;
  EventRecordClear(rec, 4);
  ExpectOnlyKept(rec, before, {{0, 8}, {8, 4}}, "mode 4");
  rec = before;
  EventRecordClear(rec, 5);
  ExpectOnlyZeroed(rec, before, {{20, 4}}, "mode 5");
  ExpectUnchanged<EventRec>(EventRecordClear, {0, 6}, "event");
}

TEST(EventRecordClear, OutputFormFillsTextsAfterTheirTerminators) {
  EventRec before = Patterned<EventRec>();
  std::memcpy(before.title, "Hi", 3);  // terminator at 338, garbage after
  std::memcpy(before.attachment.text_20, "a.doc", 6);
  std::memcpy(before.attachment.text_149, "", 1);
  EventRec rec = before;
  EventRecordClear(rec, 2);  // the attachment word at 56 is not 0
  // The title occupies 336 to 400, so 62 bytes follow its terminator at 338. The attachment starts
  // at 56: its first text has the terminator at 81 and is cleared from 82 to 204, and the empty
  // one at 205 is cleared from 206 to 333.
  ExpectOnlyZeroed(rec, before, {{20, 4}, {339, 62}, {56 + 20 + 6, 123}, {56 + 149 + 1, 128}}, "with attachment");
  // With this word zero the two attachment texts keep their leftover bytes; the title is still
  // cleaned and the word at 20 still zeroed.
  before.attachment.u32_0 = 0;
  rec = before;
  EventRecordClear(rec, 2);
  ExpectOnlyZeroed(rec, before, {{20, 4}, {339, 62}}, "without attachment");
  // A title without terminator stays as it is: there is nothing after it.
  before = Patterned<EventRec>();
  before.attachment.u32_0 = 0;
  rec = before;
  EventRecordClear(rec, 2);
  ExpectOnlyZeroed(rec, before, {{20, 4}}, "unterminated title");
}

TEST(InstanceRecordClear, Modes) {
  const InstanceRec before = Patterned<InstanceRec>();
  struct Case {
    std::uint32_t mode;
    bool keep;  // kept ranges, else zeroed ranges
    Ranges ranges;
  };
  const Case cases[] = {
      {1, true, {{4, 12}, {20, 4}, {24, 4}}}, {2, false, {{32, 4}, {0, 4}}}, {3, true, {{4, 12}}}, {4, true, {}},
      {5, false, {{32, 4}, {0, 4}}},          {6, false, {{32, 4}}},
  };
  for (const Case& c : cases) {
    InstanceRec rec = before;
    InstanceRecordClear(rec, c.mode);
    if (c.keep) {
      ExpectOnlyKept(rec, before, c.ranges, "instance");
    } else {
      ExpectOnlyZeroed(rec, before, c.ranges, "instance");
    }
  }
  ExpectUnchanged<InstanceRec>(InstanceRecordClear, {0, 7}, "instance");
}

TEST(AttendeeRecordClear, Modes) {
  const AttendeeRec before = Patterned<AttendeeRec>();
  AttendeeRec rec = before;
  AttendeeRecordClear(rec, 1);
  ExpectOnlyKept(rec, before, {{0, 16}, {32, 4}, {36, 4}}, "mode 1");
  rec = before;
  AttendeeRecordClear(rec, 3);
  ExpectOnlyKept(rec, before, {{0, 16}, {64, 2}}, "mode 3");
  rec = before;
  AttendeeRecordClear(rec, 4);
  ExpectOnlyKept(rec, before, {}, "mode 4");
  // Mode 5: a fresh attendance; mode 2 also clears the u32 at 20.
  for (const std::uint32_t mode : {5u, 2u}) {
    rec = before;
    AttendeeRecordClear(rec, mode);
    EXPECT_EQ(rec.g_24.itemId | rec.g_24.nodeId | rec.g_28.itemId | rec.g_28.nodeId, 0);
    EXPECT_EQ(rec.u32_16, 0u);
    EXPECT_EQ(rec.u32_48, 0u);
    EXPECT_EQ(rec.attendeeBits, 1u);
    const std::uint8_t flags[8] = {0, 0, 0, 0, 0, 1, 0, 0};
    EXPECT_EQ(std::memcmp(rec.attendeeFlags, flags, 8), 0) << mode;
    // before.u32_20 is 0xA5A5A5A5, so the two modes can't give the same answer here.
    EXPECT_EQ(rec.u32_20, mode == 2 ? 0u : before.u32_20) << mode;
    EXPECT_EQ(rec.start, before.start);
    EXPECT_EQ(rec.reminder.lead, before.reminder.lead);
    EXPECT_EQ(rec.day, before.day);
  }
  ExpectUnchanged<AttendeeRec>(AttendeeRecordClear, {0, 6}, "attendee");
}

TEST(RecordClear, GroupNoteProjectNode) {
  const GroupRec group = Patterned<GroupRec>();
  GroupRec g = group;
  GroupRecordClear(g, 2);
  ExpectOnlyZeroed(g, group, {{57, 128}}, "group mode 2");
  g = group;
  GroupRecordClear(g, 1);
  ExpectOnlyKept(g, group, {}, "group mode 1");
  ExpectUnchanged<GroupRec>(GroupRecordClear, {0, 3}, "group");

  NoteRec note = Patterned<NoteRec>();
  NoteRecordClear(note, 2);
  EXPECT_EQ(note.u16_10, 1);
  EXPECT_EQ(note.day, Patterned<NoteRec>().day);
  ExpectUnchanged<NoteRec>(NoteRecordClear, {0, 3}, "note");

  ProjectRec project = Patterned<ProjectRec>();
  // With publicFlag 0 the owner is copied to privateOwner, node in the low half and item in the
  // high half: 7 | 300 << 16 is 0x012C0007, in memory 07 00 2C 01. With publicFlag 1 privateOwner
  // becomes 0.
  project.owner = XItemId{300, 7};
  for (const std::uint32_t mode : {2u, 3u}) {
    ProjectRec p = project;
    p.publicFlag = 0;
    ProjectRecordClear(p, mode);
    EXPECT_EQ(p.privateOwner, 7u | (300u << 16)) << mode;
    const std::uint8_t bytes[4] = {7, 0, 0x2C, 0x01};  // node at 8, item at 10
    EXPECT_EQ(std::memcmp(Bytes(p) + 8, bytes, 4), 0) << mode;
    p = project;
    p.publicFlag = 1;
    ProjectRecordClear(p, mode);
    EXPECT_EQ(p.privateOwner, 0u) << mode;
  }
  ExpectUnchanged<ProjectRec>(ProjectRecordClear, {0, 4}, "project");

  const RemoteNodeRec node = Patterned<RemoteNodeRec>();
  RemoteNodeRec n = node;
  NodeRecordClear(n, 3);
  ExpectOnlyZeroed(n, node, {{345, 16}}, "node mode 3");
  for (const std::uint32_t mode : {1u, 2u}) {
    n = node;
    NodeRecordClear(n, mode);
    ExpectOnlyKept(n, node, {}, "node");
  }
  ExpectUnchanged<RemoteNodeRec>(NodeRecordClear, {0, 4}, "node");
}

TEST(RecordClear, RequestTimeStampSecurity) {
  for (const std::uint32_t mode : {1u, 2u}) {
    RequestRec r = Patterned<RequestRec>();
    RequestRecordClear(r, mode);
    // With no kept ranges the second argument doesn't affect the expected bytes, so the record can
    // stand for its own earlier state.
    ExpectOnlyKept(r, r, {}, "request");
    TimeStampRec t = Patterned<TimeStampRec>();
    TimeStampRecordClear(t, mode);
    ExpectOnlyKept(t, t, {}, "time stamp");
    SecurityRec s = Patterned<SecurityRec>();
    SecurityRecordClear(s, mode);
    ExpectOnlyKept(s, s, {}, "security");
  }
  ExpectUnchanged<RequestRec>(RequestRecordClear, {0, 3}, "request");
  ExpectUnchanged<TimeStampRec>(TimeStampRecordClear, {0, 3}, "time stamp");
  ExpectUnchanged<SecurityRec>(SecurityRecordClear, {0, 3}, "security");
}

}  // namespace
