/*
 * Decides whether a record the caller has already read belongs to a selection. A matcher typically
 * rejects on ids, ranges and time windows first, then turns the record's properties into a word of
 * name bits and lets MaskSelect judge that word against the caller's include and exclude masks.
 * The bit values are private to each record type, so a mask built for one matcher means something
 * else to another. The matchers for key searches also set goOn, which tells the caller's walk
 * along the key whether later records can still match, separately from whether this one does.
 * Nothing is kept between calls.
 */
#include "caldb/recselect.h"

#include <cstdint>
#include <string_view>

#include "base/log.h"
#include "caldb/idtypes.h"
#include "recvalid.h"
#include "selectmask.h"
#include "caldb/status.h"
#include "textcase.h"
#include "schema/kalvor.h"
#include "recselect_internal.h"

using namespace kalvor;

namespace {

// The text of a part of a fixed block, within the part's own bytes.
std::string_view PartText(const char* block, std::size_t offset, std::size_t size) {
  // The length stops at the part's own size, so a part that fills its width without a terminator
  // does not run on into the next one. The view points into the caller's block and must not
  // outlive it.
  const char* p = block + offset;
  return {p, ::strnlen(p, size)};
}

// Offsets and sizes of the twelve X.400 parts: four in the personal-name
// block, eight in the organisation block.
struct X400Part {
  bool inName;
  std::size_t offset;
  std::size_t size;
};
// Within each block the parts lie back to back, each offset being the sum of the sizes before it:
// 0 + 41 = 41, 41 + 17 = 58, 58 + 6 = 64. Offsets start again at 0 for the second block. The order
// matters too, since ItemX400Match takes its keyPart as the index here plus one, and the layout
// must stay in step with the two structs it reads as bytes.
constexpr X400Part kX400Parts[12] = {
    {true, 0, 41},   {true, 41, 17},  {true, 58, 6},    {true, 64, 4},   {false, 0, 33},   {false, 33, 33},
    {false, 66, 33}, {false, 99, 33}, {false, 132, 65}, {false, 197, 4}, {false, 201, 17}, {false, 218, 17},
};

std::uint32_t ItemNames(const ItemRec& item, std::uint16_t node) {
  const std::uint16_t id = item.xItemId.itemId;
  const std::uint16_t itemNode = item.xItemId.nodeId;
  // Bits overlap by design of the ranges: id 5 sets both 0x010 and 0x100, id 1 sets 0x010 but not
  // 0x100, and id 256 sets neither. Local and remote are judged against the node passed in, not
  // against any stored setting.
  return MaskBitIf(itemNode == node, 0x001) | MaskBitIf(IsRemoteNode(itemNode, node), 0x002) |
         MaskBitIf(item.itemType == 1, 0x004) | MaskBitIf(item.itemType == 2, 0x008) | MaskBitIf(id < 256, 0x010) |
         MaskBitIf(IsForeignNode(itemNode), 0x020) |
         MaskBitIf(item.classId.id != 0 || item.classId.nodeId != 0, 0x040) |
         MaskBitIf(id == kSysopItem || id == kZwsopItem, 0x080) |
         MaskBitIf(id == 0 || (id >= 3 && id <= 255), 0x100);
}

// Both ends inclusive: the span [start, end] overlaps the window when either
// end lies within it or it covers the window.
bool Overlaps(std::uint64_t start, std::uint64_t end, std::uint32_t windowStart, std::uint32_t windowEnd) {
  // With a window of 160 to 200, a span of 100 to 160 overlaps because the ends touch, and one of
  // 100 to 159 does not.
  return start <= windowEnd && end >= windowStart;
}

// Signed 64-bit, so that a time minus its reminder lead can be compared even when the result is
// below zero.
bool InRange(std::int64_t value, const ValueRange& range) { return value >= range.low && value <= range.high; }

std::uint32_t EventNames(const EventRec& event, bool extra) {
  // An eventClass above 4 sets no class bit at all. The 0x40 bit comes from the caller, not from
  // the record.
  return MaskBitIf(event.eventClass == 1, 0x01) | MaskBitIf(event.eventClass == 2, 0x02) |
         MaskBitIf(event.eventClass == 3, 0x04) | MaskBitIf(event.eventClass == 4, 0x08) |
         MaskBitIf(event.eventClass == 0, 0x10) | MaskBitIf(event.access == 4, 0x20) | MaskBitIf(extra, 0x40);
}

// The attendance bits of AttendSelectMatch; `anyOwnerFlag` gives the variant of
// AttendInstancesSelectMatch, whose 0x008 and 0x010 look at byte 59 alone.
std::uint32_t AttendNames(const AttendeeRec& att, const InstanceRec* instance, const EventRec* event,
                          bool anyOwnerFlag) {
  // Index n is record byte 56 + n. Flags tested for both 0 and 1 set neither bit when they hold
  // another value: f[5] == 2 gives neither 0x400 nor 0x800.
  const std::uint8_t* f = att.attendeeFlags;  // bytes 56 to 63 of the record
  const std::uint8_t rf = att.reminder.flags;
  std::uint32_t names = MaskBitIf(!IsNobody(att.g_24), 0x100) | MaskBitIf(f[4] == 1, 0x001) |
                        MaskBitIf(f[0] == 1, 0x040) | MaskBitIf(f[1] == 1, 0x200) | MaskBitIf(f[2] == 0, 0x002) |
                        MaskBitIf(f[2] == 1, 0x004) | MaskBitIf(f[5] == 1, 0x400) | MaskBitIf(f[5] == 0, 0x800) |
                        MaskBitIf(f[6] == 1, 0x080) | MaskBitIf(rf != 0, 0x020);
  if (anyOwnerFlag) {
    names |= MaskBitIf(f[3] == 1, 0x008) | MaskBitIf(f[3] == 0, 0x010);
  } else {
    // Here byte 59 counts only while byte 58 is 1; with byte 58 at 0 both bits stay clear.
    names |= MaskBitIf(f[2] == 1 && f[3] == 1, 0x008) | MaskBitIf(f[2] == 1 && f[3] == 0, 0x010);
  }
  for (std::uint32_t bit = 0; bit < 6; ++bit) {
    // Reminder flag bits 0 to 5 become 0x80000 to 0x1000000. Flags of 0x05 give 0x80000 and
    // 0x200000, on top of the 0x020 set above for any reminder.
    names |= MaskBitIf((rf & (1u << bit)) != 0, 0x80000u << bit);
  }
  // Without the event these bits stay clear, as if the record lacked the property.
  // AttendSelectNeedsEvent tells the caller when a mask uses one of them, so a bit added here must
  // be added to its mask as well.
  if (event != nullptr) {
    const std::uint16_t c = event->eventClass;
    names |= MaskBitIf(c == 0, 0x10000) | MaskBitIf(c == 1, 0x1000) | MaskBitIf(c == 2, 0x2000) |
             MaskBitIf(c == 3, 0x4000) | MaskBitIf(c == 4, 0x8000) |
             MaskBitIf(SameItem(event->owner, att.xAttendeeId.xItemId), 0x20000) |
             MaskBitIf(event->access == 4, 0x2000000);
  }
  if (instance != nullptr) {
    // The only bit taken from the instance, and the one AttendSelectNeedsInstance tests for.
    names |= MaskBitIf((instance->instanceFlags & 1u) != 0, 0x40000);
  }
  return names;
}

bool TskVisible(const TskRec& task, const SecurityRec& rights) {
  // The rights must come from a security record of type 3; with any other type no task is visible,
  // whatever its rights word holds.
  return rights.securityKey.securityType == 3 && TskClassVisible(task.taskClass, rights.rights[0]);
}

bool IsZeroTsk(const XTskId& id) { return id.id == 0 && id.nodeId == 0; }

std::uint32_t TskNames(const TskRec& t) {
  const bool hasSubs = t.subTaskCount != 0;
  const bool hasParent = !IsZeroTsk(t.parentTask);
  const std::uint8_t due = t.dueReminder.flags;
  const std::uint8_t start = t.startReminder.flags;
  // Exactly one of 0x0004, 0x0008, 0x0010 and 0x0020 is set, by whether the task has subtasks and
  // a parent: subtasks without a parent give 0x0004, neither gives 0x0020.
  std::uint32_t names = MaskBitIf(t.taskClass == 0, 0x0001) | MaskBitIf(t.taskClass == 1, 0x0002) |
                        MaskBitIf(t.taskClass == 2, 0x0200) | MaskBitIf(t.taskClass == 3, 0x0400) |
                        MaskBitIf(t.taskClass == 4, 0x8000) | MaskBitIf(hasSubs && !hasParent, 0x0004) |
                        MaskBitIf(!hasSubs && hasParent, 0x0008) | MaskBitIf(hasSubs && hasParent, 0x0010) |
                        MaskBitIf(!hasSubs && !hasParent, 0x0020) | MaskBitIf(due != 0, 0x0800) |
                        MaskBitIf(start != 0, 0x1000) | MaskBitIf(due != 0 || start != 0, 0x1000000) |
                        MaskBitIf(t.u32_516 != 0, 0x0040) | MaskBitIf(t.start != 0, 0x0080) |
                        MaskBitIf(t.due != 0, 0x0100) | MaskBitIf(t.u8_512 != 0, 0x2000) |
                        MaskBitIf(t.completion != 0, 0x4000);
  // Due reminder bits 0 to 3 become 0x10000 to 0x80000 and start reminder bits 0 to 3 become
  // 0x100000 to 0x800000. A due reminder of 0x02 therefore sets 0x0800, 0x20000 and 0x1000000.
  // Higher flag bits show only in the "any reminder" bits.
  for (std::uint32_t bit = 0; bit < 4; ++bit) {
    names |= MaskBitIf((due & (1u << bit)) != 0, 0x10000u << bit) |
             MaskBitIf((start & (1u << bit)) != 0, 0x100000u << bit);
  }
  return names;
}

bool SameAttendee(const XAttendeeId& a, const XAttendeeId& b) {
  return a.xInstanceId.xEventId.eventId == b.xInstanceId.xEventId.eventId &&
         a.xInstanceId.xEventId.nodeId == b.xInstanceId.xEventId.nodeId &&
         a.xInstanceId.instanceId == b.xInstanceId.instanceId && SameItem(a.xItemId, b.xItemId);
}
bool IsZeroAttendee(const XAttendeeId& a) { return SameAttendee(a, XAttendeeId{}); }

}  // namespace

