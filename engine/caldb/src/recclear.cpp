/*
 * Blanks or presets a record in place, one function per record type, each choosing by its mode and
 * leaving the record as it was for a mode it does not handle. Whole-record modes go through Zero,
 * modes that keep some fields go through ZeroExcept, and the rest assign single fields. Mode
 * numbers do not carry over between types: 4 wipes an attendee entirely but keeps an item's id and
 * X.400 name.
 */
#include "recclear.h"

#include <cstring>
#include <type_traits>

using namespace kalvor;

namespace {

// Zero bytes over the whole record, padding included.
template <typename T>
void Zero(T& rec) {
  // A raw write over a type with its own copy logic or owned storage would break it, so such a
  // type must fail to compile here.
  static_assert(std::is_trivially_copyable_v<T>);
  std::memset(static_cast<void*>(&rec), 0, sizeof rec);
}

// Zero bytes after the text's terminator, to the end of its field.
template <std::size_t N>
void ZeroAfterText(char (&field)[N]) {
  // A field with no terminator gives len equal to N and is left alone. In an 8-byte field holding
  // "abc", len is 3 and bytes 3 to 7 become zero.
  const std::size_t len = ::strnlen(field, N);
  if (len < N) {
    std::memset(field + len, 0, N - len);
  }
}

// Keeps the fields that `keep` copies back into a zeroed record.
template <typename T, typename Keep>
void ZeroExcept(T& rec, Keep keep) {
  // keep reads from this copy, so it has to be taken before the record is zeroed. A field that
  // keep does not copy is lost.
  const T saved = rec;
  Zero(rec);
  keep(saved, rec);
}

bool ClearAll(std::uint32_t mode) { return mode == 1; }

}  // namespace

void ItemRecordClear(ItemRec& rec, std::uint32_t mode) {
  switch (mode) {
    case 1: Zero(rec); break;
    case 2:
      // Zeroing comes first because it would wipe the defaults; whatever is not set below stays
      // zero.
      Zero(rec);
      rec.u16_20[1] = 15;
      rec.bytes_28[0] = 0xFF;
      for (WeekdayEntry& day : rec.g_32) {
        day.u16_4[1] = 1440;
        day.u16_4[3] = 1440;
      }
      rec.u32_116 = 4;
      rec.dayStart = 480;
      rec.dayEnd = 1140;
      rec.u8_124 = 1;
      rec.u8_125 = 15;
      rec.u8_126 = 0xFF;
      rec.u8_127 = 2;
      rec.SysopCanWritePsw = 1;
      break;
    case 3:
      rec.u32_16 = 0;
      rec.u32_116 = 0;
      rec.dayStart = 0;
      rec.dayEnd = 0;
      rec.u8_124 = rec.u8_125 = rec.u8_126 = rec.u8_127 = 0;
      std::memset(rec.PassWord, 0, sizeof rec.PassWord);
      break;
    case 4:
      ZeroExcept(rec, [](const ItemRec& from, ItemRec& to) {
        to.xItemId = from.xItemId;
        to.x400Name = from.x400Name;
      });
      break;
    default: break;
  }
}

void EventRecordClear(EventRec& rec, std::uint32_t mode) {
  switch (mode) {
    case 1: Zero(rec); break;
    case 2:
      rec.remoteAttendeeCount = 0;
      // The text itself stays; only leftovers behind the terminator go, so equal titles have equal
      // bytes.
      ZeroAfterText(rec.title);
      if (rec.attachment.u32_0 != 0) {
        ZeroAfterText(rec.attachment.text_20);
        ZeroAfterText(rec.attachment.text_149);
      }
      break;
    case 3:
      ZeroExcept(rec, [](const EventRec& from, EventRec& to) {
        to.xEventId = from.xEventId;
        to.owner = from.owner;
        to.creator = from.creator;
        to.u8_54 = from.u8_54;
        to.u8_55 = from.u8_55;
      });
      break;
    case 4:
      ZeroExcept(rec, [](const EventRec& from, EventRec& to) {
        to.xEventId = from.xEventId;
        to.owner = from.owner;
      });
      break;
    case 5: rec.remoteAttendeeCount = 0; break;
    default: break;
  }
}