bool ItemSelectMatch(std::uint16_t localNode, const ItemRec& item, std::uint16_t nodeId, std::uint32_t include,
                     std::uint32_t exclude) {
  // A nodeId of 0 accepts items of every node. It is a filter only; local and remote are judged
  // from localNode.
  if (nodeId != 0 && item.xItemId.nodeId != nodeId) {
    return false;
  }
  return MaskSelect(ItemNames(item, localNode), include, exclude);
}

// Unlike in ItemSelectMatch, nodeId here rejects nothing by itself: it is the node from which an
// item counts as local or remote.
bool ItemFlagsMatch(const ItemRec& item, std::uint16_t nodeId, std::uint32_t include, std::uint32_t exclude) {
  return MaskSelect(ItemNames(item, nodeId), include, exclude);
}

// Compares all twelve parts, one of them as the search key. A mismatch in the keyed part clears
// goOn; a mismatch elsewhere, in the node or in the mask only rejects this item.
bool ItemX400Match(const ItemRec& item, const X400Name& searchName, const X400Address& searchAddress,
                   std::uint16_t nodeId, std::uint16_t localNode, std::uint32_t exclude, std::uint32_t keyPart,
                   bool exact, bool* goOn) {
  const auto* itemName = reinterpret_cast<const char*>(&item.x400Name);
  const auto* itemAddress = reinterpret_cast<const char*>(&item.x400Address);
  const auto* wantName = reinterpret_cast<const char*>(&searchName);
  const auto* wantAddress = reinterpret_cast<const char*>(&searchAddress);
  *goOn = true;
  bool match = true;
  for (std::uint32_t i = 0; i < 12; ++i) {
    const X400Part& part = kX400Parts[i];
    const std::string_view want = PartText(part.inName ? wantName : wantAddress, part.offset, part.size);
    const std::string_view have = PartText(part.inName ? itemName : itemAddress, part.offset, part.size);
    // keyPart counts from one: 3 means index 2, the 6 bytes at offset 58 of the name block. A
    // keyPart of 0 or above 12 names no part, so goOn stays true.
    if (i + 1 == keyPart) {
      if (!SearchKeyedPartMatch(want, have, exact)) {
        *goOn = false;
        return false;
      }
    } else if (match && !SearchOtherPartMatch(want, have)) {
      match = false;  // the keyed part still decides whether the walk goes on
    }
  }
  if (!match || (nodeId != 0 && item.xItemId.nodeId != nodeId)) {
    return false;
  }
  // There is no include mask in this search, so 0 is passed in its place.
  return MaskSelect(ItemNames(item, localNode), 0, exclude);
}

// Tests a resource against the search while the caller walks the key named by keyField. goOn
// depends on that key alone, so a rejection by the other text, the item type, the node list or the
// masks lets the walk continue. goOn is also true when a list call fails, so the caller has to
// look at the status first.
MV_Status SelectResourceBySearchKey(std::uint16_t localNode, std::int32_t keyField, const ItemRec& item,
                                    const ResourceSearch& search, std::uint32_t include, std::uint32_t exclude,
                                    bool exact, bool* goOn) {
  const bool resource = item.itemType == 1;
  const std::string_view name = FieldText(item.g_478.resourceName);
  const std::string_view number = FieldText(item.g_478.resourceNumber);
  const std::string_view wantName = FieldText(search.name);
  const std::string_view wantNumber = FieldText(search.number);
  // On the type key the walk ends at the first item that is not a resource or, when typeKeyNode is
  // not 0, that belongs to another node.
  if (keyField == kalvor::ITEMREC_itemTypeKey) {
    *goOn = resource && (search.typeKeyNode == 0 || item.xItemId.nodeId == search.typeKeyNode);
    if (!*goOn) {
      return CAL_NOT_SELECTED;
    }
  } else {
    const bool byName = keyField == kalvor::ITEMREC_resourceName;
    *goOn = byName ? SearchKeyedPartMatch(wantName, name, exact) : SearchKeyedPartMatch(wantNumber, number, exact);
    if (!*goOn) {
      return CAL_NOT_SELECTED;
    }
    // The text that is not the key is compared by the looser-placed test for other parts: number
    // when walking by name, name when walking by number.
    if (!(byName ? SearchOtherPartMatch(wantNumber, number) : SearchOtherPartMatch(wantName, name))) {
      return CAL_NOT_SELECTED;
    }
  }
  if (!resource) {
    return CAL_NOT_SELECTED;
  }
  // A null list and an empty list both mean no restriction by node.
  if (search.nodes != nullptr) {
    std::uint32_t count = 0;
    MV_Status st = MV_ListGetElemNum(search.nodes, &count);
    if (st != 0) {
      return MV_LogFailure(DBLAYER_LOG, st, "SelectResourceBySearchKey: MV_ListGetElemNum");
    }
    if (count != 0) {
      const std::uint16_t node = item.xItemId.nodeId;
      st = MV_ListGet(search.nodes, &node, nullptr);
      // A node absent from the list is an ordinary rejection and is not logged; other failures
      // are.
      if (st == MV_LIST_NOT_FOUND) {
        return CAL_NOT_SELECTED;
      }
      if (st != 0) {
        return MV_LogFailure(DBLAYER_LOG, st, "SelectResourceBySearchKey: MV_ListGet");
      }
    }
  }
  // Keeps 0x001, 0x002, 0x010, 0x020 and 0x040. The item type bits, 0x080 and 0x100 are dropped,
  // so a mask that names them finds them clear for every resource.
  const std::uint32_t names = ItemNames(item, localNode) & 0x073u;
  return MaskSelect(names, include, exclude) ? 0 : CAL_NOT_SELECTED;
}