void InstanceRecordClear(InstanceRec& rec, std::uint32_t mode) {
  switch (mode) {
    case 1:
      ZeroExcept(rec, [](const InstanceRec& from, InstanceRec& to) {
        to.xInstanceId = from.xInstanceId;
        to.start = from.start;
        to.duration = from.duration;
      });
      break;
    case 2:
    case 5:
      rec.u32_32 = 0;
      rec.remoteAttendeeCount = 0;
      break;
    case 3:
      ZeroExcept(rec, [](const InstanceRec& from, InstanceRec& to) { to.xInstanceId = from.xInstanceId; });
      break;
    case 4: Zero(rec); break;
    case 6: rec.u32_32 = 0; break;
    default: break;
  }
}

namespace {

// A fresh attendance: no delegation items, attendee bit 0, flag 61 set.
void AttendeeFresh(AttendeeRec& rec) {
  rec.g_24 = XItemId{};
  rec.g_28 = XItemId{};
  rec.u32_16 = 0;
  rec.u32_48 = 0;
  rec.attendeeBits = 1;
  std::memset(rec.attendeeFlags, 0, sizeof rec.attendeeFlags);
  // The array starts at byte 56 of the record, so this is index 5. It must follow the memset.
  // AttendNames in recselect.cpp reads this value as its 0x400 bit.
  rec.attendeeFlags[61 - 56] = 1;
}

}  // namespace

void AttendeeRecordClear(AttendeeRec& rec, std::uint32_t mode) {
  switch (mode) {
    case 1:
      ZeroExcept(rec, [](const AttendeeRec& from, AttendeeRec& to) {
        to.xAttendeeId = from.xAttendeeId;
        to.start = from.start;
        to.duration = from.duration;
      });
      break;
    case 2:
      rec.u32_20 = 0;
      AttendeeFresh(rec);
      break;
    case 3:
      ZeroExcept(rec, [](const AttendeeRec& from, AttendeeRec& to) {
        to.xAttendeeId = from.xAttendeeId;
        to.day = from.day;
      });
      break;
    case 4: Zero(rec); break;
    case 5: AttendeeFresh(rec); break;
    default: break;
  }
}

void GroupRecordClear(GroupRec& rec, std::uint32_t mode) {
  if (ClearAll(mode)) {
    Zero(rec);
  } else if (mode == 2) {
    std::memset(rec.description, 0, sizeof rec.description);
  }
}

void NoteRecordClear(NoteRec& rec, std::uint32_t mode) {
  if (ClearAll(mode)) {
    Zero(rec);
  } else if (mode == 2) {
    rec.u16_10 = 1;
  }
}

void ProjectRecordClear(ProjectRec& rec, std::uint32_t mode) {
  if (ClearAll(mode)) {
    Zero(rec);
  } else if (mode == 2 || mode == 3) {
    if (rec.publicFlag == 0) {
      // Node in the low half, item in the high half: node 2 and item 300 give 0x012C0002. Widening
      // before the shift keeps an item id of 0x8000 or more out of a signed int's sign bit. A
      // publicFlag other than 0 or 1 leaves the word as it was.
      rec.privateOwner = std::uint32_t{rec.owner.nodeId} | (std::uint32_t{rec.owner.itemId} << 16);
    } else if (rec.publicFlag == 1) {
      rec.privateOwner = 0;
    }
  }
}

void NodeRecordClear(RemoteNodeRec& rec, std::uint32_t mode) {
  if (mode == 1 || mode == 2) {
    Zero(rec);
  } else if (mode == 3) {
    std::memset(rec.RN_PASSWORD, 0, sizeof rec.RN_PASSWORD);
  }
}

void RequestRecordClear(RequestRec& rec, std::uint32_t mode) {
  if (mode == 1 || mode == 2) {
    Zero(rec);
  }
}

void TimeStampRecordClear(TimeStampRec& rec, std::uint32_t mode) {
  if (mode == 1 || mode == 2) {
    Zero(rec);
  }
}

void SecurityRecordClear(SecurityRec& rec, std::uint32_t mode) {
  if (mode == 1 || mode == 2) {
    Zero(rec);
  }
}