// The same test as EventOwnerSelectMatch with extra false, so the 0x40 bit is clear for every
// event.
bool AttendeeOwnerSelectMatch(const EventRec& event, std::uint32_t include, std::uint32_t exclude) {
  return MaskSelect(EventNames(event, false), include, exclude);
}

bool EventOwnerSelectMatch(const EventRec& event, std::uint32_t include, std::uint32_t exclude, bool extra) {
  return MaskSelect(EventNames(event, extra), include, exclude);
}

bool InstanceOwnerSelectMatch(const EventRec& event, const InstanceRec& instance, std::uint32_t include,
                              std::uint32_t exclude, std::uint32_t windowStart, std::uint32_t windowEnd,
                              bool extra) {
  // Widened before the duration is added, so a late start does not wrap: 4294967290 plus 10 is
  // 4294967300 here, not 4.
  const std::uint64_t start = instance.start;
  if (!Overlaps(start, start + instance.duration, windowStart, windowEnd)) {
    return false;
  }
  // The instance flag takes 0x80, next to the event bits that end at 0x40. AttendNames reports the
  // same flag as 0x40000, so the masks cannot be exchanged.
  const std::uint32_t names = EventNames(event, extra) | MaskBitIf((instance.instanceFlags & 1u) != 0, 0x80);
  return MaskSelect(names, include, exclude);
}

bool AttendSelectMatch(const AttendeeRec& att, const InstanceRec* instance, const EventRec* event,
                       const AttendCriteria& c) {
  const std::uint64_t start = att.start;
  if (!Overlaps(start, start + att.duration, c.windowStart, c.windowEnd)) {
    return false;
  }
  // The reminder window applies only to attendances that have a reminder; the others pass whatever
  // window is asked.
  if (att.reminder.flags != 0) {
    // Signed, because the lead may exceed the start: 600 minus 900 is -300, which unsigned
    // arithmetic would turn into a huge time.
    const std::int64_t remind = static_cast<std::int64_t>(att.start) - att.reminder.lead;
    if (remind < c.reminderStart || remind > c.reminderEnd) {
      return false;
    }
  }
  const std::uint16_t eventNode = att.xAttendeeId.xInstanceId.xEventId.nodeId;
  if ((c.requiredEventNode != 0 && eventNode != c.requiredEventNode) ||
      (c.excludedEventNode != 0 && eventNode == c.excludedEventNode)) {
    return false;
  }
  // One bit in common is enough, and 0 asks for no test.
  if (c.attendeeBits != 0 && (c.attendeeBits & att.attendeeBits) == 0) {
    return false;
  }
  return MaskSelect(AttendNames(att, instance, event, false), c.include, c.exclude);
}

bool AttendSelectNeedsInstance(std::uint32_t include, std::uint32_t exclude) {
  return ((include | exclude) & 0x40000u) != 0;
}

bool AttendSelectNeedsEvent(std::uint32_t include, std::uint32_t exclude) {
  // The mask is 0x1000 to 0x20000 plus 0x2000000, the bits AttendNames takes from the event. An
  // include of 0x2000 needs the event; 0x040 does not.
  return ((include | exclude) & 0x203F000u) != 0;
}

// Masks only: times, reminder window, nodes and attendeeBits are not looked at, and bits 0x008 and
// 0x010 follow byte 59 whatever byte 58 holds.
bool AttendInstancesSelectMatch(const AttendeeRec& att, const InstanceRec* instance, const EventRec* event,
                                std::uint32_t include, std::uint32_t exclude) {
  return MaskSelect(AttendNames(att, instance, event, true), include, exclude);
}

// Visibility under the given rights comes first. A zero owner, parent, attendee or project
// criterion means any, while the ranges have no such value and must be filled in by the caller.
bool TskSelectMatch(const TskRec& t, const SecurityRec& rights, const TskCriteria& c) {
  if (!TskVisible(t, rights)) {
    return false;
  }
  if ((!IsNobody(c.owner) && !SameItem(c.owner, t.owner)) ||
      (!IsZeroTsk(c.parent) && (c.parent.id != t.parentTask.id || c.parent.nodeId != t.parentTask.nodeId)) ||
      (!IsZeroAttendee(c.attendee) && !SameAttendee(c.attendee, t.attendeeLink)) ||
      ((c.project.id != 0 || c.project.nodeId != 0) &&
       (c.project.id != t.project.id || c.project.nodeId != t.project.nodeId))) {
    return false;
  }
  if (!InRange(t.u8_512, c.u8_512) || !InRange(t.completion, c.completion)) {
    return false;
  }
  const bool dueSet = t.dueReminder.flags != 0;
  const bool startSet = t.startReminder.flags != 0;
  const bool dueIn = InRange(static_cast<std::int64_t>(t.due) - t.dueReminder.lead, c.dueReminder);
  const bool startIn = InRange(static_cast<std::int64_t>(t.start) - t.startReminder.lead, c.startReminder);
  // With 0x1000000 included, one set reminder inside its range is enough; otherwise every set
  // reminder must lie inside its own range and a task without reminders passes. A task whose due
  // reminder is in range and whose start reminder is not is kept in the first case and refused in
  // the second.
  if ((c.include & 0x1000000u) != 0) {
    if (!((dueSet && dueIn) || (startSet && startIn))) {
      return false;
    }
  } else if ((dueSet && !dueIn) || (startSet && !startIn)) {
    return false;
  }
  if (!InRange(t.due, c.due) || !InRange(t.u32_516, c.u32_516) || !InRange(t.start, c.start)) {
    return false;
  }
  return MaskSelect(TskNames(t), c.include, c.exclude);
}

// Decides whether a task is active in the window from ws to we, both ends included, seen from the
// time now. Visibility, owner and masks are settled first; the dates then decide, with 0 meaning
// that a date is not set.
bool TskActiveSelectMatch(const TskRec& t, const SecurityRec& rights, std::uint32_t include, std::uint32_t exclude,
                          XItemId owner, std::uint32_t now, std::uint32_t ws, std::uint32_t we) {
  if (!TskVisible(t, rights) || !SameItem(owner, t.owner) || !MaskSelect(TskNames(t), include, exclude)) {
    return false;
  }
  const auto within = [&](std::uint32_t v) { return v >= ws && v <= we; };
  // A task at 100 is judged by these two times alone; now and the start play no part.
  if (t.completion == 100) {
    return within(t.due) || within(t.u32_516);
  }
  const bool hasStart = t.start != 0;
  const bool hasDue = t.due != 0;
  const bool windowReached = now >= ws;
  // With neither date there is nothing to place in time, so the task is active in every window.
  if (!hasStart && !hasDue) {
    return true;
  }
  if (!hasStart) {
    // The task is taken to span from now to its due time, in either order. With now 50, due 80 and
    // a window of 60 to 70, the span 50 to 80 covers the window and the task is active.
    return Overlaps(std::min(now, t.due), std::max(now, t.due), ws, we) || (t.due < ws && windowReached);
  }
  // A start before the window counts as running once now has reached the window, even if the due
  // time has passed.
  if (within(t.start) || (t.start < ws && windowReached)) {
    return true;
  }
  // Reached when the start lies after the window, or before it while now has not reached it.
  // Without a due time that is a no. Start 40, due 80, now 50 and a window of 60 to 70 is a yes,
  // since 40 to 80 covers it. The min and max allow for a due time before the start.
  return hasDue &&
         (Overlaps(std::min(t.start, t.due), std::max(t.start, t.due), ws, we) || (t.due < ws && windowReached));
}

bool SecuritySelectMatch(const SecurityRec& rec, std::uint32_t include, std::uint32_t exclude) {
  const std::uint32_t w1 = rec.rights[0];
  const bool type2 = rec.securityKey.securityType == 2;
  const bool type7 = rec.securityKey.securityType == 7;
  // Bits 2 to 27 all set and bit 1 clear; bit 0 and bits 28 to 31 are ignored. 0x0FFFFFFC
  // qualifies and 0x0FFFFFFE does not, so for type 2 the latter sets both 0x02 and 0x20.
  const bool fullDesignate = (w1 & 0x0FFFFFFCu) == 0x0FFFFFFCu && (w1 & 2u) == 0;
  const std::uint32_t names =
      MaskBitIf(IsNobody(rec.securityKey.grantee), 0x01) | MaskBitIf(type2 && (w1 & 2u) != 0, 0x02) |
      MaskBitIf(type7 && (w1 & 0x10u) != 0, 0x04) | MaskBitIf(type7 && (w1 & 4u) != 0, 0x08) |
      MaskBitIf(type7 && (w1 & 2u) != 0, 0x10) | MaskBitIf(type2 && !fullDesignate, 0x20);
  return MaskSelect(names, include, exclude);
}

bool GroupSelectMatch(XItemId acting, std::uint16_t localNode, const GroupRec& group, std::uint32_t include,
                      std::uint32_t exclude, bool visibleSwitch, bool adminSwitch) {
  // Groups with ids below 4096 are not selectable, whatever the masks say.
  if (group.xGroupId.id < 4096) {
    return false;
  }
  const bool own = SameItem(group.owner, acting);
  const std::uint32_t p = group.private_;
  const bool sysopPublic = p == 0 && SameItem(group.owner, XItemId{kSysopItem, localNode});
  // Here 0x10 means visible without a membership lookup: the switch is on and the group is the
  // caller's own or its private_ is not 1.
  const std::uint32_t names = MaskBitIf(own, 0x01) | MaskBitIf(p == 0, 0x02) | MaskBitIf(p == 2, 0x04) |
                              MaskBitIf(p == 1, 0x20) | MaskBitIf(visibleSwitch && (own || p != 1), 0x10) |
                              MaskBitIf(adminSwitch && sysopPublic, 0x08);
  return MaskSelect(names, include, exclude);
}

// Tests a group met on a walk along the name key. Only the name decides goOn; an id below 4096,
// another node, missing access or the masks reject the group and let the walk continue.
MV_Status SelectGroupBySearchKey(XItemId acting, std::uint16_t localNode, const GroupRec& group,
                                 const GroupSearch& search, std::uint32_t include, std::uint32_t exclude,
                                 bool adminSwitch, bool exact, bool* goOn, const GroupMemberTest& isMember) {
  *goOn = SearchKeyedPartMatch(FieldText(search.name), FieldText(group.name), exact);
  if (!*goOn || group.xGroupId.id < 4096 || (search.nodeId != 0 && search.nodeId != group.xGroupId.nodeId)) {
    return CAL_NOT_SELECTED;
  }
  const bool own = SameItem(group.owner, acting);
  const bool localSysop = SameItem(acting, XItemId{kSysopItem, localNode});
  const std::uint32_t p = group.private_;
  // The membership callback runs only when its answer can matter: for a non-public group that the
  // acting item neither owns nor sees as local sysop, or when a mask names 0x10.
  const bool memberNeeded = (p != 0 && !own && !localSysop) || ((include | exclude) & 0x10u) != 0;
  bool member = false;
  if (memberNeeded) {
    const MV_Status st = isMember(acting, group.xGroupId);
    // Not being a member is an answer, not a failure; any other non-zero status is logged and ends
    // the test.
    if (st != 0 && st != CAL_NOT_GROUP_MEMBER) {
      return MV_LogFailure(DBLAYER_LOG, st, "SelectGroupBySearchKey: XItemIdGroupMember");
    }
    member = st == 0;
  }
  if (p != 0 && !own && !member && !localSysop) {
    return CAL_NOT_SELECTED;
  }
  const bool sysopPublic = p == 0 && SameItem(group.owner, XItemId{kSysopItem, localNode});
  // 0x10 stands for real membership here, unlike in GroupSelectMatch. For a member who is not the
  // owner, a group with private_ 2 gives 0x04 | 0x10 = 0x14.
  const std::uint32_t names = MaskBitIf(own, 0x01) | MaskBitIf(p == 0, 0x02) | MaskBitIf(p == 1, 0x20) |
                              MaskBitIf(p == 2, 0x04) | MaskBitIf(member, 0x10) |
                              MaskBitIf(adminSwitch && sysopPublic, 0x08);
  return MaskSelect(names, include, exclude) ? 0 : CAL_NOT_SELECTED;
}

bool RequestSelectMatch(const RequestRec& rec, std::uint16_t nodeId, std::uint32_t code, std::uint32_t status,
                        std::uint32_t startTime, std::uint32_t endTime, XItemId item, std::uint32_t statusInclude,
                        std::uint32_t statusExclude) {
  // Zero, or nobody for the item, switches a criterion off. The creation time range below has no
  // such value and includes both ends.
  if ((nodeId != 0 && rec.NodeId != nodeId) || (!IsNobody(item) && !SameItem(item, rec.XItemId)) ||
      (code != 0 && rec.TrCode != code) || (status != 0 && rec.Status != status)) {
    return false;
  }
  if (rec.CreatedTime < startTime || rec.CreatedTime > endTime) {
    return false;
  }
  // A status other than 1, 2 or 5 sets no bit, though it can still be asked for through the status
  // argument.
  const std::uint32_t names = MaskBitIf(rec.Status == 1, 0x1) | MaskBitIf(rec.Status == 2, 0x2) |
                              MaskBitIf(rec.Status == 5, 0x4);
  return MaskSelect(names, statusInclude, statusExclude);
}

bool NoteSelectMatch(const NoteRec& rec, XItemId owner, std::uint32_t firstDay, std::uint32_t lastDay) {
  // Both days are included, so equal first and last days select a single day.
  return (IsNobody(owner) || SameItem(owner, rec.owner)) && rec.day >= firstDay && rec.day <= lastDay;
}

bool ProjectSelectMatch(const ProjectRec& rec, std::uint32_t include, std::uint32_t exclude, XItemId owner) {
  if (!IsNobody(owner) && !SameItem(owner, rec.owner)) {
    return false;
  }
  // When an owner is given, every record that gets this far carries 0x1, as the others were
  // refused above.
  const std::uint32_t names = MaskBitIf(SameItem(owner, rec.owner), 0x1) | MaskBitIf(rec.publicFlag == 1, 0x2) |
                              MaskBitIf(rec.publicFlag == 0, 0x4);
  return MaskSelect(names, include, exclude);
}

bool NodeSelectMatch(const RemoteNodeRec& rec, std::uint32_t include, std::uint32_t exclude) {
  // Any other access method sets no bit, leaving MaskSelect an empty word.
  const std::uint32_t names = MaskBitIf(rec.RN_ACCESSMETHOD == 1, 0x1) | MaskBitIf(rec.RN_ACCESSMETHOD == 2, 0x2);
  return MaskSelect(names, include, exclude);
}
